"""What a student hands in is data, read once into a copy: names are shown
with their control characters and noncharacters made visible, programs are
found only where they are laid out right, a program is its main.cpp and
the sources and headers beside it and below it, and a link, a file that is
not a regular one, one past the caps, or one that changes while it is
copied is refused with a sentence, also when it is swapped in after the
folder was listed. The command line says each mistake in one sentence and
exits 2."""
import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import cli, handed_in, names, project

PROGRAMS = project.programs()
CHECK = project.ROOT / "check.py"
LIMITS = project.LIMITS


class Names(unittest.TestCase):
    def test_control_characters_and_bytes_that_are_not_utf8_are_shown_as_escapes(self):
        name = os.fsdecode(b"a\x1b]52;c;aGk=\x07b\nc\\d\xff")
        self.assertEqual(names.visible(name), "a\\x1b]52;c;aGk=\\x07b\\x0ac\\\\d\\xff")

    def test_noncharacters_that_xml_cannot_hold_are_shown_as_escapes(self):
        self.assertEqual(names.visible("a\ufffeb\uffff\U0001fffe\ufdd0"),
                         "a\\ufffeb\\uffff\\U0001fffe\\ufdd0")
        self.assertEqual(names.printable("x\ty\n\uffff"), "x\ty\n\\uffff")

    def test_letters_beyond_ascii_are_kept(self):
        self.assertEqual(names.visible("Chloé 王小明 \U0001f600"), "Chloé 王小明 \U0001f600")

    def test_a_wide_letter_takes_two_columns_and_a_long_name_is_cut(self):
        self.assertEqual(names.columns("王小明"), 6)
        self.assertEqual(names.fit("王小明ab", 5), "王小…")
        self.assertEqual(names.fit("Ada", 5), "Ada  ")

    def test_no_csv_field_is_taken_for_a_formula(self):
        for name in ("=1+1", "+1", "-Frank", "@SUM(A1)", "'=1+1", "'Ada"):
            self.assertEqual(names.csv_field(name), "'" + name)
        self.assertEqual(names.csv_field("Ada"), "Ada")

    def test_markup_is_escaped(self):
        self.assertEqual(names.markup('<b a="1">&\x07'), "&lt;b a=&quot;1&quot;&gt;&amp;\\x07")


