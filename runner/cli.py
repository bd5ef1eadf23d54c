"""The command line of check.py: a check of one folder, of a whole class, of
one program alone, or of one program as an exercise platform calls a test
runner. Exit status 0 only when the check passes, 1 when something failed,
2 for a mistake in the command line, said in one sentence; the platform's
form exits 0 whenever it ran, and leaves a results.json once its program
is known. A fault of the runner itself is one sentence too, which names
the file that holds its traceback."""
import argparse
import contextlib
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path
from typing import List, Optional

from . import (cache, checking, classroom, handed_in, model, private, project, report, results,
               runs, toolchain, watch)
from .locks import only_one
from .names import printable, visible

USAGE = """usage: python3 check.py [--preset PRESET] [--out OUT] [--only PROGRAM] [--verbose] DIR
       python3 check.py --watch [--preset PRESET] [--out OUT] [--only PROGRAM] DIR
       python3 check.py --class [--preset PRESET] [--out OUT] DIR
       python3 check.py PROGRAM INPUT_DIR OUTPUT_DIR

DIR holds PROGRAM/main.cpp for any of the programs; with --class it holds a
folder for each student, laid out so. PRESET is a check's configure preset:
check (the default), check-libcxx or check-mingw. OUT is where the results
go: by default a new folder under build/checks/ or, for a class,
build/class/. With --only, the check is of PROGRAM alone, and fails unless
DIR holds it. With --verbose, the check says in full what builds and
holds its runs, and its report is not cut to a screen. With --watch, the
check of DIR is made again for each program as soon as one of its files is
saved, until Ctrl-C, into OUT or by default build/watch/. The last form checks one program, whose main.cpp is in
INPUT_DIR, and writes OUTPUT_DIR/results.json."""

CACHE = project.WORK / "cache"
KEPT_CHECKS = 20
FAULT = "fault.txt"
# What the check writes into a folder of results, by its kind: a folder
# that holds anything else is not one the check may replace.
WRITES = {
    "check": {model.CHECK_FILE, results.FILE, "report.txt", "runs", "handed-in", FAULT},
    "class": {model.CLASS_FILE, "results.csv", "results.xlsx", "junit.xml", "report.html",
              "runs", "handed-in", FAULT},
}


