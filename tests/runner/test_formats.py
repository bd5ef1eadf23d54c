"""Every file that a class writes tells what its model holds, cell by cell:
one class with every kind of outcome, a student not checked, an empty
folder, names with a noncharacter, a control character and a formula's
first letter, and a program's output with a noncharacter, is written as a
class writes it, and each file is read back with the tool its readers use
(json, csv, an XML parser, openpyxl where it imports, an HTML parser, and
the table as printed) and compared with the model."""
import contextlib
import csv
import html.parser
import io
import json
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as tree
from pathlib import Path

from runner import classroom, exports, model, project, results
from runner.model import Kind, Status
from runner.names import printable, visible

PROGRAMS = project.programs()
REASONS = {Kind.DOES_NOT_COMPILE: "{} does not compile",
           Kind.NOT_HANDED_IN: "{} was not handed in",
           Kind.REFUSED: "{}/main.cpp is a link, which the check does not follow, so {} is not "
                         "checked",
           Kind.NOT_CHECKED: "the runner itself failed while it checked this program"}


def cases_of(name):
    return [model.Case(case.name, case.holds, Status.ERROR, code=f"{case.name}: {case.holds}")
            for case in project.cases_of(name)]


def program(name, kind, failing=1):
    if not kind.ran:
        return model.not_run(name, kind, REASONS[kind].format(name, name), cases_of(name),
                             "x.cpp:1:1: error: expected ';'"
                             if kind is Kind.DOES_NOT_COMPILE else "")
    cases = []
    for number, case in enumerate(project.cases_of(name)):
        failed = kind is Kind.FAILED and number < failing
        cases.append(model.Case(case.name, case.holds, Status.FAIL if failed else Status.PASS,
                                [f"case: {case.holds}", "it wrote \ufffe and \x1b[31m"]
                                if failed else [], "it wrote \ufffe" if failed else "",
                                "The value \ufffe" + "x" * 600, f"{case.name}: {case.holds}"))
    return model.ran(name, cases)


def a_class() -> model.Class:
    kinds = list(Kind)
    students = []
    # One student with each kind in turn across the programs.
    students.append(model.Check(visible("Ada\uffff"), [
        program(name, kinds[number % len(kinds)], failing=2)
        for number, name in enumerate(PROGRAMS)], PROGRAMS, number=1))
    students.append(model.Check(visible("Bo\x1b]0;t\x07"), [
        program(name, Kind.PASSED) for name in PROGRAMS], PROGRAMS, number=2))
    students.append(model.Check("=1+1", [program(name, Kind.NOT_HANDED_IN) for name in PROGRAMS],
                                PROGRAMS, number=3, hints=["mine/ looks like nothing"]))
    students.append(model.student_not_checked(
        "-Cy", 4, "the folder is a link, which may lead to another student's work, so it is "
        "not checked", PROGRAMS, cases_of))
    students.append(model.Check("Dee", [program(name, Kind.FAILED, failing=100)
                                        for name in PROGRAMS], PROGRAMS, number=5))
    return model.Class(students, ["a note"])


