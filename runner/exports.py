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
from .names import columns, csv_field, printable, told_apart, visible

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


def _write_csv(path: Path, text: str):
    """A CSV's line ends are its own: none is translated, on any system."""
    with open(path, "w", encoding="utf-8-sig", newline="") as file:
        file.write(text)


def write_all(whole: model.Class, out: Path) -> List[str]:
    """Writes every file, and gives their names, and a sentence for each
    that the runner itself failed to write."""
    writers = [("results.csv", lambda path: _write_csv(path, results_csv(whole))),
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


# The headings of the rows of results.csv and of the sheet of results:
# beside each name, the number of the student's folder, which tells apart
# two students whose names look alike.
RESULTS_HEADINGS = ["student", "folder", "program", "verdict", "passed", "failed"]


def results_csv(whole: model.Class) -> str:
    """A row for each student and program. It is written with a byte-order
    mark, by which a spreadsheet knows it for UTF-8."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(RESULTS_HEADINGS)
    for student in whole.students:
        for program in student.programs:
            writer.writerow([csv_field(student.name), student.number, program.name,
                             program.kind.word, passed_cases(program), program.failed])
    return text.getvalue()


def seconds(value: float) -> str:
    """A time as JUnit gives it: seconds, to the millisecond."""
    return f"{value:.3f}"


def junit(whole: model.Class) -> str:
    """A test suite for each student, named as the student is, and a test
    case for each case of each program: one that did not run (not handed
    in, not compiled, refused or not checked) fails each of its cases, with
    the reason as the message, so that the counts are those of results.csv.
    Each case has the time it ran (0 where it did not), each suite and the
    whole the sum of theirs, and each suite the time the class was checked
    and, as its property folder, the number of the student's folder.
    It is valid against the JUnit schema of Jenkins's xunit plugin."""
    suites = []
    total = failures = 0
    took = 0.0
    for student in whole.students:
        tests = []
        failed = 0
        spent = sum(case.seconds for program in student.programs for case in program.cases)
        for program in student.programs:
            lines = None
            for case in program.cases:
                head = (f'    <testcase name={attribute(program.name + "/" + case.name)} '
                        f'classname={attribute(student.name + "." + program.name)} '
                        f'time="{seconds(case.seconds)}"')
                if case.passed:
                    tests.append(head + "/>")
                    continue
                failed += 1
                if program.kind.ran:
                    said = "\n".join(case.lines)
                else:
                    lines = lines or report_lines(student, program)
                    said = "\n".join(lines)
                message = program.finding(case) or "failed"
                tests.append(head + f">\n      <failure message={attribute(message)}>"
                             f"{shown(said)}</failure>\n    </testcase>")
        total += len(tests)
        failures += failed
        took += spent
        suites.append(f'  <testsuite name={attribute(student.name)} tests="{len(tests)}" '
                      f'failures="{failed}" errors="0" skipped="0" time="{seconds(spent)}" '
                      f'timestamp={attribute(whole.checked)}>\n    <properties>\n'
                      f'      <property name="folder" value="{student.number}"/>\n'
                      '    </properties>\n' + "\n".join(tests)
                      + "\n  </testsuite>")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="class" tests="{total}" '
            f'failures="{failures}" errors="0" time="{seconds(took)}">\n' + "\n".join(suites)
            + "\n</testsuites>\n")


# A column of a sheet is as wide as its longest line, in display columns,
# but no wider than this: a longer text is whole in its cell and cut only
# in print.
WIDEST_COLUMN = 60
# What a column has beyond its longest line; a heading also has room for
# its filter's button and its bold letters.
ROOM = 1
HEADING_ROOM = 4


