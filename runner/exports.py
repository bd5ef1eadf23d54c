"""The class's results as files a teacher opens: results.csv for a
spreadsheet, junit.xml for a course platform, report.html for a browser.
Each is made from the rows that classroom.load reads, and every name in
them is escaped for its format."""
import csv
import io
from pathlib import Path
from typing import List
from xml.sax.saxutils import quoteattr

from . import project, report
from .names import csv_field, markup


def write_all(rows: List[dict], out: Path):
    (out / "results.csv").write_text(results_csv(rows), encoding="utf-8-sig", newline="")
    (out / "junit.xml").write_text(junit(rows), encoding="utf-8")
    (out / "report.html").write_text(page(rows), encoding="utf-8")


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
            lines = report.program_report(program, "report.txt in the student's results")
        yield program["name"], program["verdict"], passed, len(cases) - passed, lines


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
    """A test suite for each student, a test case for each case of each
    program: one not handed in, not compiled or not checked fails each of its
    cases, so that the counts agree with results.csv."""
    suites = []
    total = failures = 0
    for row in rows:
        tests = []
        programs = {name: (verdict, lines) for name, verdict, _, _, lines in cells(row)}
        summary = row.get("summary")
        for name in project.programs():
            verdict, lines = programs[name]
            cases = ([program for program in summary["programs"] if program["name"] == name][0]
                     ["cases"] if summary else
                     [{"name": case.name, "status": "error", "lines": []}
                      for case in project.cases_of(name)])
            for case in cases:
                total += 1
                head = (f'    <testcase name={quoteattr(markup(case["name"]))} '
                        f'classname={quoteattr(markup(row["name"] + "." + name))}')
                if case["status"] == "pass":
                    tests.append(head + "/>")
                    continue
                failures += 1
                why = {"missing": "not handed in", "does not compile": "does not compile",
                       "not checked": row["refused"] or "not checked"}.get(verdict, "")
                said = "\n".join(case["lines"]) if not why else "\n".join(lines)
                message = why or case.get("finding") or "failed"
                tests.append(head + f">\n      <failure message={quoteattr(markup(message))}>"
                             f"{markup(said)}</failure>\n    </testcase>")
        count = len(tests)
        failed = sum("<failure" in test for test in tests)
        suites.append(f'  <testsuite name={quoteattr(markup(row["name"]))} tests="{count}" '
                      f'failures="{failed}">\n' + "\n".join(tests) + "\n  </testsuite>")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="class" tests="{total}" '
            f'failures="{failures}">\n' + "\n".join(suites) + "\n</testsuites>\n")


STYLE = """body { font-family: sans-serif; margin: 0 1.5em 1.5em; color: #222; }
header { position: sticky; top: 0; background: #fff; padding: 0.6em 0; border-bottom: 1px solid #bbb; }
h1 { margin: 0.2em 0; font-size: 1.4em; }
table { border-collapse: collapse; margin-top: 1em; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: center; }
th.student { text-align: left; font-weight: normal; }
td.pass { background: #c8ecc8; }
td.fail { background: #f6c0c0; }
td.compile { background: #f8d8a0; }
td.missing, td.refused { background: #e4e4e4; color: #555; }
td a { color: inherit; }
pre { background: #f6f6f6; padding: 0.8em; overflow-x: auto; font-size: 0.85em; }
section { margin-top: 2em; scroll-margin-top: 6em; }
tr:target th { background: #ffe9a8; }"""


def page(rows: List[dict]) -> str:
    """One page that needs no network: the table, a cell that is not pass
    opening what the check says of it, each such report with a way back to
    its row, and at the top the students who do not pass everything."""
    programs = project.programs()
    head = "".join(f"<th>{markup(name)}</th>" for name in programs)
    body, details, behind = [], [], []
    for row in rows:
        name = markup(row["name"])
        anchor = f"student-{row['number']}"
        cells_html = []
        all_pass = True
        for program, verdict, passed, failed, lines in cells(row):
            if verdict == "pass":
                cells_html.append('<td class="pass">pass</td>')
                continue
            all_pass = False
            style = {"does not compile": "compile", "not checked": "refused"}.get(verdict, verdict)
            shown = {"fail": f"fail {failed}", "does not compile": "no build"}.get(verdict, verdict)
            target = f"{anchor}-{program}"
            cells_html.append(f'<td class="{style}"><a href="#{target}">{shown}</a></td>')
            details.append(f'<section id="{target}">\n<h2>{name}: {program}</h2>\n'
                           f'<pre>{markup(chr(10).join(lines))}</pre>\n'
                           f'<p><a href="#{anchor}">back to {name} in the table</a></p>\n</section>')
        if not all_pass:
            behind.append(f'<a href="#{anchor}">{name}</a>')
        body.append(f'<tr id="{anchor}"><th class="student">{name}</th>{"".join(cells_html)}</tr>')
    passing = len(rows) - len(behind)
    summary = f"{passing} of {len(rows)} students pass every program."
    if behind:
        summary += " Not yet: " + ", ".join(behind) + "."
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>The class, student by program</title>\n"
            f"<style>\n{STYLE}\n</style>\n</head>\n<body>\n<header>\n"
            "<h1>The class, student by program</h1>\n"
            f'<p id="summary">{summary}</p>\n</header>\n'
            f"<table>\n<thead>\n<tr><th>student</th>{head}</tr>\n</thead>\n<tbody>\n"
            + "\n".join(body) + "\n</tbody>\n</table>\n" + "\n".join(details)
            + "\n</body>\n</html>\n")
