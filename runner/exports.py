"""The class's results as files a teacher opens: results.csv and, where
openpyxl is installed, results.xlsx for a spreadsheet, junit.xml for a
course platform, report.html for a browser. Each is made from the model of
the class alone, with each kind of outcome in its own word, and every name
and text in them is escaped for its format. A file that cannot be written
is said so, with the traceback kept, and the others are still written."""
import csv
import html
import io
import sys
import traceback
from pathlib import Path
from typing import List

from . import model, project, report
from .model import Kind
from .names import csv_field, printable, visible

FAULTS = "fault.txt"


def shown(text: str) -> str:
    """Text for HTML or XML. Names in the model are shown already
    (names.visible); what a program wrote may hold any character, and those
    that XML 1.0 cannot hold, or that would act on a terminal, are written as
    escapes. Only named entities are used: some JUnit readers decode no
    others."""
    return html.escape(printable(text), quote=True).replace("&#x27;", "&apos;")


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


def write_all(whole: model.Class, out: Path) -> List[str]:
    """Writes every file, and gives their names, and a sentence for each
    that the runner itself failed to write."""
    writers = [("results.csv", lambda path: path.write_text(results_csv(whole),
                                                             encoding="utf-8-sig", newline="")),
               ("junit.xml", lambda path: path.write_text(junit(whole), encoding="utf-8")),
               ("report.html", lambda path: path.write_text(page(whole), encoding="utf-8"))]
    library = spreadsheet_library()
    if library:
        writers.insert(1, ("results.xlsx", lambda path: workbook(library, whole).save(path)))
    written = []
    for name, write in writers:
        try:
            write(out / name)
            written.append(name)
        except Exception as error:  # a fault of the runner's own
            with open(out / FAULTS, "a", encoding="utf-8") as faults:
                faults.write("".join(traceback.format_exception(type(error), error,
                                                                error.__traceback__)))
            (out / name).unlink(missing_ok=True)
            written.append(f"not {name} (the runner itself failed on it, "
                           f"{type(error).__name__}: see {FAULTS})")
    return written


def report_lines(student: model.Check, program: model.Program) -> List[str]:
    """What the check says of one program of a student."""
    return report.program_report(program, f"{student.number}/report.txt beside this page")


def passed_cases(program: model.Program) -> int:
    return sum(case.passed for case in program.cases)


def results_csv(whole: model.Class) -> str:
    """A row for each student and program. It is written with a byte-order
    mark, by which a spreadsheet knows it for UTF-8."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(["student", "program", "verdict", "passed", "failed"])
    for student in whole.students:
        for program in student.programs:
            writer.writerow([csv_field(student.name), program.name, program.kind.word,
                             passed_cases(program), program.failed])
    return text.getvalue()


def junit(whole: model.Class) -> str:
    """A test suite for each student, named as the student is, and a test
    case for each case of each program: one that did not run (not handed
    in, not compiled, refused or not checked) fails each of its cases, with
    the reason as the message, so that the counts are those of results.csv."""
    suites = []
    total = failures = 0
    for student in whole.students:
        tests = []
        failed = 0
        for program in student.programs:
            lines = None
            for case in program.cases:
                head = (f'    <testcase name={attribute(program.name + "/" + case.name)} '
                        f'classname={attribute(student.name + "." + program.name)}')
                if case.passed:
                    tests.append(head + "/>")
                    continue
                failed += 1
                if program.kind.ran:
                    message, said = case.finding or "failed", "\n".join(case.lines)
                else:
                    lines = lines or report_lines(student, program)
                    message, said = program.reason, "\n".join(lines)
                tests.append(head + f">\n      <failure message={attribute(message)}>"
                             f"{shown(said)}</failure>\n    </testcase>")
        total += len(tests)
        failures += failed
        suites.append(f'  <testsuite name={attribute(student.name)} tests="{len(tests)}" '
                      f'failures="{failed}" errors="0" skipped="0">\n' + "\n".join(tests)
                      + "\n  </testsuite>")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="class" tests="{total}" '
            f'failures="{failures}" errors="0">\n' + "\n".join(suites)
            + "\n</testsuites>\n")


def workbook(library, whole: model.Class):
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
    for student in whole.students:
        for program in student.programs:
            long_form.append([text(long_form, student.name), program.name, program.kind.word,
                              passed_cases(program), program.failed])
        verdicts.append([text(verdicts, student.name)]
                        + [program.cell for program in student.programs]
                        + ["yes" if student.passes else "no"])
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
td.missing, td.refused, td.unchecked { background: #e4e4e4; color: #555; }
td a { color: inherit; }
pre { background: #f6f6f6; padding: 0.8em; overflow-x: auto; font-size: 0.85em; }
section, tr { scroll-margin-top: 6em; }
section { margin-top: 2em; }
tr:target th { background: #ffe9a8; }"""


def page(whole: model.Class) -> str:
    """One page that needs no network: a header that stays on screen, the
    students who do not pass everything, the table, where a cell that is not
    pass opens what the check says of it, and each such report with the
    student's name and a way back to its row."""
    programs = project.programs()
    head = "".join(f"<th>{html.escape(name).replace('_', '_<wbr>')}</th>" for name in programs)
    body, details, behind = [], [], []
    for student in whole.students:
        name = shown(student.name)
        anchor = f"student-{student.number}"
        cells_html = []
        for program in student.programs:
            if program.passed:
                cells_html.append(f'<td class="pass">{program.cell}</td>')
                continue
            style = STYLES[program.kind]
            target = f"{anchor}-{program.name}"
            cells_html.append(f'<td class="{style}"><a href="#{target}">{program.cell}</a></td>')
            details.append(f'<section id="{target}">\n<h2>{name}: {program.name}</h2>\n'
                           f'<pre>{shown(chr(10).join(report_lines(student, program)))}</pre>\n'
                           f'<p><a href="#{anchor}">back to {name} in the table</a></p>\n</section>')
        if not student.passes:
            behind.append(f'<li><a href="#{anchor}">{name}</a></li>')
        body.append(f'<tr id="{anchor}"><th class="student">{name}</th>{"".join(cells_html)}</tr>')
    count = len(whole.students)
    summary = (f"{whole.passing} of {count} student{'s' if count != 1 else ''} "
               f"pass{'es' if count == 1 else ''} every program.")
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


# The class of a cell of the page, by the kind of its program.
STYLES = {Kind.PASSED: "pass", Kind.FAILED: "fail", Kind.DOES_NOT_COMPILE: "compile",
          Kind.NOT_HANDED_IN: "missing", Kind.REFUSED: "refused", Kind.NOT_CHECKED: "unchecked"}
