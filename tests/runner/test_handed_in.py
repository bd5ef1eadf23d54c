"""What a student hands in is data: names are shown with their control
characters made visible and escaped for each format, programs are found
only where they are laid out right, and a link or a file that is not a
regular one is refused with a sentence. The command line says each mistake
in one sentence and exits 2."""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from runner import finding, names, project

PROGRAMS = project.programs()
CHECK = project.ROOT / "check.py"


class Names(unittest.TestCase):
    def test_control_characters_and_bytes_that_are_not_utf8_are_shown_as_escapes(self):
        name = os.fsdecode(b"a\x1b]52;c;aGk=\x07b\nc\\d\xff")
        self.assertEqual(names.visible(name), "a\\x1b]52;c;aGk=\\x07b\\x0ac\\\\d\\xff")

    def test_letters_beyond_ascii_are_kept(self):
        self.assertEqual(names.visible("Chloé 王小明"), "Chloé 王小明")

    def test_a_wide_letter_takes_two_columns_and_a_long_name_is_cut(self):
        self.assertEqual(names.columns("王小明"), 6)
        self.assertEqual(names.fit("王小明ab", 5), "王小…")
        self.assertEqual(names.fit("Ada", 5), "Ada  ")

    def test_no_csv_field_is_taken_for_a_formula(self):
        for name in ("=1+1", "+1", "-Frank", "@SUM(A1)"):
            self.assertEqual(names.csv_field(name), "'" + name)
        self.assertEqual(names.csv_field("Ada"), "Ada")

    def test_markup_is_escaped(self):
        self.assertEqual(names.markup('<b a="1">&\x07'), "&lt;b a=&quot;1&quot;&gt;&amp;\\x07")


