# Draws the objects of each program as they are in memory, from what gdb reads
# in the debug build: run by draw.cmake, as
#
#   gdb -nx -batch -x objects.py   with BUILD_DIR, SOURCE_DIR and OUT_DIR set
#
# For each program it stops at a line of the listing, reads the size and the
# offset of each member of the objects named, the holes between them, their
# bytes and values and where the objects lie from one another, and writes
# PROGRAM.svg into OUT_DIR: each byte a cell of one width, 16 to a row, lower
# addresses first. With PROBE set it draws the probe program of TEST instead,
# which .ci/check-pictures holds to what the compiler says of its layout.
# Nothing that changes from run to run, such as an address, is written.
import decimal
import html
import os
import re
import struct
import sys
import textwrap

import gdb

SOURCE_DIR = os.environ["SOURCE_DIR"]
BUILD_DIR = os.environ["BUILD_DIR"]
OUT_DIR = os.environ["OUT_DIR"]

# What each picture shows: where the program stops (the line that holds the
# text, the first such line or, with a number, that one of them), on which
# input, and the objects: expressions in the frame it stops in, or in the
# frame of its caller when they start with "caller:", each shown by its name
# or by the one after " as ". The objects of one function are drawn along one
# axis, whatever order they are named in.
PICTURES = [
    dict(program="local_class_demo", stop=("std::cout << \"After", 1), finish_line=True,
         objects=["m1"],
         about="m1, the one object of the local class multiply, which exists only inside mul, "
               "once show has stored the product"),
    dict(program="object_argument_demo", stop=("a = m1.a * m2.a;", 1), finish_line=True,
         objects=["caller:M1", "caller:M2", "caller:M3", "m1", "m2"],
         about="M3.mul(M1, M2) running: m1 and m2 are copies of M1 and M2, made for the call "
               "at other addresses, and this points to M3, which gets their product"),
    dict(program="static_data_demo", stop=("d1.show();", 2),
         objects=["d1", "d2", "d3"], statics=["static_demo::a"],
         about="after d2.input(20): the one static_demo::a, outside every object, holds 20 for "
               "d1, d2 and d3 alike; an object with no other member still takes a byte"),
    dict(program="static_function_demo", stop=("static_demo::show();", 1),
         objects=["d1", "d2"], statics=["static_demo::a"],
         about="before the static function show is called, with no object: it reaches only "
               "static_demo::a, which d2 set last"),
    dict(program="employee_demo", stop=("e[i].show();", 1), input="tests/employee_demo/sample.in",
         objects=["e[0]", "e[1]", "e[2]"],
         about="the array e of three employee objects, one right after another, once all "
               "three are read from the sample input"),
    dict(program="customer_demo", stop=("return 0;", 1), input="tests/customer_demo/sample.in",
         objects=["c1", "c2", "c3"],
         about="the three customer objects, each filled and echoed in turn from the sample input"),
    dict(program="object_assign_demo", stop=("std::cout << \"The value", 1),
         objects=["a1", "a2"],
         about="after a2 = a1: a2 holds a copy of the bytes of a1, in storage of its own"),
    dict(program="average_demo", stop=("std::cout << \"The average", 1),
         input="tests/average_demo/sample.in", objects=["caller:a1"],
         about="a1, the one average object, in show, once avrg has stored the average of the "
               "sample input in d"),
]

# The probe of the drawing code itself, in pictures/probe/.
TEST = [
    dict(program="probe", stop=("return", 1), objects=["p"], statics=["probe::s"],
         about="a char, a double and a static long"),
]

# How a picture is laid out, in pixels. Every character of a monospace font
# is as wide as every other, so the width of a text is known here: DejaVu Sans
# Mono advances 1233/2048 of its size.
FONT = 12
CHAR = FONT * 1233 / 2048
LINE = 15         # a line of text: more than the font's ascent and descent, 14 px
BASELINE = 12     # from the top of a line: below the font's ascent, 11 px
PAD = 3           # between a text and the edge of its cell
BYTE = 32         # the width of one byte's cell
PER_ROW = 16
AXIS = 48         # the column of offsets, left of the bytes
NOTE_CHARS = 40   # the column of notes, right of the bytes, for labels that do not fit
MARGIN = 10
OBJECT_BAND, MEMBER_BAND, BYTE_BAND = LINE + 2 * 2, 3 * LINE + 2 * 2, LINE + 2 * 2
ROW_GAP = 8
COLOURS = dict(object=("#dde8f6", "#e3f1dd"), static="#f6e8c8", member="#ffffff",
               hole="#d9d9d9", gap="#ffffff", other="#f3f3f3", text="#000000", line="#555555")
