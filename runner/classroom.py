"""The class: stub until written."""

def check_class(folder, preset, out, cache):
    raise NotImplementedError
