"""A whole class at once: one folder for each student, each laid out as for
a check and named as the student is to be named in the results. What each
student handed in is read once into a copy; every program of every student
is then compiled and run side by side in one check. Each student's results
are written as a check's are, in OUT/N/ for the N-th student, and the
class's table, results.csv, results.xlsx, junit.xml and report.html are made
from them, through the model alone. New results are written into a folder
named as unfinished and moved in at the end, so that a class that does not
finish leaves the last complete ones; one student's odd folder, or a fault
of the runner on it, is that student's row and never ends the class."""
import os
import shutil
import signal
import traceback
from pathlib import Path
from typing import List

from . import (checking, exports, handed_in, model, project, report, results, timing,
               toolchain, workers)
from .names import columns, icu_note, told_apart, visible

# The table fits a terminal of WIDTH columns for names of up to NAME_COLUMNS,
# and cuts longer ones.
WIDTH = 100
NAME_COLUMNS = 19
CELL_COLUMNS = 10
UNFINISHED = ".unfinished-"


def unfinished(out: Path, pid: int) -> Path:
    """Where a class writes its results until it has finished."""
    return out.with_name(f"{out.name}{UNFINISHED}{pid}")


def _clear_unfinished(out: Path):
    """Removes what classes that were killed before they finished left."""
    for left in out.parent.glob(f"{out.name}{UNFINISHED}*"):
        pid = left.name[len(out.name) + len(UNFINISHED):]
        if pid.isdigit() and not _alive(int(pid)):
            shutil.rmtree(left, ignore_errors=True)


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    return True


def check_class(folder: Path, preset: str, out: Path, cache: Path) -> int:
    global _aside
    begun = model.now()
    with timing.step("configure"):
        setting = checking.setting(toolchain.configure(preset, cache))
    _clear_unfinished(out)
    _aside = unfinished(out, os.getpid())
    shutil.rmtree(_aside, ignore_errors=True)
    _aside.mkdir(mode=0o700, parents=True)
    programs = project.programs()
    passed_over: List[str] = []
    with timing.step("copy"):
        students = handed_in.take_class(folder, programs, _aside / "handed-in", passed_over)
    say(f"Checking {len(students)} student{'s' if len(students) != 1 else ''} of "
        f"{visible(str(folder))} on {checking.cores()} cores.")
    notes = [setting.toolchain.sentence()] + setting.notes + setting.sandbox.notes
    if not setting.sandbox.confine and not setting.sandbox.users:
        # Every run is then the teacher's own user, as every build and result is.
        notes.append("runs are neither confined nor users of their own, so one student's "
                     "program may write another's build or results, and the class's verdicts "
                     "are no proof: for marks, check a class where bubblewrap confines the "
                     "runs, or as root, where each run is a user of its own")
    looks_own = [name for name, found in students if name in programs and found.loose_main]
    if looks_own:
        notes.append(f"{visible(str(folder))} holds {looks_own[0]}/main.cpp: if it is one "
                     f"learner's folder, check it with python3 check.py {visible(str(folder))}")
    if passed_over:
        notes.append("passed over, since a name that begins with \".\", or __MACOSX, is no "
                     "student's: "
                     + ", ".join(f"{name}/" for name in passed_over))
    for note in notes + [exports.spreadsheet_note(), icu_note()]:
        if note:
            say(f"check: {note}", "       ")
    budget = checking.student_budget()

    def done(index: int, check: model.Check):
        """Writes a student's results as soon as its check ends, and keeps none."""
        with timing.step("writing"):
            _write_student(_aside, _student(index + 1, students[index][0], check), setting)

    handed = [found for _, found in students]
    processes = workers.processes_for(len(handed))
    if processes > 1:
        workers.check(handed, setting, _aside / "runs", programs, budget, done, processes)
    else:
        checking.check_each(handed, setting, _aside / "runs", programs, budget, done)
    with timing.step("results"):
        model.write_class_file(_aside, [(number, name) for number, (name, _) in
                                        enumerate(students, 1)], notes, begun)
        whole = model.load_class(_aside)
        written = exports.write_all(whole, _aside)
        _move_in(_aside, out)
        _aside = None
        return print_table(whole, out, written)


def _student(number: int, name: str, check: model.Check) -> model.Check:
    """A student's results, in which every program counts."""
    check.name, check.number, check.required = name, number, project.programs()
    return check