class HandedIn(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.copies = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(shutil.rmtree, self.copies)
        self.taken = 0

    def program(self, name, folder=None):
        place = (folder or self.folder) / name
        place.mkdir(parents=True)
        (place / "main.cpp").write_text("int main() {}\n")
        return place

    def take(self, folder=None):
        self.taken += 1
        return handed_in.take(folder or self.folder, PROGRAMS, self.copies / str(self.taken),
                              "mine")

    def refused(self, name, **changes):
        """Why the program name is refused, with LIMITS changed as given."""
        with mock.patch.dict(LIMITS, changes):
            found = self.take()
        self.assertEqual(found.programs[name].files, {})
        return found.programs[name].refused

    def test_a_program_is_its_main_cpp_with_the_sources_and_headers_beside_and_below_it(self):
        place = self.program("average_demo")
        (place / "average.h").write_text("// a header\n")
        (place / "lib" / "deeper").mkdir(parents=True)
        (place / "lib" / "deeper" / "sum.hpp").write_text("// below\n")
        (place / "a.out").write_bytes(b"\x7fELF" + b"\0" * (2 * LIMITS["handed_in_file_bytes"]))
        (place / ".main.cpp.swp").write_text("")
        (place / ".git").mkdir()
        (place / ".git" / "HEAD.h").write_text("")
        (place / "zz").mkdir()
        found = self.take()
        given = found.programs["average_demo"]
        self.assertEqual(sorted(given.files), ["average.h", "lib/deeper/sum.hpp", "main.cpp"])
        # Every entry of the copy is listed, by its kind, an empty folder too.
        self.assertEqual(sorted(given.folders), ["lib", "lib/deeper", "zz"])
        self.assertEqual({path.relative_to(given.folder).as_posix(): path.is_dir()
                          for path in given.folder.rglob("*")},
                         {**{name: False for name in given.files},
                          **{name: True for name in given.folders}})
        self.assertEqual((given.folder / "lib" / "deeper" / "sum.hpp").read_text(), "// below\n")
        self.assertNotIn("average_demo", found.not_found)
        self.assertEqual(oct(given.folder.stat().st_mode & 0o777), "0o700")
        self.assertEqual(oct((given.folder / "main.cpp").stat().st_mode & 0o777), "0o600")

    def test_the_copy_is_what_is_checked_whatever_changes_in_the_folder_after(self):
        place = self.program("average_demo")
        given = self.take().programs["average_demo"]
        (place / "main.cpp").write_text("changed\n")
        shutil.rmtree(place)
        self.assertEqual((given.folder / "main.cpp").read_text(), "int main() {}\n")

    def test_a_file_name_that_holds_code_is_only_a_name(self):
        place = self.program("average_demo")
        odd = ("x]==])\nstring(ASCII 47 s)\nexecute_process(COMMAND touch ${s}tmp${s}marker)\n"
               "set(y [==[$(touch x); `id`; __import__('os').system('id').h")
        (place / odd).write_text("// odd\n")
        self.assertIn(odd, self.take().programs["average_demo"].files)

    def test_each_entry_that_cannot_be_a_source_refuses_its_program_with_a_sentence(self):
        outside = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, outside)
        self.program("average_demo", outside)
        os.symlink(outside / "average_demo", self.folder / "average_demo")
        place = self.folder / "employee_demo"
        place.mkdir()
        os.symlink("/dev/zero", place / "main.cpp")
        os.mkfifo(self.program("customer_demo") / "pipe.h")
        os.symlink("loop.h", self.program("static_data_demo") / "loop.h")
        place = self.program("local_class_demo")
        (place / "lib").mkdir()
        os.symlink(self.folder / "customer_demo" / "main.cpp", place / "lib" / "shared.h")
        place = self.folder / "object_assign_demo"
        place.mkdir()
        (place / "main.cpp").mkdir()
        found = self.take()
        for name, says in (
                ("average_demo", "average_demo/ is a link, which the check does not follow, so "
                                 "average_demo is not checked"),
                ("employee_demo", "employee_demo/main.cpp is a link, which the check does not "
                                  "follow, so employee_demo is not checked"),
                ("customer_demo", "customer_demo/pipe.h is a FIFO, not a regular file, so "
                                  "customer_demo is not checked"),
                ("static_data_demo", "static_data_demo/loop.h is a link"),
                ("local_class_demo", "local_class_demo/lib/shared.h is a link"),
                ("object_assign_demo", "object_assign_demo/main.cpp is a folder, not a file")):
            self.assertEqual(found.programs[name].files, {}, name)
            self.assertTrue(found.programs[name].refused.startswith(says),
                            found.programs[name].refused)

    def test_a_folder_too_deep_to_be_copied_is_said_so(self):
        place = self.program("average_demo")
        deep = place.joinpath(*["level"] * (LIMITS["handed_in_depth"] + 1))
        deep.mkdir(parents=True)
        (deep / "deep.h").write_text("// too deep\n")
        found = self.take()
        self.assertEqual(sorted(found.programs["average_demo"].files), ["main.cpp"])
        shown = "/".join(["average_demo"] + ["level"] * (LIMITS["handed_in_depth"] + 1)) + "/"
        self.assertIn(f"{shown} lies deeper than the check copies (subfolders "
                      f"{LIMITS['handed_in_depth']} levels down): what it holds is not part of "
                      "average_demo", found.hints)

    def test_a_link_that_is_no_source_is_not_followed_and_said_so(self):
        place = self.program("average_demo")
        os.symlink("/etc", place / "build")
        found = self.take()
        self.assertEqual(sorted(found.programs["average_demo"].files), ["main.cpp"])
        self.assertIn("average_demo/build is a link, which the check does not follow: what it "
                      "leads to is not part of average_demo", found.hints)

    def test_the_caps_on_a_file_and_on_a_program_hold_for_sparse_files_too(self):
        place = self.program("average_demo")
        with open(place / "big.h", "wb") as file:
            file.truncate(LIMITS["handed_in_file_bytes"] + 1)
        self.assertIn("average_demo/big.h is 1048577 bytes, larger than a source file can be",
                      self.refused("average_demo"))
        (place / "big.h").unlink()
        for number in range(4):
            with open(place / f"part{number}.h", "wb") as file:
                file.truncate(1000)
        self.assertIn("holds more than 4 sources and headers",
                      self.refused("average_demo", handed_in_files=4))
        self.assertIn("the sources and headers of average_demo/ are more than 3000 bytes",
                      self.refused("average_demo", handed_in_bytes=3000))
        self.assertIn("average_demo/ holds more than 3 entries",
                      self.refused("average_demo", handed_in_entries=3))

    def test_an_entry_swapped_after_the_listing_is_never_read(self):
        place = self.program("average_demo")
        header = place / "a.h"
        opening = handed_in._Folder.open_file

        def grow(path):
            with open(path, "a") as file:
                file.write("// and more\n")
        # Each change, made after the folder was listed: before the file is
        # opened, or while it is open.
        for before, change, says in (
                (True, lambda path: (path.unlink(), os.mkfifo(path)), "average_demo/a.h is a FIFO"),
                (True, lambda path: (path.unlink(), os.symlink("/etc/shadow", path)),
                 "average_demo/a.h is a link"),
                (True, lambda path: path.unlink(), "average_demo/a.h vanished while it was copied"),
                (False, grow, "average_demo/a.h changed while it was copied")):
            header.write_text("// a header\n")

            def swapped(folder, name, before=before, change=change):
                if name != "a.h":
                    return opening(folder, name)
                if before:
                    change(header)
                return opening(folder, name)
            reading = os.read

            def read_then_change(handle, size, before=before, change=change):
                chunk = reading(handle, size)
                if not before and chunk.startswith(b"// a header"):
                    change(header)
                return chunk
            with mock.patch.object(handed_in._Folder, "open_file", swapped), \
                    mock.patch.object(handed_in.os, "read", read_then_change):
                said = self.refused("average_demo")
            self.assertTrue(said.startswith(says), said)
            if header.exists() or header.is_symlink():
                header.unlink()

    def test_a_folder_that_cannot_be_read_is_refused_for_an_ordinary_user(self):
        place = self.program("average_demo")
        (place / "lib").mkdir()
        (place / "lib").chmod(0)
        self.addCleanup((place / "lib").chmod, 0o700)
        copy = Path(tempfile.mkdtemp(prefix="copy-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, copy, True)
        for path in (self.folder, place, copy):
            os.chmod(path, 0o777)
        # Root reads any folder: the copy is taken by a child that is an
        # ordinary user, where this test runs as root, and the runner it
        # has already loaded needs no path to the project.
        reading, writing = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reading)
            try:
                if os.geteuid() == 0:
                    os.setgroups([])
                    os.setgid(65534)
                    os.setuid(65534)
                said = handed_in.take(self.folder, PROGRAMS, copy / "1", "mine")
                os.write(writing, said.programs["average_demo"].refused.encode())
            finally:
                os._exit(0)
        os.close(writing)
        with os.fdopen(reading, "rb") as said:
            refused = said.read().decode()
        os.waitpid(child, 0)
        self.assertEqual(refused, "average_demo/lib/ cannot be read: permission denied, so "
                                  "average_demo is not checked")

    def test_what_is_laid_out_wrongly_is_named_with_what_the_check_looks_for(self):
        (self.folder / "Object_argument_demo").mkdir()
        (self.folder / "average_demo").mkdir()
        (self.folder / "average_demo" / "average.cpp").write_text("")
        self.program("customer_demo", self.folder / "mine")
        (self.folder / "main.cpp").write_text("")
        found = self.take()
        self.assertIn("average_demo/average.cpp is not checked: the check looks for "
                      "average_demo/main.cpp", found.hints)
        self.assertIn("Object_argument_demo/ looks like object_argument_demo, but is not "
                      "checked: name it object_argument_demo/", found.hints)
        self.assertTrue(any(hint.startswith("mine/customer_demo/main.cpp is one folder too deep")
                            for hint in found.hints))
        self.assertTrue(found.loose_main)
        self.assertEqual(found.programs, {})

    def test_a_program_laid_out_wrongly_in_place_of_one_not_found_fails_the_check(self):
        self.program("Average_demo")
        (self.folder / "employee_demo").mkdir()
        (self.folder / "employee_demo" / "employee.cpp").write_text("")
        self.program("customer_demo", self.folder / "mine")
        self.program("static_data_demo")
        found = self.take()
        self.assertEqual(found.misplaced, {
            "average_demo": "Average_demo/ looks like average_demo, but is not checked: name it "
                            "average_demo/",
            "employee_demo": "employee_demo/employee.cpp is not checked: the check looks for "
                             "employee_demo/main.cpp",
            "customer_demo": "mine/customer_demo/main.cpp is one folder too deep, and not "
                             "checked: the check looks for customer_demo/main.cpp directly in the "
                             "folder it is given"})
        self.assertEqual(sorted(found.blocking), sorted(found.misplaced.values()))
        self.assertEqual(list(found.programs), ["static_data_demo"])

    def test_a_copy_beside_a_program_found_or_a_folder_with_no_source_is_only_named(self):
        self.program("average_demo")
        self.program("Average_demo")
        self.program("customer_demo")
        self.program("customer_demo", self.folder / "old")
        (self.folder / "Employee_demo").mkdir()
        (self.folder / "Employee_demo" / "notes.txt").write_text("")
        found = self.take()
        self.assertEqual(found.blocking, [])
        self.assertEqual(len(found.hints), 3, found.hints)

    def test_a_student_swapped_for_a_link_to_a_classmate_after_the_listing_is_not_checked(self):
        self.program("average_demo", self.folder / "Ada")
        self.program("average_demo", self.folder / "Bo")
        listing = handed_in._Folder.entries

        def swapped(folder, limit):
            found = listing(folder, limit)
            if folder.shown == "the folder" and (self.folder / "Bo").is_dir() \
                    and not (self.folder / "Bo").is_symlink():
                shutil.rmtree(self.folder / "Bo")
                os.symlink(self.folder / "Ada", self.folder / "Bo")
            return found
        (self.folder / ".hidden").mkdir()
        (self.folder / ".DS_Store").write_text("")
        (self.folder / "__MACOSX" / "Ada").mkdir(parents=True)  # as a Mac's zip file holds it
        passed_over = []
        with mock.patch.object(handed_in._Folder, "entries", swapped):
            students = handed_in.take_class(self.folder, PROGRAMS, self.copies / "class",
                                            passed_over)
        self.assertEqual(sorted(passed_over), [".hidden", "__MACOSX"])
        self.assertEqual([name for name, _ in students], ["Ada", "Bo"])
        self.assertEqual(students[0][1].refused, "")
        self.assertTrue(students[1][1].refused.startswith("the folder is a link"),
                        students[1][1].refused)
        self.assertEqual(students[1][1].programs, {})


class CommandLine(unittest.TestCase):
    def run_check(self, *arguments, cwd=None):
        return subprocess.run([sys.executable, str(CHECK), *arguments], cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_each_mistake_is_one_sentence_and_exit_status_2(self):
        empty = tempfile.mkdtemp()
        a_file = Path(empty) / "notes.txt"
        a_file.write_text("")
        crowded = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, crowded)
        for number in range(LIMITS["class_students"] + 1):
            (crowded / str(number)).touch()
        for arguments, says in ((["/no/such/folder"], "There is no folder /no/such/folder."),
                                ([str(a_file)], "is a file; give the folder"),
                                ([empty], "holds none of the programs"),
                                (["--colour", empty], "Unrecognized arguments: --colour"),
                                (["--bogus"], "Unrecognized arguments: --bogus"),
                                (["--class", "--bogus"], "Unrecognized arguments: --bogus"),
                                (["--preset", "asan", empty], "asan is no check's preset"),
                                (["nosuch_demo", empty, empty], "nosuch_demo is none of the programs"),
                                (["--class", str(crowded)],
                                 f"holds more than {LIMITS['class_students']} entries, and a "
                                 f"class may have at most {LIMITS['class_students']} students, "
                                 "so the class is not checked."),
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
        # A class's results, with a folder of someone's own put in them.
        results = Path(tempfile.mkdtemp())
        (results / "class.json").write_text("{}")
        (results / "Documents").mkdir()
        (results / "Documents" / "thesis.txt").write_text("a year of work\n")
        for arguments, says in ((["--class", "--out", str(handed_in), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--out", str(handed_in), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--class", "--out", str(handed_in / "results"), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--out", str(handed_in / "average_demo" / "results"),
                                  str(handed_in)], "lies in the folder handed in"),
                                (["--only", "average_demo", "--out", str(handed_in / "results"),
                                  str(handed_in)], "lies in the folder handed in"),
                                # A program's name as a shell completes it.
                                (["--only", "average_demo/", "--out",
                                  str(handed_in / "results"), str(handed_in)],
                                 "lies in the folder handed in"),
                                (["--class", "--out", str(project.ROOT), str(handed_in)],
                                 "lies in this project"),
                                (["--out", str(project.ROOT.parent), str(handed_in)],
                                 "lies in this project"),
                                (["--class", "--out", str(other), str(handed_in)],
                                 "which is no result of a class"),
                                (["--class", "--out", str(results), str(handed_in)],
                                 "holds Documents, which is no result of a class"),
                                (["--out", str(other / "thesis.txt"), str(handed_in)],
                                 "is a file")):
            done = self.run_check(*arguments)
            self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
            self.assertIn(says, done.stderr)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertEqual(sorted(path.name for path in handed_in.rglob("*")),
                         ["average_demo", "main.cpp"])
        self.assertEqual((other / "thesis.txt").read_text(), "a year of work\n")
        self.assertEqual((results / "Documents" / "thesis.txt").read_text(), "a year of work\n")
        self.assertTrue((handed_in / "average_demo" / "main.cpp").exists())

    def test_words_that_name_no_program_write_nothing(self):
        where = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, where)
        (where / "given").mkdir()
        for arguments, says in ((["a", "b", "c"], "a is none of the programs, so nothing is "
                                 "checked: give one of local_class_demo, "),
                                (["averge_demo", "given", "out"],
                                 "(averge_demo is most like average_demo), or one folder"),
                                (["nosuch_demo", "given", "given"], "nosuch_demo is none"),
                                (["a", "b"], "Give one folder to check"),
                                (["a"], "There is no folder a."),
                                (["--only", "a", "given"], "a is none of the programs")):
            with self.subTest(arguments=arguments):
                done = self.run_check(*arguments, cwd=where)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(says, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertEqual(sorted(path.name for path in where.rglob("*")), ["given"])

    def test_the_exercise_form_leaves_a_results_json_that_says_what_to_change(self):
        given = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, given)
        (given / "main.cc").write_text("int main() {}\n")
        # The platform's runners may be given one folder for both, holding
        # a results.json from before.
        (given / "results.json").write_text('{"version": 2, "status": "pass", "tests": []}')
        done = self.run_check("average_demo", str(given) + "/", str(given) + "/")
        self.assertEqual(done.returncode, 0, done.stderr)
        results = json.loads((given / "results.json").read_text(encoding="utf-8"))
        self.assertEqual(results["status"], "error")
        self.assertEqual(results["message"], f"{given} holds no main.cpp: the check looks for "
                                             "main.cpp; main.cc is not checked.")
        self.assertEqual(sorted(path.name for path in given.iterdir()),
                         ["main.cc", "results.json"])
        # The platform reads it as its caller's files are read, though
        # everything else a check keeps is private.
        out = given / "made"
        subprocess.run([sys.executable, str(CHECK), "average_demo", str(given), str(out)],
                       stdin=subprocess.DEVNULL, capture_output=True,
                       preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(oct(out.stat().st_mode & 0o777), "0o755")
        self.assertEqual(oct((out / "results.json").stat().st_mode & 0o777), "0o644")
        # Nothing planted beside results.json is written through: a link to
        # someone's file, a FIFO and a folder under the names of its copy.
        victim = Path(tempfile.mkdtemp()) / "victim.txt"
        self.addCleanup(shutil.rmtree, victim.parent)
        victim.write_text("someone's own\n")
        victim.chmod(0o600)
        os.symlink(victim, given / "results.json.new")
        os.mkfifo(given / ".results.json.new")
        (given / "results.json.tmp").mkdir()
        done = self.run_check("average_demo", str(given), str(given))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(victim.read_text(), "someone's own\n")
        self.assertEqual(oct(victim.stat().st_mode & 0o777), "0o600")
        self.assertEqual(json.loads((given / "results.json").read_text())["status"], "error")
        # Once its program is known, a folder that is not there is said there.
        done = self.run_check("average_demo", str(given / "missing"), str(given))
        self.assertEqual(done.returncode, 2)
        results = json.loads((given / "results.json").read_text(encoding="utf-8"))
        self.assertEqual(results["status"], "error")
        self.assertEqual(results["message"], f"There is no folder {given / 'missing'}.")

    def test_a_folder_for_the_results_that_cannot_be_made_is_one_sentence(self):
        handed_in = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, handed_in)
        (handed_in / "average_demo").mkdir()
        (handed_in / "average_demo" / "main.cpp").write_text("int main() {}\n")
        for out in ("/proc/self/x", "/dev/null/x"):
            done = self.run_check("--out", out, str(handed_in))
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("cannot be made or written", done.stderr)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        # An ordinary user may not even look into /root.
        reachable = all(folder.stat().st_mode & 0o001 for folder in
                        [project.ROOT, *project.ROOT.parents, handed_in, *handed_in.parents])
        if os.geteuid() == 0 and reachable and Path("/usr/bin/python3").exists():
            os.chmod(handed_in, 0o755)
            for arguments in (["--out", "/root/x", str(handed_in)], ["/root/x"]):
                done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "/usr/bin/python3", str(CHECK),
                                       *arguments], cwd="/tmp", stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertRegex(done.stderr, r"^/root/x cannot be (made or written|read) "
                                              r"\(Permission denied\)")
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)

    def test_a_fault_of_the_runner_is_one_sentence_that_names_its_traceback(self):
        handed_in_folder = Path(tempfile.mkdtemp())
        out = Path(tempfile.mkdtemp()) / "out"
        self.addCleanup(shutil.rmtree, handed_in_folder)
        self.addCleanup(shutil.rmtree, out.parent)
        (handed_in_folder / "average_demo").mkdir()
        (handed_in_folder / "average_demo" / "main.cpp").write_text("int main() {}\n")
        said = io.StringIO()
        with mock.patch.object(handed_in, "take", side_effect=RuntimeError("a fault")), \
                contextlib.redirect_stderr(said), \
                mock.patch("signal.signal"):
            status = cli.main(["--out", str(out), str(handed_in_folder)])
        self.assertEqual(status, 1)
        lines = said.getvalue().strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("the runner itself failed (RuntimeError: a fault)", lines[0])
        self.assertIn(f"its traceback is in {out / 'fault.txt'}", lines[0])
        self.assertIn("RuntimeError: a fault", (out / "fault.txt").read_text())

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
