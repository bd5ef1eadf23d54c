"""The class's table and page, made from small classes of the model: every
line of the table fits its width in display columns, each kind of outcome
shows as its word, every student, those not checked too, is a row, every
link of the page leads to its target, and no name is taken for markup or a
terminal's control sequence. test_formats.py holds every file to the model."""
import contextlib
import csv
import html.parser
import io
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import classroom, exports, model, project
from runner.model import Kind
from runner.names import columns, told_apart, visible

PROGRAMS = project.programs()
REASONS = {Kind.DOES_NOT_COMPILE: "customer_demo does not compile",
           Kind.NOT_HANDED_IN: "employee_demo was not handed in",
           Kind.LAID_OUT_WRONGLY: "work/average_demo/main.cpp is one folder too deep",
           Kind.REFUSED: "average_demo/ is a link, which the check does not follow, so "
                         "average_demo is not checked",
           Kind.NOT_CHECKED: "the runner itself failed while it checked this program"}


def cases_of(name):
    return [model.Case(case.name, case.holds, model.Status.ERROR, code=case.name)
            for case in project.cases_of(name)]


def program(name, kind=Kind.PASSED, failing=0):
    """A program's results, with its first failing cases failed."""
    if not kind.ran:
        return model.not_run(name, kind, REASONS[kind], cases_of(name),
                             "error: expected ';'" if kind is Kind.DOES_NOT_COMPILE else "")
    cases = []
    for number, case in enumerate(project.cases_of(name)):
        failed = number < failing
        cases.append(model.Case(case.name, case.holds,
                                model.Status.FAIL if failed else model.Status.PASS,
                                [f"case: {case.holds}", "the program wrote \x1b[31mred\x1b[0m"]
                                if failed else [], "the output differs" if failed else ""))
    return model.ran(name, cases)


def student(number, name, kinds=None, reason="", hints=()):
    """A student of the class: each program passes but for those in kinds,
    given as {program: (kind, failing cases)}."""
    if reason:
        return model.student_not_checked(visible(name), number, reason, PROGRAMS, cases_of)
    kinds = kinds or {}
    return model.Check(visible(name), [program(each, *kinds.get(each, (Kind.PASSED,)))
                                       for each in PROGRAMS], PROGRAMS, number=number,
                       hints=list(hints))


def a_class():
    return model.Class([
        student(1, "Ada Lovelace"),
        student(2, "王小明王小明王小明王小明", {"average_demo": (Kind.FAILED, 3)}),
        student(3, "Maximiliana Wolfeschlegelsteinhausen", {"employee_demo": (Kind.NOT_HANDED_IN,)},
                hints=["Object_argument_demo/ looks like object_argument_demo, but is not "
                       "checked: name it object_argument_demo/, a hint long enough to wrap"]),
        student(4, "=1+1", {"customer_demo": (Kind.DOES_NOT_COMPILE,),
                            "average_demo": (Kind.REFUSED,)}),
        student(5, '<b>O\'Brien "&"</b>\x1b]0;t\x07',
                reason="the folder is a link, which may lead to another student's work, so "
                       "it is not checked"),
        student(6, "Chloé"),
    ])


def table_of(whole):
    with tempfile.TemporaryDirectory() as out, contextlib.redirect_stdout(io.StringIO()) as said:
        status = classroom.print_table(whole, Path(out), ["results.csv"])
    return status, said.getvalue().splitlines()


def under_row(lines, name):
    """A student's cells, then each line under its row, unwrapped."""
    at = next(number for number, line in enumerate(lines) if line.startswith(name + " "))
    said = [lines[at][classroom.NAME_COLUMNS + 1:].split()]
    for line in lines[at + 1:]:
        if not line.startswith("    "):
            break
        if line.startswith("      "):
            said[-1] += " " + line.strip()
        else:
            said.append(line.strip())
    return said