class Finding(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def program(self, name, folder=None):
        place = (folder or self.folder) / name
        place.mkdir(parents=True)
        (place / "main.cpp").write_text("int main() {}\n")
        return place

    def test_a_program_is_its_folder_with_every_regular_file_in_it(self):
        place = self.program("average_demo")
        (place / "average.h").write_text("// a header\n")
        found = finding.find(self.folder, PROGRAMS)
        self.assertEqual(sorted(found.sources["average_demo"]), ["average.h", "main.cpp"])
        self.assertNotIn("average_demo", found.not_found)

    def test_a_file_name_that_holds_code_is_only_a_name(self):
        place = self.program("average_demo")
        odd = ("x]==])\nstring(ASCII 47 s)\nexecute_process(COMMAND touch ${s}tmp${s}marker)\n"
               "set(y [==[$(touch x); `id`; __import__('os').system('id').h")
        (place / odd).write_text("// odd\n")
        found = finding.find(self.folder, PROGRAMS)
        self.assertIn(odd, found.sources["average_demo"])

    def test_links_that_lead_outside_and_files_that_are_not_regular_are_refused(self):
        outside = Path(tempfile.mkdtemp())
        self.program("average_demo", outside)
        os.symlink(outside / "average_demo", self.folder / "average_demo")
        place = self.folder / "employee_demo"
        place.mkdir()
        os.symlink("/dev/zero", place / "main.cpp")
        place = self.program("customer_demo")
        os.mkfifo(place / "pipe.h")
        place = self.folder / "static_data_demo"
        place.mkdir()
        os.symlink(outside / "average_demo" / "main.cpp", place / "main.cpp")
        found = finding.find(self.folder, PROGRAMS)
        self.assertEqual(found.sources, {})
        self.assertIn("average_demo/ is a link that leads outside", found.refused["average_demo"])
        self.assertIn("employee_demo/main.cpp is a link that leads outside",
                      found.refused["employee_demo"])
        self.assertIn("customer_demo/pipe.h is not a regular file", found.refused["customer_demo"])
        self.assertIn("static_data_demo/main.cpp is a link", found.refused["static_data_demo"])

    def test_a_link_inside_the_folder_handed_in_is_followed(self):
        place = self.program("average_demo")
        (place / "shared.h").write_text("// shared\n")
        other = self.folder / "customer_demo"
        other.mkdir()
        os.symlink(place / "main.cpp", other / "main.cpp")
        found = finding.find(self.folder, PROGRAMS)
        self.assertIn("customer_demo", found.sources)

    def test_what_is_laid_out_wrongly_is_named_with_what_the_check_looks_for(self):
        (self.folder / "Object_argument_demo").mkdir()
        (self.folder / "average_demo").mkdir()
        (self.folder / "average_demo" / "average.cpp").write_text("")
        self.program("customer_demo", self.folder / "mine")
        hints = finding.find(self.folder, PROGRAMS).hints
        self.assertIn("average_demo/average.cpp is not checked: the check looks for "
                      "average_demo/main.cpp", hints)
        self.assertIn("Object_argument_demo/ looks like object_argument_demo, but is not "
                      "checked: name it object_argument_demo/", hints)
        self.assertTrue(any(hint.startswith("mine/customer_demo/main.cpp is one folder too deep")
                            for hint in hints))


class CommandLine(unittest.TestCase):
    def run_check(self, *arguments, cwd=None):
        return subprocess.run([sys.executable, str(CHECK), *arguments], cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_each_mistake_is_one_sentence_and_exit_status_2(self):
        empty = tempfile.mkdtemp()
        a_file = Path(empty) / "notes.txt"
        a_file.write_text("")
        for arguments, says in ((["/no/such/folder"], "There is no folder /no/such/folder."),
                                ([str(a_file)], "is a file; give the folder"),
                                ([empty], "holds none of the programs"),
                                (["--colour", empty], "Unrecognized arguments: --colour"),
                                (["--preset", "asan", empty], "asan is no check's preset"),
                                (["nosuch_demo", empty, empty], "nosuch_demo is none of the programs"),
                                ([], "The following arguments are required")):
            done = self.run_check(*arguments)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertEqual(done.stdout, "")
            self.assertIn(says, done.stderr)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)

    def test_no_folder_for_the_results_replaces_what_is_not_results(self):
        handed_in = Path(tempfile.mkdtemp())
        (handed_in / "average_demo").mkdir()
        (handed_in / "average_demo" / "main.cpp").write_text("int main() {}\n")
        other = Path(tempfile.mkdtemp())
        (other / "thesis.txt").write_text("a year of work\n")
        for arguments, says in ((["--class", "--out", str(handed_in), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--out", str(handed_in), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--class", "--out", str(handed_in / "results"), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--class", "--out", str(project.ROOT), str(handed_in)],
                                 "lies in this project"),
                                (["--out", str(project.ROOT.parent), str(handed_in)],
                                 "lies in this project"),
                                (["--class", "--out", str(other), str(handed_in)],
                                 "holds files that are no results of the check"),
                                (["--out", str(other / "thesis.txt"), str(handed_in)],
                                 "is a file")):
            done = self.run_check(*arguments)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn(says, done.stderr)
        self.assertEqual((other / "thesis.txt").read_text(), "a year of work\n")
        self.assertTrue((handed_in / "average_demo" / "main.cpp").exists())

    def test_a_relative_folder_is_taken_from_where_the_command_is_run(self):
        empty = tempfile.mkdtemp()
        done = self.run_check(".", cwd=empty)
        self.assertEqual(done.returncode, 2)
        self.assertIn(". holds none of the programs", done.stderr)


class Tree(unittest.TestCase):
    def test_the_project_s_own_tests_pass_nothing_unseen(self):
        self.assertEqual(project.tree_problems(), [])

    def test_a_stray_file_under_tests_is_named(self):
        root = Path(tempfile.mkdtemp())
        (root / "tests").mkdir()
        (root / "tests" / "programs.txt").write_text("average_demo\n")
        cases = root / "tests" / "average_demo"
        cases.mkdir()
        (cases / "cases.txt").write_text("sample: three values\nlost: a case with no file\n")
        (cases / "sample.in").write_text("1 2 3\n")
        (cases / "sample.in~").write_text("")
        (cases / "extra.out").write_text("")
        problems = "\n".join(project.tree_problems(root))
        for says in ("tests/average_demo/sample.in has no tests/average_demo/sample.out",
                     "sample.in~: not a case file",
                     "cases.txt says nothing of extra",
                     "names cases that do not exist: lost"):
            self.assertIn(says, problems)


if __name__ == "__main__":
    unittest.main()