LEGEND = dict(
    cells="A cell is one byte: a char shows as itself (\\0 is a null), any other byte in hex, "
          f"the {'lowest' if sys.byteorder == 'little' else 'highest'} byte of a number first. "
          "\"at N\" is a member's offset in its object.",
    hole="Grey: a hole, padding that the compiler leaves so that what follows starts at a "
         "multiple of its alignment.",
    gap="Dashed: bytes between objects that no variable occupies.",
    other="Light grey: another variable of the same function, not one of the objects shown.")


def stop_line(program, text, occurrence):
    with open(os.path.join(SOURCE_DIR, program, "main.cpp"), encoding="utf-8") as source:
        lines = [number for number, line in enumerate(source, 1) if text in line]
    if len(lines) < occurrence:
        raise gdb.GdbError(f"{program}/main.cpp has no line {occurrence} that holds {text!r}")
    return lines[occurrence - 1]


def compiler():
    """The compiler and system, as the debug information names them."""
    producer = gdb.execute("info source", to_string=True)
    found = re.search(r"Producer is GNU C\+\+\d+ (\d+\.\d+)", producer)
    version = f"GCC {found.group(1)}" if found else "the compiler of the debug build"
    machine = os.uname()
    return f"{version}, {machine.machine} {machine.sysname}"


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def is_char(kind):
    return kind.sizeof == 1 and str(kind).endswith("char")


def shown_value(value):
    kind = value.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_ARRAY and is_char(kind.target().strip_typedefs()):
        raw = bytes(int(value[i]) & 0xFF for i in range(kind.sizeof))
        text = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
        rest = kind.sizeof - len(text.encode()) - 1
        return f'"{text}", a null, then {rest} bytes of 0' if rest > 0 else f'"{text}" and a null'
    if kind.code == gdb.TYPE_CODE_FLT and kind.sizeof == 4:
        raw = bytes(gdb.selected_inferior().read_memory(int(value.address), 4))
        bits = int.from_bytes(raw, sys.byteorder)
        exact = decimal.Decimal(struct.unpack("=f", raw)[0])
        return f"{float(value):g} as printed: exactly {exact}, bits 0x{bits:08X}"
    return str(value)


def byte_cells(value):
    """What each byte of a value shows: a char as itself, any other in hex."""
    kind = value.type.strip_typedefs()
    raw = bytes(gdb.selected_inferior().read_memory(int(value.address), kind.sizeof))
    chars = is_char(kind) or (kind.code == gdb.TYPE_CODE_ARRAY
                              and is_char(kind.target().strip_typedefs()))
    if not chars:
        return [f"{byte:02X}" for byte in raw]
    return ["\\0" if byte == 0 else chr(byte) if 0x21 <= byte < 0x7F else f"{byte:02X}"
            for byte in raw]


def declaration(field):
    """A member as the listing declares it, such as "char name[30]"."""
    kind = field.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_ARRAY:
        return f"{kind.target()} {field.name}[{kind.sizeof // kind.target().sizeof}]"
    return f"{field.type} {field.name}"


def span(start, size, kind, lines, cells=None):
    return dict(start=start, size=size, kind=kind, lines=lines, cells=cells)


def member_spans(value, start):
    """The spans of one object from start: its data members in order and the
    holes between and after them, or its one byte when it has no member."""
    kind = value.type.strip_typedefs()
    spans, at = [], 0
    for field in kind.fields():
        if not hasattr(field, "bitpos"):
            continue  # a static member: in no object
        offset, size = field.bitpos // 8, field.type.sizeof
        if offset > at:
            spans.append(span(start + at, offset - at, "hole", ["hole", plural(offset - at, "byte")]))
        member = value[field.name]
        spans.append(span(start + offset, size, "member",
                          [declaration(field), f"at {offset}, {plural(size, 'byte')}",
                           f"= {shown_value(member)}"], byte_cells(member)))
        at = offset + size
    if not spans:
        return [span(start, kind.sizeof, "member",
                     ["no data member: the byte that every object takes, so that each has an "
                      "address of its own"])]
    if kind.sizeof > at:
        spans.append(span(start + at, kind.sizeof - at, "hole", ["hole", plural(kind.sizeof - at, "byte")]))
    return spans