class Table(unittest.TestCase):
    def test_every_line_fits_and_the_last_lines_count_who_passes(self):
        status, lines = table_of(a_class())
        self.assertEqual(status, 1)
        for line in lines:
            self.assertLessEqual(columns(line), classroom.WIDTH, line)
        self.assertIn("2 of 6 students pass every program.", lines)
        self.assertEqual(lines[-1], "The class does not pass.")

    def test_a_row_is_its_name_cut_to_fit_then_one_cell_a_program(self):
        _, lines = table_of(a_class())
        wide = next(line for line in lines if line.startswith("王小明"))
        # Nine wide letters take 18 columns, and the mark one: a tenth would not fit.
        self.assertTrue(wide.startswith("王小明王小明王小明… pass"), wide)
        self.assertIn("fail 3", wide)
        cut = next(line for line in lines if line.startswith("Maximiliana"))
        self.assertTrue(cut.startswith("Maximiliana Wolfes… pass"), cut)
        cells = cut[classroom.NAME_COLUMNS + 1:]
        self.assertEqual(cells.split(), ["pass"] * 4 + ["missing"] + ["pass"] * 3)

    def test_each_kind_is_its_word_and_the_reasons_are_under_the_row(self):
        _, lines = table_of(a_class())
        at = next(number for number, line in enumerate(lines) if line.startswith("=1+1"))
        self.assertEqual(lines[at].split()[1:], ["pass"] * 5 + ["no", "build", "pass", "refused"])
        self.assertIn("average_demo/ is a link", lines[at + 1])
        legend = " ".join(line.strip() for line in lines[:12])
        for kind in Kind:
            self.assertIn(kind.legend, legend)

    def test_a_reason_that_a_student_s_programs_share_is_said_once_under_the_row(self):
        deep = [f"work/{name}/main.cpp is one folder too deep: the check looks for {name}/main.cpp"
                for name in PROGRAMS]
        spent = "the student's runs took more than 120 s"
        programs = [model.not_run(name, Kind.LAID_OUT_WRONGLY, hint, cases_of(name))
                    for name, hint in zip(PROGRAMS, deep)]
        programs[0] = model.not_run(PROGRAMS[0], Kind.NOT_CHECKED, spent, cases_of(PROGRAMS[0]))
        programs[1] = model.not_run(PROGRAMS[1], Kind.NOT_CHECKED, spent, cases_of(PROGRAMS[1]))
        odd = "mine/ holds no program"
        grace = model.Check("Grace", programs, PROGRAMS, number=1, hints=deep[2:] + [odd],
                            blocking=deep[2:])
        self.assertEqual(under_row(table_of(model.Class([grace]))[1], "Grace"), [
            ["unchecked"] * 2 + ["misplaced"] * 6,
            f"{spent}.",
            "work/PROGRAM/main.cpp is one folder too deep: the check looks for PROGRAM/main.cpp; "
            f"PROGRAM is each of {', '.join(PROGRAMS[2:])}.",
            f"{odd}."])
        # A reason of one program alone names it.
        alone = model.Check("Grace", programs[:3] + [program(name) for name in PROGRAMS[3:]],
                            PROGRAMS, number=1, hints=[deep[2]], blocking=[deep[2]])
        self.assertEqual(under_row(table_of(model.Class([alone]))[1], "Grace")[1:],
                         [f"{spent}.", f"{deep[2]}."])

    def test_a_student_not_checked_is_a_row_with_its_reason_and_the_class_fails(self):
        whole = model.Class([student(1, "Ada"), student(2, "Bo", reason="this is a file, not a "
                                                        "student's folder, so it is not checked")])
        status, lines = table_of(whole)
        self.assertEqual(status, 1)
        self.assertTrue(any(line.startswith("Bo" + " " * 18 + "unchecked: this is a file")
                            for line in lines), lines)
        self.assertIn("1 of 2 students pass every program.", lines)

    def test_a_class_passes_only_when_every_student_passes_everything(self):
        self.assertEqual(table_of(model.Class([student(1, "Ada"), student(2, "Bo")]))[0], 0)
        for kind in Kind:
            if kind is not Kind.PASSED:
                whole = model.Class([student(1, "Ada"),
                                     student(2, "Bo", {"average_demo": (kind, 1)})])
                self.assertEqual(table_of(whole)[0], 1, kind)
        self.assertEqual(table_of(model.Class([]))[0], 1)

    def test_what_a_killed_class_left_is_named_so_and_removed_by_the_next(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder) / "class"
            dead = subprocess.Popen(["true"])
            dead.wait()
            left = classroom.unfinished(out, dead.pid)
            running = classroom.unfinished(out, os.getpid())
            for each in (left, running):
                each.mkdir()
            self.assertTrue(left.name.startswith("class.unfinished-"))
            classroom._clear_unfinished(out)
            self.assertFalse(left.exists())
            self.assertTrue(running.exists())

    def test_names_cut_alike_end_with_their_place_so_that_no_two_rows_look_the_same(self):
        names = ["hostile_memory_in_a_child", "Ada", "hostile_memory_in_sockets", "王小明王小明王小明王小明"]
        rows = told_apart(names, classroom.NAME_COLUMNS)
        self.assertEqual(rows[1], "Ada" + " " * (classroom.NAME_COLUMNS - 3))
        self.assertEqual(rows[3], names[3][:9] + "…")
        self.assertTrue(rows[0].endswith(" #1") and rows[2].endswith(" #3"), rows)
        self.assertEqual(len(set(rows)), len(rows))
        self.assertEqual({columns(row) for row in rows}, {classroom.NAME_COLUMNS})

    def test_names_that_look_alike_or_empty_end_with_their_place_in_the_table_and_page(self):
        # Blanks collapsed, a trailing blank, é composed and as e and an
        # accent, a name of one blank, and a name that is another's mark.
        names = ["a b", "a  b", "x", "x ", "Chlo\u00e9", "Chloe\u0301", " ", "Ada", "x #4", "Bo"]
        marked = ["a b #1", "a  b #2", "x #3", "x  #4", "Chlo\u00e9 #5", "Chloe\u0301 #6", "  #7",
                  "Ada", "x #4 #9", "Bo"]
        self.assertEqual(told_apart(names), marked)
        # In the table, a mark ends the name's column.
        rows = told_apart(names, classroom.NAME_COLUMNS)
        self.assertEqual([" ".join(row.split()) for row in rows],
                         [" ".join(row.split()) for row in marked])
        self.assertEqual({columns(row) for row in rows}, {classroom.NAME_COLUMNS})
        whole = model.Class([student(number, name) for number, name in enumerate(names, 1)])
        _, lines = table_of(whole)
        for row in rows:
            self.assertEqual(sum(line.startswith(row + " pass") for line in lines), 1, row)
        page = Links()
        page.feed(exports.page(whole))
        self.assertEqual(page.students, marked)
        # The data keep every name exact.
        rows = list(csv.reader(io.StringIO(exports.results_csv(whole))))[1:]
        self.assertEqual([row[0] for row in rows[::len(PROGRAMS)]], names)

    def test_wrapping_counts_display_columns_and_cuts_a_word_too_long_for_a_line(self):
        lines = classroom.wrap("王小明王小明 ab " + "x" * 25, 10, "> ", "  ")
        self.assertEqual(lines, ["> 王小明王", "  小明 ab", "  xxxxxxxx", "  xxxxxxxx",
                                 "  xxxxxxxx", "  x"])


