"""The class's results as files a teacher opens: results.csv and, where
openpyxl is installed, results.xlsx for a spreadsheet, junit.xml for a
course platform, report.html for a browser. Each is made from the rows that
classroom.load reads, in one pass over them, and every name in them is
escaped for its format."""
import csv
import html
import io
import sys
import unicodedata
from pathlib import Path
from typing import List

from . import project, report
from .names import csv_field, visible


def shown(text: str) -> str:
    """Text for HTML or XML. Names in the rows are shown already (names.visible);
    what a program wrote may hold any character, and those that XML 1.0
    cannot hold, or that would act on a terminal, are written as escapes.
    Only named entities are used: some JUnit readers decode no others."""
    return html.escape("".join(
        letter if letter in "\t\n" or unicodedata.category(letter) not in ("Cc", "Cf", "Cs", "Zl", "Zp")
        else f"\\x{ord(letter):02x}" if ord(letter) < 0x100 else f"\\u{ord(letter):04x}"
        for letter in text), quote=True).replace("&#x27;", "&apos;")


def attribute(text: str) -> str:
    """Text as an XML attribute, quoted; a line end in it is kept."""
    return '"' + shown(text).replace("\n", "&#10;") + '"'


def spreadsheet_library():
    """openpyxl, which writes results.xlsx, or None where this Python has none."""
    try:
        import openpyxl
    except ImportError:
        return None
    return openpyxl


def spreadsheet_note() -> str:
    """What the start of a class says when results.xlsx cannot be written."""
    if spreadsheet_library():
        return ""
    return (f"results.xlsx is not written, since this Python ({visible(sys.executable)}) has no "
            "openpyxl: install the Debian package python3-openpyxl and run the class with "
            "/usr/bin/python3, or run pip install openpyxl for this Python")


def write_all(rows: List[dict], out: Path) -> List[str]:
    """Writes every file, and gives their names."""
    (out / "results.csv").write_text(results_csv(rows), encoding="utf-8-sig", newline="")
    (out / "junit.xml").write_text(junit(rows), encoding="utf-8")
    (out / "report.html").write_text(page(rows), encoding="utf-8")
    written = ["results.csv", "junit.xml", "report.html"]
    library = spreadsheet_library()
    if library:
        workbook(library, rows).save(out / "results.xlsx")
        written.insert(1, "results.xlsx")
    return written


def cells(row: dict):
    """(program, verdict, passed, failed, report lines) for each program of a
    student; a student who was not checked has each program not checked."""
    if row["refused"]:
        for name in project.programs():
            yield name, "not checked", 0, len(project.cases_of(name)), [row["refused"] + "."]
        return
    for program in row["summary"]["programs"]:
        cases = program["cases"]
        passed = sum(case["status"] == "pass" for case in cases)
        if program["verdict"] == "missing":
            lines = [f"== {program['name']}: not found in this student's folder"]
            lines += row["summary"]["hints"]
        else:
            lines = report.program_report(program, f"{row['number']}/report.txt beside this page")
        yield program["name"], program["verdict"], passed, len(cases) - passed, lines


def shown_cell(verdict: str, failed: int) -> str:
    """What a table shows of a program of a student."""
    return {"fail": f"fail {failed}", "does not compile": "no build",
            "not checked": "refused"}.get(verdict, verdict)


def passes(row: dict) -> bool:
    return not row["refused"] and all(
        program["verdict"] == "pass" for program in row["summary"]["programs"])


