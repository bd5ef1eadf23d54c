"""Every file that a class writes tells what its model holds, cell by cell:
one class with every kind of outcome, a student not checked, an empty
folder, names with a noncharacter, a control character, a formula's first
letter and leading zeros, two names that look alike (one with a Cyrillic
А), and a program's output with a noncharacter, is written as a class
writes it, and each file is read back with the tool its readers use (json,
csv, an XML parser and xmllint with the JUnit schema, openpyxl where it
imports, an HTML parser, and the table as printed) and compared with the
model: each student's folder number beside the exact name in the data,
and in the table and the page a mark on each name that looks like another
by the rule of this Python (ICU's, where it imports)."""
import contextlib
import csv
import html.parser
import io
import json
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as tree
from pathlib import Path

from runner import checking, classroom, exports, golden, model, names, project, results, runs
from runner.model import Kind, Status
from runner.names import columns, printable, told_apart, visible

SCHEMA = Path(__file__).resolve().parents[1] / "harness" / "junit-10.xsd"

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
                                # The start of an output of 600 characters, as a run keeps it.
                                ("The value \ufffe" + "x" * 600)[:results.OUTPUT_CHARACTERS],
                                f"{case.name}: {case.holds}", 0.25 * (number + 1), True))
    return model.ran(name, cases)


def from_csv(field: str) -> str:
    """A name as a program reads it from results.csv: a field that begins
    with a quote mark has that one mark taken off."""
    return field[1:] if field.startswith("'") else field


