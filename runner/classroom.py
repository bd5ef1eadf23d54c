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
import textwrap
from pathlib import Path
from typing import List

from . import checking, exports, finding, project, report, results, toolchain
from .names import fit, visible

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


def cell(program: dict) -> str:
    """What a table shows of a program of a student."""
    verdict = program["verdict"]
    if verdict == "fail":
        return f"fail {sum(case['status'] != 'pass' for case in program['cases'])}"
    return {"does not compile": "no build", "not checked": "refused"}.get(verdict, verdict)


def check_class(folder: Path, preset: str, out: Path, cache: Path) -> int:
    students = students_of(folder)
    setting = checking.setting(toolchain.configure(preset, cache))
    checking_now = [entry for _, entry, _ in students if entry is not None]
    print(f"Checking {len(students)} student{'s' if len(students) != 1 else ''} of "
          f"{visible(str(folder))} on {checking.cores()} cores.")
    print(f"check: {setting.toolchain.sentence()}")
    for note in setting.notes + setting.sandbox.notes:
        print(f"check: {note}")
    aside = out.with_name(out.name + f".new-{os.getpid()}")
    shutil.rmtree(aside, ignore_errors=True)
    checked = iter(checking.check(checking_now, setting, aside / "runs"))
    rows = []
    for number, (name, entry, refused) in enumerate(students, 1):
        row = {"name": name, "number": number, "refused": refused}
        if entry is not None:
            summary = results.summary(next(checked), setting, name)
            _complete(summary)
            results.write(aside / str(number), summary)
            (aside / str(number) / "report.txt").write_text(report.all_failed(summary),
                                                            encoding="utf-8")
        rows.append(row)
    (aside / "class.json").write_text(json.dumps({"students": rows}, ensure_ascii=False,
                                                 indent=2) + "\n", encoding="utf-8")
    table = load(aside)
    exports.write_all(table, aside)
    if out.exists():
        shutil.rmtree(out)
    aside.replace(out)
    return print_table(load(out), out)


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


def print_table(rows: List[dict], out: Path) -> int:
    programs = project.programs()
    print()
    line = "Programs:"
    for number, name in enumerate(programs, 1):
        if len(line) + len(f"  {number} {name}") > WIDTH:
            print(line)
            line = " " * len("Programs:")
        line += f"  {number} {name}"
    print(line)
    print(textwrap.fill("Cells: pass; fail N, with N cases failed; no build, when it does not "
                        "compile; missing; refused, with the reason under the row.", WIDTH))
    print(" " * (NAME_COLUMNS + 1) + "".join(f"{number:<{CELL_COLUMNS}}" for number in
                                                range(1, len(programs) + 1)).rstrip())
    passing = 0
    for row in rows:
        name = fit(row["name"], NAME_COLUMNS) + " "
        if row["refused"]:
            print(textwrap.fill(f"not checked: {row['refused']}.", WIDTH, initial_indent=name,
                                subsequent_indent=" " * (NAME_COLUMNS + 1)))
            continue
        summary = row["summary"]
        cells = [cell(program) for program in summary["programs"]]
        passing += all(program["verdict"] == "pass" for program in summary["programs"])
        print((name + "".join(f"{text:<{CELL_COLUMNS}}" for text in cells)).rstrip())
        for said in [program["refused"] for program in summary["programs"] if program["refused"]]:
            print(textwrap.fill(f"{said}.", WIDTH, initial_indent="    ", subsequent_indent="    "))
        for hint in summary["hints"]:
            print(textwrap.fill(f"{hint}.", WIDTH, initial_indent="    ", subsequent_indent="    "))
    print()
    print(f"{passing} of {len(rows)} students pass every program.")
    print(f"The results are in {visible(str(out))}: results.csv, junit.xml and report.html.")
    if passing == len(rows) and rows:
        print("The class passes: every program of every student passes.")
        return 0
    print("The class does not pass.")
    return 1