def results_csv(rows: List[dict]) -> str:
    """A row for each student and program. It is written with a byte-order
    mark, by which a spreadsheet knows it for UTF-8."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(["student", "program", "verdict", "passed", "failed"])
    for row in rows:
        for program, verdict, passed, failed, _ in cells(row):
            writer.writerow([csv_field(row["name"]), program, verdict, passed, failed])
    return text.getvalue()


def junit(rows: List[dict]) -> str:
    """A test suite for each student, named as the student is, and a test
    case for each case of each program: one not handed in, not compiled or
    not checked fails each of its cases, with the reason as the message, so
    that the counts agree with results.csv."""
    suites = []
    total = failures = 0
    for row in rows:
        tests = []
        failed = 0
        programs = {program["name"]: program for program in row["summary"]["programs"]} \
            if not row["refused"] else {}
        for name, verdict, _, _, lines in cells(row):
            program = programs.get(name)
            cases = program["cases"] if program else [
                {"name": case.name, "status": "error", "lines": []}
                for case in project.cases_of(name)]
            why = {"missing": f"{name} was not handed in",
                   "does not compile": f"{name} does not compile",
                   "not checked": (program or {}).get("refused") or row["refused"]}.get(verdict, "")
            for case in cases:
                head = (f'    <testcase name={attribute(name + "/" + case["name"])} '
                        f'classname={attribute(row["name"] + "." + name)}')
                if case["status"] == "pass":
                    tests.append(head + "/>")
                    continue
                failed += 1
                said = "\n".join(lines) if why else "\n".join(case["lines"])
                message = why or case.get("finding") or "failed"
                tests.append(head + f">\n      <failure message={attribute(message)}>"
                             f"{shown(said)}</failure>\n    </testcase>")
        total += len(tests)
        failures += failed
        suites.append(f'  <testsuite name={attribute(row["name"])} tests="{len(tests)}" '
                      f'failures="{failed}" errors="0" skipped="0">\n' + "\n".join(tests)
                      + "\n  </testsuite>")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="class" tests="{total}" '
            f'failures="{failures}" errors="0" skipped="0">\n' + "\n".join(suites)
            + "\n</testsuites>\n")


def workbook(library, rows: List[dict]):
    """results.xlsx: a sheet of verdicts, a row a student and a column a
    program, and the long form of results.csv. Every name is a string
    cell, which a spreadsheet never takes for a formula."""
    book = library.Workbook(write_only=True)
    verdicts = book.create_sheet("verdicts")
    long_form = book.create_sheet("results")

    def text(sheet, value):
        cell = library.cell.WriteOnlyCell(sheet, value=value)
        cell.data_type = "s"
        return cell

    verdicts.append(["student"] + project.programs() + ["passes every program"])
    long_form.append(["student", "program", "verdict", "passed", "failed"])
    for row in rows:
        verdict_cells = []
        for program, verdict, passed, failed, _ in cells(row):
            verdict_cells.append(shown_cell(verdict, failed))
            long_form.append([text(long_form, row["name"]), program, verdict, passed, failed])
        verdicts.append([text(verdicts, row["name"])] + verdict_cells
                        + ["yes" if passes(row) else "no"])
    return book


STYLE = """body { font-family: sans-serif; margin: 0 1.5em 1.5em; color: #222; }
header { position: sticky; top: 0; z-index: 2; height: 3.4em; box-sizing: border-box;
         padding: 0.5em 0; background: #fff; border-bottom: 1px solid #bbb; white-space: nowrap;
         overflow: hidden; text-overflow: ellipsis; }
h1 { display: inline; margin: 0 1em 0 0; font-size: 1.4em; }
#behind ol { columns: 16em; margin: 0.5em 0; padding-left: 2.5em; }
#behind li { overflow-wrap: anywhere; break-inside: avoid; }
table { border-collapse: collapse; margin-top: 1em; }
thead th { position: sticky; top: 3.4em; z-index: 1; background: #fff; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: center; }
th.student { text-align: left; font-weight: normal; min-width: 9em; }
td.pass { background: #c8ecc8; }
td.fail { background: #f6c0c0; }
td.compile { background: #f8d8a0; }
td.missing, td.refused { background: #e4e4e4; color: #555; }
td a { color: inherit; }
pre { background: #f6f6f6; padding: 0.8em; overflow-x: auto; font-size: 0.85em; }
section, tr { scroll-margin-top: 6em; }
section { margin-top: 2em; }
tr:target th { background: #ffe9a8; }"""


def page(rows: List[dict]) -> str:
    """One page that needs no network: a header that stays on screen, the
    students who do not pass everything, the table, where a cell that is not
    pass opens what the check says of it, and each such report with the
    student's name and a way back to its row."""
    programs = project.programs()
    head = "".join(f"<th>{html.escape(name).replace('_', '_<wbr>')}</th>" for name in programs)
    body, details, behind = [], [], []
    for row in rows:
        name = html.escape(row["name"], quote=True)
        anchor = f"student-{row['number']}"
        cells_html = []
        for program, verdict, passed, failed, lines in cells(row):
            if verdict == "pass":
                cells_html.append('<td class="pass">pass</td>')
                continue
            style = {"does not compile": "compile", "not checked": "refused"}.get(verdict, verdict)
            target = f"{anchor}-{program}"
            # A student who was not checked at all is so in every cell, as on screen.
            said = "not checked" if row["refused"] else shown_cell(verdict, failed)
            cells_html.append(f'<td class="{style}"><a href="#{target}">{said}</a></td>')
            details.append(f'<section id="{target}">\n<h2>{name}: {program}</h2>\n'
                           f'<pre>{shown(chr(10).join(lines))}</pre>\n'
                           f'<p><a href="#{anchor}">back to {name} in the table</a></p>\n</section>')
        if not passes(row):
            behind.append(f'<li><a href="#{anchor}">{name}</a></li>')
        body.append(f'<tr id="{anchor}"><th class="student">{name}</th>{"".join(cells_html)}</tr>')
    passing = len(rows) - len(behind)
    summary = (f"{passing} of {len(rows)} student{'s' if len(rows) != 1 else ''} "
               f"pass{'es' if len(rows) == 1 else ''} every program.")
    links = ' <a href="#table">The table</a>'
    if behind:
        links = f' <a href="#behind">{len(behind)} do not</a> &middot; <a href="#table">the table</a>'
        behind_html = ('<section id="behind">\n<h2>Students who do not pass every program</h2>\n'
                       "<ol>\n" + "\n".join(behind) + "\n</ol>\n</section>\n")
    else:
        behind_html = ""
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>The class, student by program</title>\n"
            f"<style>\n{STYLE}\n</style>\n</head>\n<body>\n<header>\n"
            f'<h1>The class, student by program</h1><span id="summary">{summary}{links}</span>\n'
            f"</header>\n{behind_html}"
            f'<table id="table">\n<thead>\n<tr><th>student</th>{head}</tr>\n</thead>\n<tbody>\n'
            + "\n".join(body) + "\n</tbody>\n</table>\n" + "\n".join(details)
            + "\n</body>\n</html>\n")
