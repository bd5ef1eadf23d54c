"""The class's table and files, made from small classes written as their
results are: every line of the table fits its width in display columns,
every student, refused ones too, is a row of every file, JUnit's counts are
results.csv's, every link of the page leads to its target, and no name is
taken for markup, a formula or a terminal's control sequence."""
import contextlib
import csv
import html.parser
import io
import sys
import tempfile
import unittest
import xml.etree.ElementTree as tree
from pathlib import Path
from unittest import mock

from runner import classroom, exports, project
from runner.names import columns, visible

PROGRAMS = project.programs()


def program(name, verdict, failing=0):
    """A program's results, as check.json holds them, with its first
    failing cases failed."""
    cases = []
    for number, case in enumerate(project.cases_of(name)):
        if verdict in ("missing", "does not compile", "not checked"):
            status = "error"
        else:
            status = "fail" if number < failing else "pass"
        cases.append({"name": case.name, "status": status, "holds": case.holds,
                      "lines": [f"case: {case.holds}", "the program wrote \x1b[31mred\x1b[0m"]
                      if status == "fail" else [],
                      "finding": "the output differs" if status == "fail" else "",
                      "output": "", "code": ""})
    return {"name": name, "verdict": verdict, "messages": "error: expected ';'" if
            verdict == "does not compile" else "",
            "refused": "average_demo/ is a link that leads outside the folder handed in, so it "
                       "is not checked" if verdict == "not checked" else "",
            "stopped": "", "cases": cases}


def student(number, name, verdicts=None, refused="", hints=()):
    """A row of the class: each program passes but for those in verdicts,
    given as {program: (verdict, failing cases)}."""
    row = {"name": visible(name), "number": number, "refused": refused}
    if not refused:
        verdicts = verdicts or {}
        row["summary"] = {"programs": [program(name_, *verdicts.get(name_, ("pass",)))
                                       for name_ in PROGRAMS], "hints": list(hints)}
    return row


def a_class():
    return [
        student(1, "Ada Lovelace"),
        student(2, "王小明王小明王小明王小明", {"average_demo": ("fail", 3)}),
        student(3, "Maximiliana Wolfeschlegelsteinhausen", {"employee_demo": ("missing",)},
                hints=["Object_argument_demo/ looks like object_argument_demo, but is not "
                       "checked: name it object_argument_demo/, a hint long enough to wrap"]),
        student(4, "=1+1", {"customer_demo": ("does not compile",),
                            "average_demo": ("not checked",)}),
        student(5, '<b>O\'Brien "&"</b>\x1b]0;t\x07',
                refused="the folder is a link, which may lead to another student's work, so "
                        "it is not checked"),
        student(6, "Chloé"),
    ]


def table_of(rows):
    with tempfile.TemporaryDirectory() as out, contextlib.redirect_stdout(io.StringIO()) as said:
        status = classroom.print_table(rows, Path(out), ["results.csv"])
    return status, said.getvalue().splitlines()


class Table(unittest.TestCase):
    def test_every_line_fits_and_the_last_lines_count_who_passes(self):
        status, lines = table_of(a_class())
        self.assertEqual(status, 1)
        for line in lines:
            self.assertLessEqual(columns(line), classroom.WIDTH, line)
        self.assertIn("2 of 6 students pass every program.", lines)
        self.assertEqual(lines[-1], "The class does not pass.")

    def test_a_row_is_its_name_cut_to_twenty_columns_then_one_cell_a_program(self):
        _, lines = table_of(a_class())
        wide = next(line for line in lines if line.startswith("王小明"))
        # Nine wide letters and the mark take 19 columns: a tenth would not fit.
        self.assertTrue(wide.startswith("王小明王小明王小明…  pass"), wide)
        self.assertIn("fail 3", wide)
        cut = next(line for line in lines if line.startswith("Maximiliana"))
        self.assertTrue(cut.startswith("Maximiliana Wolfesc… pass"), cut)
        cells = cut[classroom.NAME_COLUMNS + 1:]
        self.assertEqual(cells.split(), ["pass"] * 4 + ["missing"] + ["pass"] * 3)

    def test_a_refused_student_is_a_row_with_its_reason_and_the_class_fails(self):
        rows = [student(1, "Ada"), student(2, "Bo", refused="this is a file, not a student's "
                                                             "folder, so it is not checked")]
        status, lines = table_of(rows)
        self.assertEqual(status, 1)
        self.assertTrue(any(line.startswith("Bo" + " " * 19 + "not checked: this is a file")
                            for line in lines), lines)
        self.assertIn("1 of 2 students pass every program.", lines)

    def test_a_class_passes_only_when_every_student_passes_everything(self):
        self.assertEqual(table_of([student(1, "Ada"), student(2, "Bo")])[0], 0)
        self.assertEqual(table_of([student(1, "Ada"),
                                   student(2, "Bo", {"average_demo": ("missing",)})])[0], 1)
        self.assertEqual(table_of([])[0], 1)

    def test_wrapping_counts_display_columns_and_cuts_a_word_too_long_for_a_line(self):
        lines = classroom.wrap("王小明王小明 ab " + "x" * 25, 10, "> ", "  ")
        self.assertEqual(lines, ["> 王小明王", "  小明 ab", "  xxxxxxxx", "  xxxxxxxx",
                                 "  xxxxxxxx", "  x"])