ALICE, CYRILLIC_ALICE = "Alice Smith", "\u0410lice Smith"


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
    students.append(model.Check("00123456", [program(name, Kind.PASSED) for name in PROGRAMS],
                                PROGRAMS, number=6))
    # Two names that look alike, and only ICU sees it: one passes, one does not.
    students.append(model.Check(ALICE, [program(name, Kind.PASSED) for name in PROGRAMS],
                                PROGRAMS, number=7))
    students.append(model.Check(CYRILLIC_ALICE, [program(name, Kind.FAILED) if number == 2
                                                 else program(name, Kind.PASSED)
                                                 for number, name in enumerate(PROGRAMS)],
                                PROGRAMS, number=8))
    return model.Class(students, ["a note"], "2024-03-05T14:07:09")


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

    def test_class_json_maps_each_folder_s_number_to_the_student_s_name(self):
        read = json.loads((self.out / model.CLASS_FILE).read_text(encoding="utf-8"))
        self.assertEqual(read["version"], model.VERSION)
        self.assertEqual(read["students"], [{"number": student.number, "name": student.name}
                                            for student in self.whole.students])
        for listed in read["students"]:
            held = json.loads((self.out / str(listed["number"]) / model.CHECK_FILE)
                              .read_text(encoding="utf-8"))
            self.assertEqual((held["number"], held["name"]), (listed["number"], listed["name"]))
        # A class.json whose names are not its folders' is not read.
        with tempfile.TemporaryDirectory() as other:
            shutil.copytree(self.out, other, dirs_exist_ok=True)
            read["students"][0]["name"] = read["students"][1]["name"]
            (Path(other) / model.CLASS_FILE).write_text(json.dumps(read), encoding="utf-8")
            with self.assertRaises(ValueError):
                model.load_class(Path(other))

    def test_the_model_reads_back_as_it_was_written(self):
        again = model.load_class(self.out)
        self.assertEqual([model.to_json(student) for student in again.students],
                         [model.to_json(student) for student in self.whole.students])
        self.assertEqual(self.whole.passing, 3)
        self.assertEqual([student.passes for student in self.whole.students],
                         [False, True, False, False, False, True, True, False])
        self.assertEqual(again.checked, self.whole.checked)
        self.assertEqual(again.students[1].programs[0].cases[1].seconds, 0.5)

    def test_results_csv_has_each_program_s_word_and_counts(self):
        with open(self.out / "results.csv", encoding="utf-8-sig", newline="") as file:
            rows = list(csv.DictReader(file))
        # A CSV has no types: a name that a spreadsheet would take for a
        # formula has a quote mark before it, and leading zeros are as read.
        self.assertEqual([row["student"] for row in rows if row["student"][0] == "'"],
                         ["'=1+1"] * len(PROGRAMS) + ["'-Cy"] * len(PROGRAMS))
        expected = [{"student": student.name, "folder": str(student.number), "program": each.name,
                     "verdict": each.kind.word, "passed": str(len(each.cases) - each.failed),
                     "failed": str(each.failed)}
                    for student, each in self.each()]
        self.assertEqual([dict(row, student=from_csv(row["student"])) for row in rows], expected)
        # A program that did not pass counts none of its cases as passed,
        # unless they ran and passed.
        for row, (_, each) in zip(rows, self.each()):
            if not each.kind.ran:
                self.assertEqual(row["passed"], "0")

    def test_a_name_that_begins_with_a_quote_mark_is_told_apart_from_a_guarded_one(self):
        whole = model.Class([
            model.Check("=x", [program(name, Kind.PASSED) for name in PROGRAMS], PROGRAMS,
                        number=1),
            model.Check("'=x", [program(name, Kind.FAILED) for name in PROGRAMS], PROGRAMS,
                        number=2)])
        rows = list(csv.reader(io.StringIO(exports.results_csv(whole))))
        self.assertEqual(rows[0], ["student", "folder", "program", "verdict", "passed", "failed"])
        self.assertEqual([(from_csv(row[0]), row[1], row[2], row[3]) for row in rows[1:]],
                         [(student.name, str(student.number), each.name, each.kind.word)
                          for student in whole.students for each in student.programs])

    def test_junit_fails_every_case_that_did_not_pass_with_its_reason(self):
        root = tree.parse(self.out / "junit.xml").getroot()
        self.assertNotIn("skipped", root.attrib)
        suites = root.findall("testsuite")
        self.assertEqual([suite.get("name") for suite in suites],
                         [student.name for student in self.whole.students])
        total = failures = 0
        took = 0.0
        for suite, student in zip(suites, self.whole.students):
            # Beside the exact name, the number of the student's folder.
            self.assertEqual([(each.get("name"), each.get("value"))
                              for each in suite.findall("properties/property")],
                             [("folder", str(student.number))])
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
            times = [unit.seconds for each in student.programs for unit in each.cases]
            self.assertEqual([case.get("time") for case in cases],
                             [f"{seconds:.3f}" for seconds in times])
            self.assertEqual(suite.get("time"), f"{sum(times):.3f}")
            self.assertEqual(suite.get("timestamp"), self.whole.checked)
            took += sum(times)
            total += len(cases)
            failures += sum(failed for *_, failed in expected)
        self.assertEqual((int(root.get("tests")), int(root.get("failures"))), (total, failures))
        self.assertEqual(root.get("time"), f"{took:.3f}")
        # Cases that ran took their time; those that did not, none.
        self.assertGreater(took, 0)
        self.assertEqual(suites[3].get("time"), "0.000")
        text = (self.out / "junit.xml").read_text(encoding="utf-8")
        self.assertNotIn("\ufffe", text)
        self.assertIn("\\ufffe", text)
        self.assertNotIn("\x1b", text)

    @unittest.skipUnless(shutil.which("xmllint"), "xmllint is not installed")
    def test_junit_is_valid_against_the_schema_of_jenkins_s_xunit_plugin(self):
        checked = subprocess.run(["xmllint", "--noout", "--schema", str(SCHEMA),
                                  str(self.out / "junit.xml")], capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr)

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
        self.assertTrue(said["tests"][0]["output"].endswith("\n" + results.TRUNCATED))
        self.assertTrue(said["tests"][0]["output"].startswith("The value \ufffexxx"))
        self.assertEqual(len(said["tests"][0]["output"]), 500)

    def marked(self, width=None):
        """The names as the table (cut to width) and the page show them: the
        two that look alike end with their places where ICU imports."""
        labels = told_apart([student.name for student in self.whole.students], width)
        alike = [label for label in labels if label.rstrip().endswith(("#7", "#8"))]
        self.assertEqual(len(alike), 2 if names.icu() else 0, labels)
        return labels

    def test_the_page_shows_each_cell_as_the_model_has_it(self):
        page = Cells()
        page.feed((self.out / "report.html").read_text(encoding="utf-8"))
        self.assertEqual(page.rows, [[label] + [each.cell for each in student.programs]
                                     for student, label in zip(self.whole.students,
                                                               self.marked())])
        if names.icu():
            self.assertEqual([row[0] for row in page.rows[6:]],
                             [f"{ALICE} #7", f"{CYRILLIC_ALICE} #8"])

    def test_the_table_shows_each_cell_as_the_model_has_it(self):
        self.assertEqual(self.status, 1)
        rows = {line[:classroom.NAME_COLUMNS]: line[classroom.NAME_COLUMNS + 1:]
                for line in self.table}
        for student, label in zip(self.whole.students, self.marked(classroom.NAME_COLUMNS)):
            row = rows[label]
            if student.reason:
                self.assertTrue(row.startswith(f"{Kind.NOT_CHECKED.word}: {student.reason}"[:40]))
                continue
            cells = [row[at:at + classroom.CELL_COLUMNS].strip()
                     for at in range(0, classroom.CELL_COLUMNS * len(PROGRAMS),
                                     classroom.CELL_COLUMNS)]
            self.assertEqual(cells, [each.cell for each in student.programs])
        self.assertIn("3 of 8 students pass every program.", self.table)

    @unittest.skipUnless(exports.spreadsheet_library(), "this Python has no openpyxl")
    def test_the_sheets_show_each_cell_as_the_model_has_it(self):
        import openpyxl
        book = openpyxl.load_workbook(self.out / "results.xlsx")
        self.assertEqual(book.sheetnames, ["verdicts", "results", "cases"])
        cells = {sheet.title: [[cell.value for cell in row] for row in sheet.iter_rows()]
                 for sheet in book}
        # Beside each exact name, the number of the student's folder, as a number.
        self.assertEqual(cells["verdicts"][0],
                         ["student", "folder"] + PROGRAMS + ["passes every program"])
        self.assertEqual(cells["verdicts"][1:],
                         [[student.name, student.number] + [each.cell for each in student.programs]
                          + ["yes" if student.passes else "no"] for student in self.whole.students])
        self.assertEqual(cells["results"][0],
                         ["student", "folder", "program", "verdict", "passed", "failed"])
        self.assertEqual(cells["results"][1:],
                         [[student.name, student.number, each.name, each.kind.word,
                           len(each.cases) - each.failed, each.failed]
                          for student, each in self.each()])
        self.assertEqual(cells["cases"][0],
                         ["student", "folder", "program", "case", "status", "finding"])
        expected = [[student.name, student.number, each.name, case.name, case.status.value,
                     printable(case.finding if each.kind.ran else each.reason)
                     if not case.passed else None]
                    for student, each in self.each() for case in each.cases]
        self.assertEqual(cells["cases"][1:], expected)
        self.assertEqual({row[4] for row in cells["cases"][1:]}, {"pass", "fail", "error"})
        self.assertEqual({row[0] for row in cells["verdicts"][7:]}, {ALICE, CYRILLIC_ALICE})
        # Every text is a string cell: a formula's first letter and leading
        # zeros are kept as they are.
        for sheet in book:
            for row in sheet.iter_rows():
                for cell in row:
                    if isinstance(cell.value, str):
                        self.assertEqual(cell.data_type, "s", (sheet.title, cell.coordinate))
        names = [row[0] for row in book["verdicts"].iter_rows(min_row=2)]
        self.assertEqual([(cell.value, cell.data_type) for cell in names if
                          cell.value in ("=1+1", "-Cy", "00123456")],
                         [("=1+1", "s"), ("-Cy", "s"), ("00123456", "s")])

    @unittest.skipUnless(exports.spreadsheet_library(), "this Python has no openpyxl")
    def test_each_sheet_has_bold_frozen_filterable_headings_and_columns_wide_enough(self):
        import openpyxl
        from openpyxl.utils import get_column_letter
        book = openpyxl.load_workbook(self.out / "results.xlsx")
        for sheet in book:
            rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
            # The names and their folders' numbers stay in view, and in print.
            self.assertEqual(sheet.freeze_panes, "C2", sheet.title)
            self.assertEqual(sheet.auto_filter.ref,
                             f"A1:{get_column_letter(len(rows[0]))}{len(rows)}", sheet.title)
            self.assertTrue(all(cell.font.b for cell in sheet[1]), sheet.title)
            self.assertFalse(any(cell.font.b for cell in sheet[2]), sheet.title)
            self.assertEqual((sheet.print_title_rows, sheet.print_title_cols), ("$1:$1", "$A:$B"))
            for number, heading in enumerate(rows[0], 1):
                width = sheet.column_dimensions[get_column_letter(number)].width
                # As wide as the longest text, where that fits, and as its heading
                # with room for the filter's button.
                longest = max(columns(str(row[number - 1] or "")) for row in rows)
                self.assertGreaterEqual(width, min(longest + 1, exports.WIDEST_COLUMN),
                                        (sheet.title, heading))
                self.assertGreaterEqual(width, columns(heading) + 3, (sheet.title, heading))
                self.assertLessEqual(width, exports.WIDEST_COLUMN, (sheet.title, heading))
        # The names are measured: a longer name widens its column.
        verdicts = book["verdicts"]
        self.assertEqual(verdicts.column_dimensions["A"].width,
                         max(columns(student.name) for student in self.whole.students) + 1)

    @unittest.skipUnless(exports.spreadsheet_library(), "this Python has no openpyxl")
    def test_wide_letters_count_double_in_a_column_s_width(self):
        import openpyxl
        wide = "王小明王小明王小明王小明"
        whole = model.Class([model.Check(wide, [program(name, Kind.PASSED) for name in PROGRAMS],
                                         PROGRAMS, number=1)])
        with tempfile.TemporaryDirectory() as out:
            exports.workbook(openpyxl, whole).save(Path(out) / "results.xlsx")
            book = openpyxl.load_workbook(Path(out) / "results.xlsx")
        self.assertEqual(book["verdicts"].column_dimensions["A"].width, 2 * len(wide) + 1)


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