class Files(unittest.TestCase):
    def test_every_link_of_the_page_leads_to_its_target_and_names_are_text(self):
        whole = a_class()
        text = exports.page(whole)
        page = Links()
        page.feed(text)
        self.assertTrue(page.links)
        self.assertEqual([link for link in page.links if link[1:] not in page.ids], [])
        self.assertEqual(page.students, [student.name for student in whole.students])
        self.assertNotIn("<b>O", text)
        self.assertNotIn("\x1b", text)
        self.assertIn("\\x1b[31mred", text)
        # The students who do not pass, each a link to the row, and every
        # cell that is not pass a link to its report, which links back.
        self.assertEqual(page.links.count("#student-2"), 1 + 1)
        self.assertEqual(page.links.count("#student-5"), 1 + len(PROGRAMS))
        self.assertIn('<td class="unchecked"><a href="#student-5-average_demo">unchecked</a>',
                      text)
        self.assertIn("2 of 6 students pass every program.", text)

    def test_the_page_s_landmarks_hold_it_and_the_table_scrolls_in_a_box_of_its_own(self):
        # .ci/check-class measures what these do in Chromium, at two widths.
        page = Landmarks()
        page.feed(exports.page(a_class()))
        self.assertEqual(page.inside["header"], ["html", "body"])
        self.assertEqual(page.inside["nav"], ["html", "body", "header"])
        self.assertEqual(page.inside["main"], ["html", "body"])
        self.assertEqual(page.inside["table"], ["html", "body", "main", "div"])
        self.assertEqual(page.box, {"id": "table", "tabindex": "0", "role": "region",
                                    "aria-label": "the table"})
        self.assertTrue(all(section[:3] == ["html", "body", "main"] for section in page.sections))
        # The list of who does not pass, and a report for each cell that is not pass.
        self.assertEqual(len(page.sections), 1 + 1 + 1 + 2 + len(PROGRAMS))
        self.assertEqual(page.scopes, ["col"] * (1 + len(PROGRAMS)) + ["row"] * 6)

    def test_without_openpyxl_no_spreadsheet_is_written_and_the_start_says_what_to_install(self):
        with mock.patch.dict(sys.modules, {"openpyxl": None}), \
                tempfile.TemporaryDirectory() as out:
            self.assertIn("install the Debian package python3-openpyxl",
                          exports.spreadsheet_note())
            written = exports.write_all(a_class(), Path(out))
            self.assertEqual(sorted(path.name for path in Path(out).iterdir()), sorted(written))
            self.assertNotIn("results.xlsx", written)

    def test_a_file_that_cannot_be_written_is_said_so_and_the_others_are_written(self):
        with mock.patch.object(exports, "junit", side_effect=ValueError("no")), \
                tempfile.TemporaryDirectory() as out:
            written = exports.write_all(a_class(), Path(out))
            self.assertIn("results.csv", written)
            self.assertIn("report.html", written)
            self.assertTrue(any(name.startswith("not junit.xml") for name in written), written)
            self.assertFalse((Path(out) / "junit.xml").exists())
            self.assertIn("ValueError: no", (Path(out) / exports.FAULTS).read_text())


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


class Landmarks(html.parser.HTMLParser):
    """Where each landmark, the table and each section lie, as the tags
    around them."""

    def __init__(self):
        super().__init__()
        self.stack, self.inside, self.sections, self.scopes, self.box = [], {}, [], [], None

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag in ("header", "nav", "main", "table"):
            self.inside[tag] = list(self.stack)
        if tag == "section":
            self.sections.append(list(self.stack))
        if tag == "th":
            self.scopes.append(attributes.get("scope"))
        if tag == "div":
            self.box = self.box or attributes
        if tag not in ("meta", "wbr"):
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag not in ("meta", "wbr"):
            self.stack.pop()


if __name__ == "__main__":
    unittest.main()