def csv_rows(rows):
    return list(csv.DictReader(io.StringIO(exports.results_csv(rows))))


class Files(unittest.TestCase):
    def test_every_student_is_a_row_of_results_csv_for_every_program(self):
        read = csv_rows(a_class())
        self.assertEqual(len(read), 6 * len(PROGRAMS))
        refused = [row for row in read if row["student"].startswith("<b>")]
        self.assertEqual({row["verdict"] for row in refused}, {"not checked"})
        self.assertEqual(sum(int(row["passed"]) for row in refused), 0)
        self.assertIn("'=1+1", {row["student"] for row in read})

    def test_junit_counts_are_those_of_results_csv_and_each_suite_is_a_student(self):
        rows = a_class()
        read = csv_rows(rows)
        root = tree.fromstring(exports.junit(rows))
        cases = root.findall(".//testcase")
        self.assertEqual(len(cases), sum(int(row["passed"]) + int(row["failed"]) for row in read))
        self.assertEqual(int(root.get("tests")), len(cases))
        failed = [case for case in cases if case.find("failure") is not None]
        self.assertEqual(len(failed), sum(int(row["failed"]) for row in read))
        self.assertEqual(int(root.get("failures")), len(failed))
        self.assertEqual([suite.get("name") for suite in root], [row["name"] for row in rows])
        messages = {case.get("classname"): case.find("failure").get("message") for case in failed}
        self.assertEqual(messages["Maximiliana Wolfeschlegelsteinhausen.employee_demo"],
                         "employee_demo was not handed in")
        self.assertEqual(messages["=1+1.customer_demo"], "customer_demo does not compile")
        self.assertIn("leads outside", messages["=1+1.average_demo"])
        self.assertIn("another student's work", messages[rows[4]["name"] + ".average_demo"])
        self.assertNotIn("\x1b", exports.junit(rows))

    def test_every_link_of_the_page_leads_to_its_target_and_names_are_text(self):
        rows = a_class()
        text = exports.page(rows)
        page = Links()
        page.feed(text)
        self.assertTrue(page.links)
        self.assertEqual([link for link in page.links if link[1:] not in page.ids], [])
        self.assertEqual(page.students, [row["name"] for row in rows])
        self.assertNotIn("<b>O", text)
        self.assertNotIn("\x1b", text)
        self.assertIn("\\x1b[31mred", text)
        # The students who do not pass, each a link to the row, and every
        # cell that is not pass a link to its report, which links back.
        self.assertEqual(page.links.count("#student-2"), 1 + 1)
        self.assertEqual(page.links.count("#student-5"), 1 + len(PROGRAMS))
        self.assertIn('<td class="refused"><a href="#student-5-average_demo">not checked</a>', text)
        self.assertIn("2 of 6 students pass every program.", text)

    def test_without_openpyxl_no_spreadsheet_is_written_and_the_start_says_what_to_install(self):
        with mock.patch.dict(sys.modules, {"openpyxl": None}), \
                tempfile.TemporaryDirectory() as out:
            self.assertIn("install the Debian package python3-openpyxl",
                          exports.spreadsheet_note())
            written = exports.write_all(a_class(), Path(out))
            self.assertEqual(sorted(path.name for path in Path(out).iterdir()), sorted(written))
            self.assertNotIn("results.xlsx", written)

    @unittest.skipUnless(exports.spreadsheet_library(), "this Python has no openpyxl")
    def test_the_spreadsheet_keeps_every_name_as_a_string(self):
        import openpyxl
        with tempfile.TemporaryDirectory() as out:
            self.assertIn("results.xlsx", exports.write_all(a_class(), Path(out)))
            book = openpyxl.load_workbook(Path(out) / "results.xlsx")
        names = [(cell.value, cell.data_type) for cell in book["verdicts"]["A"][1:]]
        self.assertEqual(names, [(row["name"], "s") for row in a_class()])
        self.assertEqual(book["results"].max_row, 1 + 6 * len(PROGRAMS))


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.students, self.inside = set(), [], [], None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        if tag == "a":
            self.links.append(attributes["href"])
        if tag == "th" and attributes.get("class") == "student":
            self.inside = []

    def handle_data(self, data):
        if self.inside is not None:
            self.inside.append(data)

    def handle_endtag(self, tag):
        if tag == "th" and self.inside is not None:
            self.students.append("".join(self.inside))
            self.inside = None


if __name__ == "__main__":
    unittest.main()