def frame_variables(frame):
    """The variables of a frame that lie in memory: (name, value, address)."""
    found, block = [], frame.block()
    while block is not None:
        for symbol in block:
            if symbol.is_variable or symbol.is_argument:
                value = symbol.value(frame)
                if value.address is not None:
                    found.append((symbol.print_name, value, int(value.address)))
        if block.function is not None:
            break
        block = block.superblock
    return found


def alignment_of(address):
    """The largest power of two up to 16 that the address is a multiple of:
    the stack itself is aligned to 16, so no more is the same from run to run."""
    align = 1
    while align < 16 and address % (align * 2) == 0:
        align *= 2
    return align


def between(start, end, variables, drawn, base, following):
    """The spans from start to end, where no drawn object lies: the other
    variables of the function there, and the bytes that none occupies."""
    spans, at = [], start
    for name, value, address in sorted(variables, key=lambda each: each[2]):
        size = value.type.sizeof
        if address < at or address + size > end:
            continue
        if address > at:
            spans.append(span(at - base, address - at, "gap", []))
        kind = value.type.strip_typedefs()
        if kind.code == gdb.TYPE_CODE_PTR:
            target = drawn.get(int(value))
            # An address itself changes from run to run: only whom it points to.
            shown = f"= &{target}" if target else "= an address"
        else:
            shown = f"= {shown_value(value)}"
        spans.append(span(address - base, size, "other",
                          [f"{value.type} {name}", plural(size, "byte"), shown]))
        at = address + size
    if end > at:
        spans.append(span(at - base, end - at, "gap", []))
    for gap in spans:
        if gap["kind"] == "gap":
            name, value = following
            said = f"no variable occupies these {plural(gap['size'], 'byte')}"
            needed, found = value.type.alignof, alignment_of(int(value.address))
            if gap["start"] + gap["size"] == end - base and found > needed:
                said += (f": {name} starts at a multiple of {found}, though {value.type} "
                         f"needs only a multiple of {needed}")
            gap["lines"] = ["unused", plural(gap["size"], "byte"), said]
    return spans


def read_group(function, objects, variables, this, apart):
    """One axis: the objects of one function in address order, and what lies
    between them, at offsets from the lowest."""
    objects = sorted(objects, key=lambda each: int(each[1].address))
    first_name, first_value = objects[0]
    base = int(first_value.address)
    drawn = {int(value.address): name for name, value in objects}
    header = [f"In {function}" + (f", apart from the objects of {', '.join(apart)}" if apart else "")
              + f": offsets from {first_name}, the lowest address"]
    shown, spans, at = [], [], base
    for number, (name, value) in enumerate(objects):
        address, size = int(value.address), value.type.sizeof
        if address > at:
            spans += between(at, address, variables, drawn, base, (name, value))
        spans += member_spans(value, address - base)
        label = name
        line = f"{name}: {value.type}, {plural(size, 'byte')}, at +{address - base}"
        if address == this[0]:
            label += " = *this"
            line += f"; this in {this[1]}, which is running, points to it"
        header.append(line)
        shown.append(dict(start=address - base, size=size, lines=[label],
                          fill=COLOURS["object"][number % 2]))
        at = max(at, address + size)
    return dict(header=header, objects=shown, spans=spans, end=at - base, axis=True)


def read_static(expression):
    value = gdb.parse_and_eval(expression)
    size = value.type.sizeof
    return dict(header=[f"{expression}: {value.type}, {plural(size, 'byte')}, a static data member: "
                        "one variable for the class, outside every object"],
                objects=[dict(start=0, size=size, lines=[expression], fill=COLOURS["static"])],
                spans=[span(0, size, "member", [str(value.type), plural(size, "byte"),
                                                f"= {shown_value(value)}"], byte_cells(value))],
                end=size, axis=False)


