"""How a class tells its students apart and orders them, with ICU where
this Python imports it and, always, without it (its absence simulated):
names that look alike end with their place in the table and the page, by
the confusable skeleton of Unicode's UTS #39 with ICU and by their blanks
and accents alone without; the students stand in the order of their names,
by ICU's root collation or by their letters, and that order numbers their
folders; and a missing ICU is said, never a failure."""
import contextlib
import io
import itertools
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import classroom, exports, handed_in, model, names, project
from runner.model import Kind
from test_formats import Cells, program

HAS_ICU = names.icu() is not None
PROGRAMS = project.programs()

# Two names, and whether they look alike by UTS #39 (with ICU) and by
# their blanks and accents alone (without it).
ALIKE = [
    ("Alice Smith", "\u0410lice Smith", True, False),  # a Cyrillic А
    ("paypal", "p\u0430yp\u0430l", True, False),
    ("\u0396oe", "Zoe", True, False),  # a Greek Ζ
    ("Sam", "Sarn", True, False),  # rn is m
    ("Ian", "lan", True, False),  # I is l
    ("Bo 0", "Bo O", True, False),  # 0 is O
    ("\ufb01ona", "fiona", True, False),  # the ligature ﬁ
    ("Alice Smith", "Alice  Smith", True, True),
    ("Alice Smith", " Alice Smith ", True, True),
    ("Chlo\u00e9", "Chloe\u0301", True, True),  # é composed, and e with an accent
    ("Alice", "alice", False, False),  # case tells apart
    ("Chlo\u00e9", "Chloe", False, False),  # so does an accent
    ("Ada", "Adam", False, False),
    ("\u738b\u5c0f\u660e", "\u738b\u5c0f\u670b", False, False),
    ("\u0141ukasz", "Lukasz", False, False),  # Ł is no L
]

# Names in the order of each rule: ICU's root collation, and without it
# the letters, casefolded and without accents, then the bytes.
ORDER_ICU = ["-Frank", "=1+1", "00123456", "ada", "Ada", "ADA", "Ada Lovelace", "adam",
             "Chloe\u0301", "Chlo\u00e9", "Elodie", "\u00c9lodie", "Eve", "Oscar", "\u00d8yvind",
             "Zoe", "\u0410lice", "\u738b\u5c0f\u660e"]
ORDER_LETTERS = ["-Frank", "00123456", "=1+1", "ADA", "Ada", "ada", "Ada Lovelace", "adam",
                 "Chloe\u0301", "Chlo\u00e9", "Elodie", "\u00c9lodie", "Eve", "Oscar", "Zoe",
                 "\u00d8yvind", "\u0410lice", "\u738b\u5c0f\u660e"]


def without_icu():
    return mock.patch.object(names, "_icu", None)


def rules():
    """Each rule that this Python can follow, by name, with what sets it."""
    found = [("without ICU", False, without_icu)]
    if HAS_ICU:
        found.insert(0, ("with ICU", True, contextlib.nullcontext))
    return found


class LookAlike(unittest.TestCase):
    def test_names_that_look_alike_end_with_their_place_and_others_do_not(self):
        for rule, icu, held in rules():
            with held():
                for first, second, by_icu, by_blanks in ALIKE:
                    alike = by_icu if icu else by_blanks
                    with self.subTest(rule=rule, names=(first, second)):
                        shown = names.told_apart([first, "Xavier", second])
                        self.assertEqual(shown, [f"{first} #1", "Xavier", f"{second} #3"]
                                         if alike else [first, "Xavier", second])

    def test_in_the_table_names_cut_alike_are_told_apart_too(self):
        long = "Alexandra Wolfeschlegelsteinhausen"
        for rule, icu, held in rules():
            with held(), self.subTest(rule=rule):
                # Alike in their first 18 columns, by ICU alone where a letter is Cyrillic.
                rows = names.told_apart([long, "\u0410" + long[1:], long + " Jr"],
                                        classroom.NAME_COLUMNS)
                self.assertEqual({names.columns(row) for row in rows}, {classroom.NAME_COLUMNS})
                self.assertEqual([row.endswith(f" #{place}")
                                  for place, row in enumerate(rows, 1)],
                                 [True, icu, True])
                self.assertEqual(len({names._alike(row) for row in rows}), 3, rows)

    def test_a_missing_or_failing_icu_is_said_and_never_a_failure(self):
        with without_icu():
            said = names.icu_note()
            self.assertIn("install the Debian package python3-icu", said)
            self.assertIn(names.visible(sys.executable), said)
            self.assertEqual(names.told_apart(["a", "a "]), ["a #1", "a  #2"])
        # An ICU that cannot be imported at all, as in a Python without PyICU.
        with mock.patch.dict(sys.modules, {"icu": None}), \
                mock.patch.object(names, "_icu", names._UNSET):
            self.assertIsNone(names.icu())
            self.assertTrue(names.icu_note())
            self.assertEqual(sorted(["b", "A"], key=names.sort_key), ["A", "b"])
        self.assertEqual(names.icu_note() == "", HAS_ICU)