def workbook(library, whole: model.Class):
    """results.xlsx: a sheet of verdicts, a row a student and a column a
    program; the rows of results.csv; and a row for each case of each
    program of each student, with its status and what it found; each row
    begins with the student's name and the number of its folder. Each sheet
    has its headings in bold, frozen and filterable, printed on every page
    with the names and numbers beside them, and each column as wide as its
    longest line. Every text is a string cell, which a spreadsheet never
    takes for a formula or a number: a name such as 00123456 stays as it is."""
    programs = project.programs()
    verdicts = [["student", "folder"] + programs + ["passes every program"]]
    long_form = [RESULTS_HEADINGS]
    cases = [["student", "folder", "program", "case", "status", "finding"]]
    for student in whole.students:
        named = [student.name, student.number]
        verdicts.append(named + [program.cell for program in student.programs]
                        + ["yes" if student.passes else "no"])
        for program in student.programs:
            long_form.append(named + [program.name, program.kind.word,
                                      passed_cases(program), program.failed])
            cases.extend(named + [program.name, case.name, case.status.value,
                                  printable(program.finding(case))] for case in program.cases)
    book = library.Workbook(write_only=True)
    for title, rows in (("verdicts", verdicts), ("results", long_form), ("cases", cases)):
        _sheet(library, book.create_sheet(title), rows)
    return book


def _sheet(library, sheet, rows):
    """Lays out a sheet of rows, the first its headings and the first two
    columns the names and their folders' numbers, which stay in view, and
    writes them. A sheet written as it is made takes its layout before its
    first row."""
    letter = library.utils.get_column_letter
    for number, heading in enumerate(rows[0], 1):
        longest = max([columns(heading) + HEADING_ROOM]
                      + [columns(line) + ROOM for row in rows[1:]
                         for line in str(row[number - 1]).split("\n")])
        sheet.column_dimensions[letter(number)].width = min(longest, WIDEST_COLUMN)
    sheet.freeze_panes = "C2"
    sheet.auto_filter.ref = f"A1:{letter(len(rows[0]))}{len(rows)}"
    # LibreOffice repeats only titles given as absolute references.
    sheet.print_title_rows = "$1:$1"
    sheet.print_title_cols = "$A:$B"
    sheet.page_setup.orientation = "landscape"
    # The sheet's own font, in bold: a font without a name is another one.
    plain = library.styles.fonts.DEFAULT_FONT
    bold = library.styles.Font(name=plain.name, sz=plain.sz, family=plain.family,
                               scheme=plain.scheme, b=True)

    def cell(value, heading=False):
        made = library.cell.WriteOnlyCell(sheet, value=value)
        if isinstance(value, str):
            made.data_type = "s"
        if heading:
            made.font = bold
        return made

    sheet.append([cell(value, heading=True) for value in rows[0]])
    for row in rows[1:]:
        sheet.append([cell(value) for value in row])


# The page is a column as high as the window: the header, whatever lines
# it wraps to, then main, which scrolls under it. The table scrolls in a box
# of its own, both ways, with its headings and the names held at its edges;
# a row that a link leads to stops below the headings, which take at most
# HEADING_LINES lines (program names break after each underscore).
STYLE = """body { font-family: sans-serif; margin: 0; color: #222; display: flex;
       flex-direction: column; height: 100vh; height: 100dvh; }
header { flex: none; display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.2em 1em;
         padding: 0.5em 1.5em; border-bottom: 1px solid #bbb; }
header > * { margin: 0; }
h1 { font-size: 1.4em; }
main { flex: 1 1 auto; min-height: 0; overflow: auto; padding: 0 1.5em 1.5em; }
h2 { overflow-wrap: anywhere; white-space: pre-wrap; }
#behind ol { columns: 16em; margin: 0.5em 0; padding-left: 2.5em; }
#behind li { overflow-wrap: anywhere; break-inside: avoid; white-space: pre-wrap; }
#table { overflow: auto; max-height: 100%; margin-top: 1em; box-sizing: border-box;
         width: fit-content; max-width: 100%; }
table { border-collapse: separate; border-spacing: 0; }
th, td { border: solid #bbb; border-width: 0 1px 1px 0; padding: 0.2em 0.5em;
         text-align: center; line-height: 1.25; white-space: nowrap; background: #fff; }
tr > :first-child { border-left-width: 1px; }
thead th { position: sticky; top: 0; z-index: 2; border-top-width: 1px; white-space: normal; }
tbody th { position: sticky; left: 0; z-index: 1; text-align: left; font-weight: normal;
           min-width: 8em; white-space: pre-wrap; overflow-wrap: break-word; }
thead th:first-child { left: 0; z-index: 3; }
tbody tr { scroll-margin-top: calc(HEADING_LINES * 1.25em + 0.6em); }
td.pass { background: #c8ecc8; }
td.fail { background: #f6c0c0; }
td.compile { background: #f8d8a0; }
td.missing, td.refused, td.unchecked { background: #e4e4e4; color: #555; }
td a { color: inherit; }
tr:target th { background: #ffe9a8; }
.back { white-space: pre-wrap; }
pre { background: #f6f6f6; padding: 0.8em; font-size: 0.85em; white-space: pre-wrap;
      overflow-wrap: anywhere; }
section { margin-top: 2em; scroll-margin-top: 0.5em; }
@media (max-width: 40em) {
  header { padding: 0.4em 0.75em; }
  main { padding: 0 0.75em 1em; }
  tbody th { overflow-wrap: anywhere; }
}
@media print {
  body { display: block; height: auto; }
  main, #table { overflow: visible; max-height: none; }
  thead th, tbody th { position: static; }
}"""