def read(picture):
    """Runs the program to its stop and reads every group of objects there."""
    program = picture["program"]
    gdb.execute(f"file {os.path.join(BUILD_DIR, program)}", to_string=True)
    line = stop_line(program, *picture["stop"])
    gdb.execute(f"break {program}/main.cpp:{line}", to_string=True)
    stdin = os.path.join(SOURCE_DIR, picture["input"]) if "input" in picture else "/dev/null"
    gdb.execute(f"run < {stdin} > /dev/null", to_string=True)
    if picture.get("finish_line"):
        gdb.execute("next", to_string=True)
    frame = gdb.selected_frame()
    shown_line = frame.find_sal().line
    try:
        this = (int(frame.read_var("this")), frame.function().print_name)
    except ValueError:
        this = (None, None)
    functions = {}
    for wanted in picture["objects"]:
        in_caller = wanted.startswith("caller:")
        expression, _, name = wanted.removeprefix("caller:").partition(" as ")
        owner = frame.older() if in_caller else frame
        owner.select()
        value = gdb.parse_and_eval(expression)
        frame.select()
        entry = functions.setdefault(owner.function().print_name, (owner, []))
        entry[1].append((name or expression, value))
    # Values are read from the running program: now, before it ends.
    groups = []
    for function, (owner, objects) in functions.items():
        groups.append(read_group(function, objects, frame_variables(owner), this,
                                 list(functions)[:len(groups)]))
    groups += [read_static(expression) for expression in picture.get("statics", [])]
    made_by = compiler()
    gdb.execute("kill", to_string=True)
    gdb.execute("delete", to_string=True)
    about = f"{program}, stopped at line {shown_line} of main.cpp: {picture['about']}."
    note = f"Sizes and offsets as {made_by} lays them out: another compiler or system may differ."
    return about, note, groups


def width_of(text):
    return len(text) * CHAR


def fits(text, width):
    return width_of(text) + 2 * PAD <= width


def pieces(start, size):
    """A span cut at the ends of rows: (row, column, bytes) each."""
    while size > 0:
        row, column = divmod(start, PER_ROW)
        taken = min(size, PER_ROW - column)
        yield row, column, taken
        start, size = start + taken, size - taken


class Drawing:
    """The SVG's elements, and the notes that labels too long for their cell
    become, numbered in the order they are first needed."""

    def __init__(self):
        self.elements, self.notes = [], {}

    def text(self, x, y, text, anchor="start"):
        self.elements.append(f'<text x="{x:g}" y="{y + BASELINE:g}" text-anchor="{anchor}">'
                             f'{html.escape(text, quote=False)}</text>')

    def cell(self, x, y, width, height, fill, texts, kind=None, dashed=False):
        """A rectangle and the lines of text inside it, one group, which the
        check in CI holds them to."""
        style = ' stroke-dasharray="4 3"' if dashed else ""
        kind = f' class="{kind}"' if kind else ""
        inner = "".join(f'<text x="{x + width / 2:g}" y="{y + 2 + line * LINE + BASELINE:g}" '
                        f'text-anchor="middle">{html.escape(text, quote=False)}</text>'
                        for line, text in enumerate(texts) if text)
        self.elements.append(f'<g{kind}><rect x="{x:g}" y="{y:g}" width="{width:g}" '
                             f'height="{height:g}" fill="{fill}" stroke="{COLOURS["line"]}"'
                             f'{style}/>{inner}</g>')

    def labelled(self, lines, width, row_notes):
        """The lines that fit in a cell of this width, in their places; the
        others become one note, whose marker takes the first of their places."""
        shown = [line if fits(line, width) else None for line in lines]
        left = [line for line, kept in zip(lines, shown) if kept is None]
        if left:
            head = "" if not shown[0] else f"{lines[0]} " if left[0].startswith("=") else f"{lines[0]}: "
            note = head + ", ".join(left)
            if note not in self.notes:
                self.notes[note] = len(self.notes) + 1
                row_notes.append(note)
            shown[shown.index(None)] = f"[{self.notes[note]}]"
        return [line or "" for line in shown]


def label_piece(shown):
    """Where a span's label goes: its first piece that holds every line, or
    else its widest."""
    cut = list(pieces(shown["start"], shown["size"]))
    for piece in cut:
        if all(fits(line, piece[2] * BYTE) for line in shown["lines"]):
            return piece
    return max(cut, key=lambda piece: piece[2])