class Mistake(Exception):
    """A mistake in the command line, said in one sentence."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Mistake(f"{message[0].upper()}{message[1:]}: see python3 check.py --help.")

    def format_help(self):
        return USAGE + "\n"


def check_presets() -> List[str]:
    """The configure presets that set up a check's compiler."""
    presets = json.loads((project.ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    return [preset["name"] for preset in presets["configurePresets"]
            if preset["name"] == "check" or preset.get("inherits") == "check"]


# Where this check writes its results, once that is known: a fault of the
# runner's own is kept there.
_results: Optional[Path] = None
_exercising = False


def main(arguments: List[str]) -> int:
    # A terminal whose encoding cannot show a name, such as José in ASCII,
    # shows it escaped: Python's standard output would end the check.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    try:
        return _main(arguments)
    except KeyboardInterrupt:  # before the check's own handler was set, so nothing ran
        print(f"\nThe {_checking} did not finish: it was interrupted before it began.",
              file=sys.stderr)
        return 130
    except BrokenPipeError:
        raise
    except Exception as error:  # a fault of the runner's own, not of what it checks
        classroom.discard_aside()  # a class's results that did not finish
        kept = _keep_fault(error)
        print(f"The check did not finish: the runner itself failed ({type(error).__name__}: "
              f"{printable(visible(str(error)))}), and its traceback is in {kept}; this is no "
              "fault of the programs checked, please report it.", file=sys.stderr)
        return 1


def _keep_fault(error: Exception) -> str:
    text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    try:
        if _results is not None and _results.is_dir():
            place = _results / FAULT
            with open(place, "a", encoding="utf-8") as file:
                file.write(text)
            said = (f"The check did not finish: the runner itself failed "
                    f"({type(error).__name__}); please report it.")
            if _exercising:
                results.write_unfinished(_results, said, for_caller=True)
            elif _checking == "check":  # nor may a verdict written before the fault stay
                for name in (model.CHECK_FILE, "report.txt"):
                    (_results / name).unlink(missing_ok=True)
                results.write_unfinished(_results, said)
            return _shown(place)
    except OSError:
        pass
    handle, name = tempfile.mkstemp(prefix="check-fault-", suffix=".txt")
    with os.fdopen(handle, "w", encoding="utf-8") as file:
        file.write(text)
    return visible(name)


def _more_open_files():
    """Raises this process's limit of open files as far as the system lets
    it: a class holds a few for each run at once, more than a shell's limit
    (as low as 256) may allow. Its processes and compiles inherit it; a run
    is held to a limit of its own."""
    try:
        import resource
    except ImportError:  # Windows, which has no such limit
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = OPEN_FILES if hard == resource.RLIM_INFINITY else min(hard, OPEN_FILES)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
            soft = wanted
        except (ValueError, OSError):
            pass
    if soft != resource.RLIM_INFINITY and soft < OPEN_FILES_NEEDED:
        raise Mistake(f"The check needs to open {OPEN_FILES_NEEDED} files at once, and this "
                      f"shell lets it open {soft}: raise the limit with ulimit -n "
                      f"{OPEN_FILES_NEEDED} (or ask whoever set it), then check again.")


# As many open files as a check asks for, where it may, and the fewest
# with which it runs.
OPEN_FILES = 4096
OPEN_FILES_NEEDED = 256


def _main(arguments: List[str]) -> int:
    global _checking, _results, _exercising
    _checking, _results, _exercising = "check", None, False
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signal_number, _interrupted)
    parser = Parser(add_help=True)
    parser.add_argument("--class", dest="whole_class", action="store_true")
    parser.add_argument("--preset", default="check")
    parser.add_argument("--out")
    parser.add_argument("--only", metavar="PROGRAM")
    parser.add_argument("--watch", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    # Not required of argparse, which would say that DIR is missing before
    # that an option is unknown.
    parser.add_argument("places", nargs="*", metavar="DIR")
    try:
        given = parser.parse_args(arguments)
        if not given.places:
            parser.error("the following arguments are required: DIR")
        _more_open_files()
        if given.only:  # a program's folder, as a shell completes it
            given.only = given.only.rstrip("/" + os.sep)
        if given.preset not in check_presets():
            raise Mistake(f"{visible(given.preset)} is no check's preset: give one of "
                          f"{', '.join(check_presets())}.")
        if given.verbose and (given.watch or given.whole_class):
            raise Mistake("--verbose is for the report of a check of one folder, which --watch and "
                          "--class do not print: see python3 check.py --help.")
        if given.watch and given.whole_class:
            raise Mistake("--watch checks one folder again as it changes, not a class: see "
                          "python3 check.py --help.")
        if len(given.places) == 3 and not given.whole_class and not given.only \
                and not given.watch:
            return exercise(given.places[0], given.places[1], given.places[2], given.preset)
        if len(given.places) != 1:
            raise Mistake("Give one folder to check: see python3 check.py --help.")
        if given.only and given.whole_class:
            raise Mistake("--only checks one program of one folder, not a class: see "
                          "python3 check.py --help.")
        if given.only and given.only not in project.programs():
            raise Mistake(f"{visible(given.only)} is none of the programs: "
                          f"{', '.join(project.programs())}.")
        folder = _folder(given.places[0])
        _work_folder()
        if given.watch:
            return _watch(folder, given.preset, given.out, given.only)
        kind = "class" if given.whole_class else "check"
        out = _out(given.out, kind, folder)
        # Held too for a check's own new folder, which the pruning of others
        # then passes over.
        with _writing(out, kind):
            if given.whole_class:
                _checking = "class"
                try:
                    return classroom.check_class(folder, given.preset, out, CACHE)
                except handed_in.Refused as refused:  # the class folder itself
                    classroom.discard_aside()
                    raise Mistake(f"{refused}, so the class is not checked.") from None
            return check_folder(folder, given.preset, out, given.only, keep=bool(given.out),
                                verbose=given.verbose)
    except Mistake as mistake:
        print(mistake, file=sys.stderr)
        return 2
    except toolchain.ToolchainError as error:
        print(f"The check did not run: {error}", file=sys.stderr)
        return 1
    except BrokenPipeError:  # its output went to a command that stopped reading
        return 1


# What is being checked, for the sentence of an interrupt.
_checking = "check"


# What an interrupted check leaves, by what is being checked.
LEFT = {"check": "its results say that it did not finish",
        "class": "the results of the last class that finished, if any, are where they were",
        "exercise": "results.json says that it did not finish"}


def _interrupted(signal_number, frame):
    _end_all()
    print(f"\nThe {_checking} did not finish: it was interrupted, so it passes nothing, and "
          f"{LEFT[_checking]}.", file=sys.stderr, flush=True)
    os._exit(128 + signal_number)


def _end_all():
    """Ends every process that the check started, drops the copies that they
    ran, and puts back what a class set aside."""
    runs.end_all()
    runs.end_children()
    cache.drop_own()
    cache.drop_ended(CACHE)
    runs.drop_filters()
    classroom.discard_aside()


def _work_folder():
    """The folder for the builds must be one this user may write."""
    try:
        private.folder(CACHE, passable=True)
    except OSError as error:
        raise Mistake(f"The check keeps its builds in {visible(str(CACHE))}, which cannot be made "
                      f"or written ({error.strerror or error}): set XDG_CACHE_HOME to a folder "
                      "that you may write.") from None


def _folder(given: str) -> Path:
    path = Path(given)
    try:
        exists, folder = path.exists(), path.is_dir()
    except OSError as error:
        raise Mistake(f"{visible(given)} cannot be read ({error.strerror or error}).") from None
    if not exists:
        raise Mistake(f"There is no folder {visible(given)}.")
    if not folder:
        raise Mistake(f"{visible(given)} is a file; give the folder that holds the programs.")
    return path.resolve()


def _out(given, kind: str, handed_in: Path) -> Path:
    """The folder for the results: the one given, or a new one of the
    project's. A folder given must be new, empty, or hold only earlier
    results of the same kind, which are replaced: never the folder handed
    in, the project, nor a folder that holds either or lies in the folder
    handed in."""
    if given is None:
        return _default_out(kind)
    if not given:
        raise Mistake("--out needs a folder: see python3 check.py --help.")
    out = Path(given).resolve()
    shown = visible(given)
    try:
        is_file = out.exists() and not out.is_dir()
    except OSError as error:
        raise Mistake(f"{shown} cannot be made or written ({error.strerror or error}): give "
                      "--out a folder that you may write.") from None
    if is_file:
        raise Mistake(f"{shown} is a file: give a folder for the results.")
    # The project's own build folder holds results, but nothing else of it may.
    if project.ROOT / "build" not in out.parents and (
            out == project.ROOT or _within(out, project.ROOT) or _within(project.ROOT, out)):
        raise Mistake(f"{shown} is, holds or lies in this project: give --out a folder of its "
                      "own for the results.")
    # A class's results in its own folder would be a student the next time,
    # and a check's in a program's folder part of that program; a watch
    # holds its own to the programs' folders alone. The project's own
    # listings are checked into its build folder.
    inside = _within(out, handed_in) and not (handed_in == project.ROOT
                                               and _within(out, project.ROOT / "build"))
    if out == handed_in or _within(handed_in, out) or (kind != "watch" and inside):
        raise Mistake(f"{shown} is, holds or lies in the folder handed in, {_shown(handed_in)}: "
                      "give --out a folder of its own for the results.")
    return out


def _within(path: Path, folder: Path) -> bool:
    return folder in path.parents


def _default_out(kind: str) -> Path:
    if kind == "class":
        return project.WORK / "class"
    # Private, with the results that older checks left open to others.
    checks = private.folder(project.WORK / "checks")
    _prune(checks)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    return checks / f"{stamp}-{os.getpid()}"


def _prune(checks: Path):
    """The results of older checks go, but for the last few, this one's to
    come among them: a loop that never ends can leave a few MiB of output
    for each case. A check holds the lock beside its folder while it runs:
    such a folder is passed over, and not counted among the few, so that
    checks started together never remove one another's results."""
    older = sorted((entry for entry in checks.iterdir() if not entry.name.startswith(".")),
                   reverse=True)
    left = KEPT_CHECKS - 1
    for old in older:
        lock = checks / f".{old.name}.lock"
        with only_one(lock) as ended:
            if not ended:
                continue
            if left:
                left -= 1
                continue
            shutil.rmtree(old, ignore_errors=True)
            _unlink(lock)
    # The locks of folders that are gone, but for one whose check holds it
    # before it makes its folder.
    for lock in checks.glob(".*.lock"):
        folder = checks / lock.name[1:-len(".lock")]
        if folder.exists():
            continue
        with only_one(lock) as free:
            if free and not folder.exists():
                _unlink(lock)


def _unlink(path: Path):
    try:
        path.unlink(missing_ok=True)
    except OSError:  # held open, as Windows keeps it: the next check removes it
        pass


@contextlib.contextmanager
def _writing(out: Path, kind: str):
    """Holds the folder for the results while a check writes them: a second
    check that would write into the same one is refused, the pruning of
    older results passes over it, and a folder that holds anything but
    earlier results of the same kind is refused too. A folder that
    cannot be made or written is a mistake too."""
    global _results
    try:
        out.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
        held = only_one(out.with_name(f".{out.name}.lock"))
        mine = held.__enter__()
    except OSError as error:
        raise Mistake(f"{_shown(out)} cannot be made or written ({error.strerror or error}): "
                      "give --out a folder that you may write.") from None
    try:
        if not mine:
            raise Mistake(f"Another check is writing its results into {_shown(out)} now: wait "
                          "for it to end, or give --out another folder.")
        try:
            theirs = sorted(entry.name for entry in out.iterdir()
                            if not _ours(entry.name, kind)) if out.is_dir() else []
        except OSError as error:
            raise Mistake(f"{_shown(out)} cannot be read ({error.strerror or error}): give "
                          "--out a folder that you may write.") from None
        if theirs:
            what = "a class" if kind == "class" else "a check of one folder"
            raise Mistake(f"{_shown(out)} holds {visible(theirs[0])}, which is no result of "
                          f"{what}: give --out a new or an empty folder, or one that holds only "
                          f"the results of {what}.")
        try:
            out.mkdir(mode=0o700, exist_ok=True)
            probe = out / f".written-{os.getpid()}"
            probe.write_bytes(b"")
            probe.unlink()
        except OSError as error:
            raise Mistake(f"{_shown(out)} cannot be made or written ({error.strerror or error}): "
                          "give --out a folder that you may write.") from None
        _results = out
        yield
    finally:
        held.__exit__(None, None, None)


def _ours(name: str, kind: str) -> bool:
    """Whether an entry of a folder of results is one that the check writes,
    or the copy of one that a check was writing when it was killed."""
    if name.startswith(".") and name.endswith(".new"):
        name = name[1:].split(".json.", 1)[0] + ".json"
    elif name.endswith(".new"):
        name = name[:-len(".new")]
    return name in WRITES[kind] or (kind == "class" and name.isdigit())


def _shown(folder: Path) -> str:
    """A folder as a learner named it: relative to where they are, if inside."""
    try:
        return visible(str(folder.relative_to(Path.cwd()))) or "."
    except ValueError:
        return visible(str(folder))


def _watch(folder: Path, preset: str, given_out: Optional[str], only: Optional[str]) -> int:
    """A watch's results go into one folder, held for the whole watch, and
    never into a program's own folder, where the watch would see them as a
    save."""
    out = _out(given_out, "watch", folder) if given_out is not None else watch.OUT
    if any(out == folder / name or _within(out, folder / name) for name in project.programs()):
        raise Mistake(f"{_shown(out)} lies in a program's folder, which the watch looks at: give "
                      "--out a folder of its own for the results.")
    with _writing(out, "check"):
        return watch.watch(folder, _shown(folder), preset, out, only, CACHE, _shown, _end_all)


def check_folder(folder: Path, preset: str, out: Path, only: Optional[str] = None,
                 keep: bool = True, verbose: bool = False) -> int:
    """Checks one folder into out. What an earlier check left there goes
    first, so that a check that is interrupted or refused never leaves
    another's verdict beside its own copy; a check's own new folder, kept
    only where not, goes whole on a mistake."""
    programs = [only] if only else project.programs()
    for left in WRITES["check"]:
        _remove(out / left)
    results.write_unfinished(out, "The check did not finish.")
    try:
        return _check_folder(folder, preset, out, only, programs, verbose)
    except Mistake as mistake:
        if keep:
            results.write_unfinished(out, str(mistake))
        else:
            shutil.rmtree(out, ignore_errors=True)
        raise


def _remove(path: Path):
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


def _check_folder(folder: Path, preset: str, out: Path, only: Optional[str],
                  programs: List[str], verbose: bool) -> int:
    found = handed_in.take(folder, programs, out / "handed-in", _shown(folder))
    if found.refused:
        raise Mistake(f"{found.refused}, so it is not checked.")
    if not found.programs and not found.blocking and not only:
        hints = "".join(f"; {hint}" for hint in found.hints)
        raise Mistake(f"{_shown(folder)} holds none of the programs: a check looks there for "
                      f"PROGRAM/main.cpp, such as average_demo/main.cpp{hints}.")
    setting = checking.setting(toolchain.configure(preset, CACHE))
    checked = checking.check([found], setting, out / "runs", programs)[0]
    checked.required = [only] if only else []
    model.write_check(out, checked)
    results.write(out, checked)
    return print_report(model.load_check(out), out, verbose)


def print_report(check: model.Check, out: Path, verbose: bool = False) -> int:
    all_reports = out / "report.txt"
    # What the printed start leaves out is said there in full.
    all_reports.write_text("\n".join(report.start(check) + ["", report.all_failed(check)]),
                           encoding="utf-8")
    shown = f"Results: {_shown(out / results.FILE)}"
    # The screen's last row is the shell's prompt, and the results' place is
    # above it.
    rows = report.SCREEN_ROWS - 1 - report.screen_rows([shown])
    lines = report.whole(check, _shown(all_reports), None if verbose else rows, verbose) + [shown]
    # What a program wrote is in the report: none of it may reach the terminal raw.
    print(printable("\n".join(lines)))
    return 0 if check.passes else 1


def exercise(program: str, given_input: str, given_output: str, preset: str) -> int:
    """An exercise platform's form: once PROGRAM is known, it always leaves a
    results.json in OUTPUT_DIR, which may be INPUT_DIR, and writes nothing
    else there. Words that name no program are a mistake that writes
    nothing: they may be anything mistyped."""
    global _results, _exercising, _checking
    if program not in project.programs():
        meant = handed_in.meant_program(program, project.programs())
        raise Mistake(f"{visible(program)} is none of the programs, so nothing is checked: give "
                      f"one of {', '.join(project.programs())}"
                      + (f" ({visible(program)} is most like {meant})" if meant else "")
                      + ", or one folder to check: see python3 check.py --help.")
    _checking = "exercise"
    out = Path(given_output).resolve()
    # The project's own build folder may hold it, but nothing else of the project.
    if project.ROOT / "build" not in out.parents and (
            out == project.ROOT or _within(out, project.ROOT)):
        raise Mistake(f"{visible(given_output)} lies in this project: give a folder of its own "
                      "for results.json.")
    try:
        if not out.is_dir():
            out.mkdir(parents=True)
            private.as_caller(out)
        # A results.json left from before goes before anything runs.
        results.write_unfinished(out, "The check did not finish.", for_caller=True)
    except OSError as error:
        raise Mistake(f"{visible(given_output)}/{results.FILE} cannot be made or written "
                      f"({error.strerror or error}): give a folder where it may be.") from None
    _results, _exercising = out, True
    place = Path(given_input)
    if not place.is_dir():
        mistake = f"There is no folder {visible(given_input)}."
        results.write_unfinished(out, mistake, for_caller=True)
        raise Mistake(mistake)
    with tempfile.TemporaryDirectory(prefix="check-exercise-") as work:
        return _exercise(program, place.resolve(), out, Path(work), preset,
                         visible(given_input.rstrip("/") or given_input))


def _exercise(program: str, place: Path, out: Path, work: Path, preset: str, shown: str) -> int:
    given, sources = handed_in.take_program(place, program, work / "handed-in", shown)
    if given is None:
        said = "".join(f"; {source} is not checked" for source in sources)
        results.write_unfinished(out, f"{shown} holds no main.cpp: the check looks for "
                                      f"main.cpp{said}.", for_caller=True)
        return 0
    found = handed_in.HandIn(shown, {program: given})
    setting = checking.setting(toolchain.configure(preset, CACHE))
    checked = checking.check([found], setting, work / "runs", [program])[0]
    checked.required = [program]
    results.write(out, checked, for_caller=True)
    return 0