class Order(unittest.TestCase):
    def expected(self, icu: bool):
        return ORDER_ICU if icu else ORDER_LETTERS

    def test_names_sort_by_the_rule_in_one_order_whatever_order_they_came_in(self):
        for rule, icu, held in rules():
            expected = self.expected(icu)
            with held(), self.subTest(rule=rule):
                for given in itertools.islice(itertools.permutations(expected), 0, 200, 37):
                    self.assertEqual(sorted(given, key=names.sort_key), expected)
                self.assertEqual(sorted(reversed(expected), key=names.sort_key), expected)

    def test_a_class_numbers_its_students_folders_in_that_order(self):
        for rule, icu, held in rules():
            # Names that no system takes for one (by case, or by how an é is typed).
            expected = [name for name in self.expected(icu)
                        if name not in ("Ada", "ADA", "Chloe\u0301")]
            with held(), self.subTest(rule=rule), tempfile.TemporaryDirectory() as work:
                folder = Path(work) / "class"
                for name in reversed(expected):
                    (folder / name / "average_demo").mkdir(parents=True)
                    (folder / name / "average_demo" / "main.cpp").write_text(
                        f"// {name}\n", encoding="utf-8")
                (folder / ".git").mkdir()
                students = handed_in.take_class(folder, PROGRAMS, Path(work) / "copies", [])
                self.assertEqual([name for name, _ in students], expected)
                for number, name in enumerate(expected, 1):
                    copied = Path(work) / "copies" / str(number) / "average_demo" / "main.cpp"
                    self.assertEqual(copied.read_text(encoding="utf-8"), f"// {name}\n")


class Shown(unittest.TestCase):
    def test_look_alike_students_are_told_apart_in_the_table_and_on_the_page(self):
        # One passes and one fails: rows that looked the same would mislead.
        pair = ["Alice Smith", "\u0410lice Smith"]
        whole = model.Class([
            model.Check(pair[0], [program(name, Kind.PASSED) for name in PROGRAMS],
                        PROGRAMS, number=1),
            model.Check(pair[1], [program(name, Kind.FAILED) for name in PROGRAMS],
                        PROGRAMS, number=2)])
        for rule, icu, held in rules():
            with held(), self.subTest(rule=rule), tempfile.TemporaryDirectory() as out:
                with contextlib.redirect_stdout(io.StringIO()) as said:
                    classroom.print_table(whole, Path(out), [])
                shown = [f"{name} #{number}" for number, name in enumerate(pair, 1)] if icu \
                    else pair
                table = [line for line in said.getvalue().splitlines()
                         if line.startswith(tuple(pair))]
                # In the table, a mark ends the name's column.
                self.assertEqual([" ".join(line[:classroom.NAME_COLUMNS].split())
                                  for line in table], shown)
                self.assertEqual([line[classroom.NAME_COLUMNS + 1:].split()[0] for line in table],
                                 ["pass", "fail"])
                page = Cells()
                page.feed(exports.page(whole))
                self.assertEqual([row[0] for row in page.rows], shown)


if __name__ == "__main__":
    unittest.main()
