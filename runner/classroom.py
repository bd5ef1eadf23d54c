"""A whole class at once: one folder for each student, each laid out as for
a check and named as the student is to be named in the results. Every
program of every student is compiled and run side by side in one check;
each student's results are written as a check's are, in OUT/N/ for the
N-th student, and the class's table, results.csv, junit.xml and report.html
are made from them. New results are written aside and moved in at the end,
so that a class that does not finish leaves the last complete ones."""
import json
import os
import shutil
import signal
from pathlib import Path
from typing import List

from . import checking, exports, project, report, results, toolchain
from .names import columns, fit, visible

# The table fits a terminal of WIDTH columns for names of up to NAME_COLUMNS,
# and cuts longer ones.
WIDTH = 100
NAME_COLUMNS = 20
CELL_COLUMNS = 9


def students_of(folder: Path):
    """Each entry of the class folder as (name, folder or None, why it is not
    checked). Names that begin with "." (such as .DS_Store) are no students."""
    found = []
    for entry in sorted(folder.iterdir(), key=lambda path: os.fsencode(path.name)):
        name = visible(entry.name)
        if entry.name.startswith("."):
            continue
        if entry.is_symlink():
            found.append((name, None, "the folder is a link, which may lead to another "
                                      "student's work, so it is not checked"))
        elif not entry.is_dir():
            found.append((name, None, "this is a file, not a student's folder, so it is not checked"))
        else:
            found.append((name, entry, ""))
    return found


def check_class(folder: Path, preset: str, out: Path, cache: Path) -> int:
    students = students_of(folder)
    setting = checking.setting(toolchain.configure(preset, cache))
    checking_now = [entry for _, entry, _ in students if entry is not None]
    say(f"Checking {len(students)} student{'s' if len(students) != 1 else ''} of "
        f"{visible(str(folder))} on {checking.cores()} cores.")
    notes = [setting.toolchain.sentence()] + setting.notes + setting.sandbox.notes
    programs = [name for name, entry, _ in students if entry is not None
                and name in project.programs() and (entry / "main.cpp").exists()]
    if programs:
        notes.append(f"{visible(str(folder))} holds {programs[0]}/main.cpp: if it is one "
                     f"learner's folder, check it with python3 check.py {visible(str(folder))}")
    for note in notes + [exports.spreadsheet_note()]:
        if note:
            say(f"check: {note}", "       ")
    global _aside
    _aside = out.with_name(out.name + f".new-{os.getpid()}")
    shutil.rmtree(_aside, ignore_errors=True)
    checked = iter(checking.check(checking_now, setting, _aside / "runs"))
    rows = []
    for number, (name, entry, refused) in enumerate(students, 1):
        row = {"name": name, "number": number, "refused": refused}
        if entry is not None:
            summary = results.summary(next(checked), setting, name)
            _complete(summary)
            results.write(_aside / str(number), summary)
            (_aside / str(number) / "report.txt").write_text(report.all_failed(summary),
                                                             encoding="utf-8")
        rows.append(row)
    (_aside / "class.json").write_text(json.dumps({"students": rows}, ensure_ascii=False,
                                                  indent=2) + "\n", encoding="utf-8")
    written = exports.write_all(load(_aside), _aside)
    _move_in(_aside, out)
    _aside = None
    return print_table(load(out), out, written)


# The results being written, which an interrupted class removes.
_aside = None


def discard_aside():
    if _aside is not None:
        shutil.rmtree(_aside, ignore_errors=True)


def _move_in(new: Path, out: Path):
    """Puts the new results where the last ones were, with no moment at which
    an interrupt leaves neither."""
    old = out.with_name(out.name + f".old-{os.getpid()}")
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


def _complete(summary: dict):
    """Every program of the project is in a student's results: one not
    handed in is missing, with its cases."""
    handed_in = {program["name"] for program in summary["programs"]}
    for name in project.programs():
        if name not in handed_in:
            summary["programs"].append({
                "name": name, "verdict": "missing", "refused": "", "messages": "", "stopped": "",
                "cases": [{"name": case.name, "status": "error", "holds": case.holds, "lines": [],
                           "finding": "", "output": "", "code": ""}
                          for case in project.cases_of(name)]})
    order = project.programs()
    summary["programs"].sort(key=lambda program: order.index(program["name"]))


def load(out: Path) -> List[dict]:
    """The class's results: a row for each student, with the student's
    check.json, read back in one place."""
    rows = json.loads((out / "class.json").read_text(encoding="utf-8"))["students"]
    for row in rows:
        if not row["refused"]:
            row["summary"] = results.load(out / str(row["number"]))
    return rows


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


def print_table(rows: List[dict], out: Path, written: List[str]) -> int:
    programs = project.programs()
    print()
    say("Programs: " + "; ".join(f"{number}\u00a0{name}" for number, name in
                                 enumerate(programs, 1)) + ".", " " * len("Programs: "))
    say("Cells: pass; fail N, with N cases failed; no build, when it does not compile; "
        "missing, when it was not handed in; refused, with the reason under the row. A "
        "student whose folder is not checked has the reason in the row.", "       ")
    indent = " " * (NAME_COLUMNS + 1)
    print(indent + "".join(f"{number:<{CELL_COLUMNS}}"
                           for number in range(1, len(programs) + 1)).rstrip())
    passing = 0
    for row in rows:
        name = fit(row["name"], NAME_COLUMNS) + " "
        if row["refused"]:
            print("\n".join(wrap(f"not checked: {row['refused']}.", WIDTH, name, indent)))
            continue
        summary = row["summary"]
        passing += exports.passes(row)
        cells = [exports.shown_cell(program["verdict"], sum(
            case["status"] != "pass" for case in program["cases"]))
            for program in summary["programs"]]
        print((name + "".join(f"{text:<{CELL_COLUMNS}}" for text in cells)).rstrip())
        said = [program["refused"] for program in summary["programs"] if program["refused"]]
        for line in said + summary["hints"]:
            print("\n".join(wrap(f"{line}.", WIDTH, "    ", "      ")))
    print()
    say(f"{passing} of {len(rows)} student{'s' if len(rows) != 1 else ''} "
        f"pass{'es' if len(rows) == 1 else ''} every program.")
    say(f"The results are in {visible(str(out))}: {', '.join(written)}.")
    if passing == len(rows) and rows:
        say("The class passes: every program of every student passes.")
        return 0
    say("The class does not pass.")
    return 1