def _write_student(out: Path, student: model.Check, setting):
    """A student's check.json, results.json and report.txt; a fault of the
    runner's own on them makes the student not checked, with the reason,
    written over each of them. Where even that cannot be written, the fault
    is raised, and ends the class."""
    place = out / str(student.number)
    try:
        place.mkdir(parents=True, exist_ok=True)
        model.write_check(place, student)
        results.write(place, student)
        (place / "report.txt").write_text(report.all_failed(student), encoding="utf-8")
    except Exception as error:  # a fault of the runner's own
        (place / "fault.txt").write_text("".join(traceback.format_exception(
            type(error), error, error.__traceback__)), encoding="utf-8")
        reason = (f"the runner itself failed while it wrote this student's results "
                  f"({type(error).__name__}), and its traceback is in {student.number}/fault.txt "
                  "beside the results; this is no fault of the student's, please report it")
        fallen = model.student_not_checked(student.name, student.number, reason,
                                           project.programs(), setting.unrun)
        model.write_check(place, fallen)
        results.write(place, fallen)
        (place / "report.txt").write_text(report.all_failed(fallen), encoding="utf-8")


# The results being written, which an interrupted class removes.
_aside = None


def discard_aside():
    if _aside is not None:
        shutil.rmtree(_aside, ignore_errors=True)


def _move_in(new: Path, out: Path):
    """Puts the new results where the last ones were, with no moment at which
    an interrupt leaves neither."""
    old = out.with_name(f"{out.name}.old-{os.getpid()}")
    signals = {signal.SIGINT, signal.SIGTERM}
    holds = hasattr(signal, "pthread_sigmask")  # not on Windows
    if holds:
        signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    try:
        if out.exists():
            out.replace(old)
        new.replace(out)
    finally:
        if holds:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)
    shutil.rmtree(old, ignore_errors=True)


def say(text: str, indent: str = ""):
    """Prints text wrapped to the table's width, in display columns."""
    print("\n".join(wrap(text, WIDTH, "", indent)))


def wrap(text: str, width: int, first: str, rest: str) -> List[str]:
    """text in lines of at most width display columns, the first beginning
    with first and the others with rest; a word longer than a line is cut.
    A no-break space holds two words together, and is shown as a blank."""
    lines, line, prefix = [], first, first
    for word in text.split(" "):
        while columns(word) > width - columns(rest):
            head = _columns_cut(word, width - columns(line) - (line != prefix))
            if head:
                line += (" " if line != prefix else "") + head
                word = word[len(head):]
            lines.append(line.rstrip())
            line = prefix = rest
        if line != prefix and columns(line) + 1 + columns(word) > width:
            lines.append(line.rstrip())
            line = prefix = rest
        line += (" " if line != prefix else "") + word
    lines.append(line.rstrip())
    return [each.replace("\u00a0", " ") for each in lines]


def _columns_cut(word: str, room: int) -> str:
    kept = ""
    for letter in word:
        if columns(kept + letter) > room:
            break
        kept += letter
    return kept


def print_table(whole: model.Class, out: Path, written: List[str]) -> int:
    programs = project.programs()
    print()
    say("Programs: " + "; ".join(f"{number}\u00a0{name}" for number, name in
                                 enumerate(programs, 1)) + ".", " " * len("Programs: "))
    say("Cells: " + "; ".join(kind.legend for kind in model.Kind) + ". The reason for a "
        "program refused or unchecked is under the row; a student whose folder is not "
        "checked has it in the row.", "       ")
    indent = " " * (NAME_COLUMNS + 1)
    print(indent + "".join(f"{number:<{CELL_COLUMNS}}"
                           for number in range(1, len(programs) + 1)).rstrip())
    labels = told_apart([student.name for student in whole.students], NAME_COLUMNS)
    for student, label in zip(whole.students, labels):
        name = label + " "
        if student.reason:
            print("\n".join(wrap(f"{model.Kind.NOT_CHECKED.word}: {student.reason}.", WIDTH,
                                 name, indent)))
            continue
        print((name + "".join(f"{program.cell:<{CELL_COLUMNS}}"
                              for program in student.programs)).rstrip())
        # A reason that several programs share, such as a budget spent, is said once.
        said = list(dict.fromkeys(program.reason for program in student.programs
                                  if program.kind in (model.Kind.REFUSED, model.Kind.NOT_CHECKED)))
        for line in said + student.hints:
            print("\n".join(wrap(f"{line}.", WIDTH, "    ", "      ")))
    print()
    count = len(whole.students)
    say(f"{whole.passing} of {count} student{'s' if count != 1 else ''} "
        f"pass{'es' if count == 1 else ''} every program.")
    say(f"The results are in {visible(str(out))}: {', '.join(written)}.")
    if whole.passes:
        say("The class passes: every program of every student passes.")
        return 0
    say("The class does not pass.")
    return 1