class OutputCut(unittest.TestCase):
    """What a program wrote, kept by its run, passed through check.json, and
    written to results.json: what was cut says so, in the interface's words."""

    def test_an_output_past_what_results_json_holds_ends_with_the_interface_s_note(self):
        kept = results.OUTPUT_CHARACTERS
        start = kept - len(results.TRUNCATED) - 1
        for printed, expected in (
                (b"", None),
                (b"x" * (kept - 1) + b"\n", "x" * (kept - 1) + "\n"),
                (b"x" * (kept + 1), "x" * start + "\n" + results.TRUNCATED),
                (b"x" * 2000, "x" * start + "\n" + results.TRUNCATED),
                ("\u00e9".encode() * kept, "\u00e9" * kept),
                ("\u00e9".encode() * (kept + 1), "\u00e9" * start + "\n" + results.TRUNCATED),
                # Past what a run reads back at all.
                (b"y" * (golden.SHOWN_BYTES * 64 + 1), "y" * start + "\n" + results.TRUNCATED)):
            with self.subTest(printed=printed[:20], size=len(printed)), \
                    tempfile.TemporaryDirectory() as folder:
                folder = Path(folder)
                (folder / "case.out").write_bytes(b"expected\n")
                (folder / "case.stdout").write_bytes(printed)
                (folder / "case.stderr").write_bytes(b"")
                case = project.Case("average_demo", "case", "what it holds", folder / "case.out")
                verdict = golden.judge(case, runs.Outcome(0, folder / "case.stdout",
                                                          folder / "case.stderr"),
                                       golden.Target(Path("/nonexistent"), runs.Sandbox()), "")
                model.write_check(folder, model.Check("Ada", [model.ran(
                    "average_demo", [checking._case(case, verdict, 0.1)])], ["average_demo"]))
                results.write(folder, model.load_check(folder))
                [test] = json.loads((folder / results.FILE).read_text(encoding="utf-8"))["tests"]
                self.assertEqual(test["output"], expected)


if __name__ == "__main__":
    unittest.main()