def draw_group(drawing, group, top, notes_x):
    """Draws one axis from top; returns where the next thing can start."""
    y = top
    rows = (group["end"] + PER_ROW - 1) // PER_ROW
    for row in range(rows):
        row_notes = []
        if group["axis"]:
            drawing.text(AXIS - 6, y + 2, f"+{row * PER_ROW}", anchor="end")
        member_y, byte_y = y + OBJECT_BAND, y + OBJECT_BAND + MEMBER_BAND
        for shown in group["objects"]:
            for piece in pieces(shown["start"], shown["size"]):
                if piece[0] != row:
                    continue
                width = piece[2] * BYTE
                texts = (drawing.labelled(shown["lines"], width, row_notes)
                         if piece == label_piece(shown) else [])
                drawing.cell(AXIS + piece[1] * BYTE, y, width, OBJECT_BAND, shown["fill"], texts)
        for each in group["spans"]:
            for number, piece in enumerate(pieces(each["start"], each["size"])):
                if piece[0] != row:
                    continue
                x, width = AXIS + piece[1] * BYTE, piece[2] * BYTE
                texts = (drawing.labelled(each["lines"], width, row_notes)
                         if piece == label_piece(each) else [])
                dashed = each["kind"] == "gap"
                drawing.cell(x, member_y, width, MEMBER_BAND, COLOURS[each["kind"]], texts,
                             kind=each["kind"], dashed=dashed)
                done = sum(taken for _, _, taken in list(pieces(each["start"], each["size"]))[:number])
                for column in range(piece[2]):
                    cells = each["cells"]
                    drawing.cell(x + column * BYTE, byte_y, BYTE, BYTE_BAND, COLOURS[each["kind"]],
                                 [cells[done + column]] if cells else [], dashed=dashed)
        bottom = byte_y + BYTE_BAND
        line_y = y
        for note in row_notes:
            number = drawing.notes[note]
            for line in textwrap.wrap(f"[{number}] {note}", NOTE_CHARS,
                                      subsequent_indent=" " * (len(str(number)) + 3)):
                drawing.text(notes_x, line_y, line)
                line_y += LINE
        y = max(bottom, line_y) + ROW_GAP
    return y


def draw(picture):
    about, note, groups = read(picture)
    # Which labels become notes depends on the cells alone, so a first
    # drawing tells whether the picture needs the column of notes.
    trial = Drawing()
    for group in groups:
        draw_group(trial, group, 0, 0)
    # The notes stand right of the widest row, near the cells they are for.
    notes_x = AXIS + min(PER_ROW, max(group["end"] for group in groups)) * BYTE + 2 * MARGIN
    width = notes_x + (NOTE_CHARS * CHAR + MARGIN if trial.notes else 0)
    columns = int((width - 2 * MARGIN) // CHAR)
    kinds = {each["kind"] for group in groups for each in group["spans"]}
    drawing, y = Drawing(), MARGIN
    for line in textwrap.wrap(about, columns) + textwrap.wrap(note, columns):
        drawing.text(MARGIN, y, line)
        y += LINE
    for group in groups:
        y += LINE
        for line in group["header"]:
            for part in textwrap.wrap(line, columns, subsequent_indent="  "):
                drawing.text(MARGIN, y, part)
                y += LINE
        y = draw_group(drawing, group, y + 4, notes_x)
    y += 4
    for kind in ("cells", "hole", "gap", "other"):
        if kind == "cells" or kind in kinds:
            for line in textwrap.wrap(LEGEND[kind], columns):
                drawing.text(MARGIN, y, line)
                y += LINE
    width, height = int(width + 0.999), int(y + MARGIN)
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans Mono, monospace" '
           f'font-size="{FONT}" fill="{COLOURS["text"]}">',
           f'<rect width="{width}" height="{height}" fill="#ffffff"/>'] + drawing.elements + ["</svg>"]
    with open(os.path.join(OUT_DIR, f"{picture['program']}.svg"), "w", encoding="utf-8") as out:
        out.write("\n".join(svg) + "\n")


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set debuginfod enabled off")
gdb.execute(f"cd {SOURCE_DIR}")
for each in TEST if os.environ.get("PROBE") else PICTURES:
    draw(each)