class Formats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(tempfile.mkdtemp())
        cls.whole = a_class()
        model.write_class(cls.out, cls.whole)
        for student in cls.whole.students:
            results.write(cls.out / str(student.number), student)
        cls.written = exports.write_all(model.load_class(cls.out), cls.out)
        with contextlib.redirect_stdout(io.StringIO()) as said:
            cls.status = classroom.print_table(model.load_class(cls.out), cls.out, cls.written)
        cls.table = said.getvalue().splitlines()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)

    def each(self):
        for student in self.whole.students:
            for each in student.programs:
                yield student, each

    def test_the_model_reads_back_as_it_was_written(self):
        again = model.load_class(self.out)
        self.assertEqual([model.to_json(student) for student in again.students],
                         [model.to_json(student) for student in self.whole.students])
        self.assertEqual(self.whole.passing, 1)
        self.assertEqual([student.passes for student in self.whole.students],
                         [False, True, False, False, False])

    def test_results_csv_has_each_program_s_word_and_counts(self):
        with open(self.out / "results.csv", encoding="utf-8-sig", newline="") as file:
            rows = list(csv.DictReader(file))
        expected = [{"student": ("'" + student.name) if student.name[0] in "=-" else student.name,
                     "program": each.name, "verdict": each.kind.word,
                     "passed": str(len(each.cases) - each.failed), "failed": str(each.failed)}
                    for student, each in self.each()]
        self.assertEqual(rows, expected)
        # A program that did not pass counts none of its cases as passed,
        # unless they ran and passed.
        for row, (_, each) in zip(rows, self.each()):
            if not each.kind.ran:
                self.assertEqual(row["passed"], "0")

    def test_junit_fails_every_case_that_did_not_pass_with_its_reason(self):
        root = tree.parse(self.out / "junit.xml").getroot()
        self.assertNotIn("skipped", root.attrib)
        suites = root.findall("testsuite")
        self.assertEqual([suite.get("name") for suite in suites],
                         [student.name for student in self.whole.students])
        total = failures = 0
        for suite, student in zip(suites, self.whole.students):
            cases = suite.findall("testcase")
            expected = [(f"{student.name}.{each.name}", f"{each.name}/{case.name}",
                         not case.passed) for each in student.programs for case in each.cases]
            self.assertEqual([(case.get("classname"), case.get("name"),
                               case.find("failure") is not None) for case in cases], expected)
            self.assertEqual(int(suite.get("failures")), sum(failed for *_, failed in expected))
            for case, (each, unit) in zip(cases, ((each, unit) for each in student.programs
                                                  for unit in each.cases)):
                if not unit.passed:
                    message = case.find("failure").get("message")
                    self.assertEqual(message, printable(each.reason if not each.kind.ran else unit.finding))
            total += len(cases)
            failures += sum(failed for *_, failed in expected)
        self.assertEqual((int(root.get("tests")), int(root.get("failures"))), (total, failures))
        text = (self.out / "junit.xml").read_text(encoding="utf-8")
        self.assertNotIn("\ufffe", text)
        self.assertIn("\\ufffe", text)
        self.assertNotIn("\x1b", text)

    def test_each_student_s_results_json_is_the_model_s(self):
        for student in self.whole.students:
            read = json.loads((self.out / str(student.number) / "results.json")
                              .read_text(encoding="utf-8"))
            self.assertEqual(read["version"], 2)
            self.assertEqual(read["status"], student.status.value)
            tests = [(test["name"], test["status"]) for test in read["tests"]]
            self.assertEqual(tests, [(f"{each.name}/{case.name}", case.status.value)
                                     for each in student.programs for case in each.cases])
            for test in read["tests"]:
                if test["status"] != "pass":
                    self.assertTrue(test["message"], test)
                if test["output"]:
                    self.assertLessEqual(len(test["output"]), 500)
            if read["status"] == "error":
                self.assertTrue(read["message"])
        missing = json.loads((self.out / "3" / "results.json").read_text(encoding="utf-8"))
        self.assertEqual(missing["status"], "error")
        self.assertEqual(missing["tests"][0]["message"],
                         "this case did not run: local_class_demo was not handed in")
        said = json.loads((self.out / "2" / "results.json").read_text(encoding="utf-8"))
        self.assertTrue(said["tests"][0]["output"].endswith(results.TRUNCATED))
        self.assertEqual(len(said["tests"][0]["output"]), 500)

    def test_the_page_shows_each_cell_as_the_model_has_it(self):
        page = Cells()
        page.feed((self.out / "report.html").read_text(encoding="utf-8"))
        self.assertEqual(page.rows, [[student.name] + [each.cell for each in student.programs]
                                     for student in self.whole.students])

    def test_the_table_shows_each_cell_as_the_model_has_it(self):
        self.assertEqual(self.status, 1)
        rows = {line[:classroom.NAME_COLUMNS].rstrip(): line[classroom.NAME_COLUMNS + 1:]
                for line in self.table}
        for student in self.whole.students:
            row = rows[student.name]
            if student.reason:
                self.assertTrue(row.startswith(f"{Kind.NOT_CHECKED.word}: {student.reason}"[:40]))
                continue
            cells = [row[at:at + classroom.CELL_COLUMNS].strip()
                     for at in range(0, classroom.CELL_COLUMNS * len(PROGRAMS),
                                     classroom.CELL_COLUMNS)]
            self.assertEqual(cells, [each.cell for each in student.programs])
        self.assertIn("1 of 5 students pass every program.", self.table)

    @unittest.skipUnless(exports.spreadsheet_library(), "this Python has no openpyxl")
    def test_the_sheets_show_each_cell_as_the_model_has_it(self):
        import openpyxl
        book = openpyxl.load_workbook(self.out / "results.xlsx")
        verdicts = [[cell.value for cell in row] for row in book["verdicts"].iter_rows()]
        self.assertEqual(verdicts[0], ["student"] + PROGRAMS + ["passes every program"])
        self.assertEqual(verdicts[1:], [[student.name] + [each.cell for each in student.programs]
                                        + ["yes" if student.passes else "no"]
                                        for student in self.whole.students])
        long_form = [[cell.value for cell in row] for row in book["results"].iter_rows()][1:]
        self.assertEqual(long_form, [[student.name, each.name, each.kind.word,
                                      len(each.cases) - each.failed, each.failed]
                                     for student, each in self.each()])
        self.assertTrue(all(row[0].data_type == "s" for row in book["verdicts"].iter_rows()))


class Cells(html.parser.HTMLParser):
    """The rows of the page's table: the student's name, then each cell's text."""

    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell, self.in_body = [], None, None, False

    def handle_starttag(self, tag, attributes):
        if tag == "tbody":
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.row = []
        elif tag in ("th", "td") and self.row is not None:
            self.cell = []

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)

    def handle_endtag(self, tag):
        if tag in ("th", "td") and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None
        elif tag == "tbody":
            self.in_body = False


if __name__ == "__main__":
    unittest.main()