def page(whole: model.Class) -> str:
    """One page that needs no network: a header that stays on screen, the
    students who do not pass everything, the table, where a cell that is not
    pass opens what the check says of it, and each such report with the
    student's name and a way back to its row."""
    programs = project.programs()
    head = "".join(f'<th scope="col">{html.escape(name).replace("_", "_<wbr>")}</th>'
                   for name in programs)
    lines = max([name.count("_") + 1 for name in programs] + [1])
    body, details, behind = [], [], []
    labels = told_apart([student.name for student in whole.students])
    for student, label in zip(whole.students, labels):
        name = shown(label)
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
                           f'<p class="back"><a href="#{anchor}">back to {name} in the table'
                           '</a></p>\n</section>')
        if not student.passes:
            behind.append(f'<li><a href="#{anchor}">{name}</a></li>')
        body.append(f'<tr id="{anchor}"><th scope="row" class="student">{name}</th>'
                    f'{"".join(cells_html)}</tr>')
    count = len(whole.students)
    summary = (f"{whole.passing} of {count} student{'s' if count != 1 else ''} "
               f"pass{'es' if count == 1 else ''} every program.")
    links = '<a href="#table">The table</a>'
    if behind:
        links = f'<a href="#behind">{len(behind)} do not</a> &middot; <a href="#table">the table</a>'
        behind_html = ('<section id="behind">\n<h2>Students who do not pass every program</h2>\n'
                       "<ol>\n" + "\n".join(behind) + "\n</ol>\n</section>\n")
    else:
        behind_html = ""
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            "<title>The class, student by program</title>\n"
            f"<style>\n{STYLE.replace('HEADING_LINES', str(lines))}\n</style>\n</head>\n"
            f"<body>\n<header>\n<h1>The class, student by program</h1>\n"
            f'<p id="summary">{summary}</p>\n<nav aria-label="this page">{links}</nav>\n'
            f"</header>\n<main>\n{behind_html}"
            '<div id="table" tabindex="0" role="region" aria-label="the table">\n<table>\n'
            f'<thead>\n<tr><th scope="col">student</th>{head}</tr>\n</thead>\n<tbody>\n'
            + "\n".join(body) + "\n</tbody>\n</table>\n</div>\n" + "\n".join(details)
            + "\n</main>\n</body>\n</html>\n")


# The class of a cell of the page, by the kind of its program.
STYLES = {Kind.PASSED: "pass", Kind.FAILED: "fail", Kind.DOES_NOT_COMPILE: "compile",
          Kind.NOT_HANDED_IN: "missing", Kind.REFUSED: "refused", Kind.NOT_CHECKED: "unchecked"}
