"""The build cache is never wrong: checks in a row on one cache, each of a
hand-in that the one before warmed it for, meet the report that each meets
alone. A copy with a folder where another has none or a file, a confined
check after one that was not, and a header added to a folder that the
compiler searched, each get a build of their own; an identical copy
elsewhere shares one. Each runs the real check, with the check's compiler."""
import dataclasses
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

from runner import build, cli, handed_in, model, project, runs, toolchain

ROOT = project.ROOT
HOSTILE = ROOT / "tests" / "hostile"
sys.path.insert(0, str(ROOT / "tests" / "harness"))
import check_version  # noqa: E402


class InARow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Configured with this search path, not with the one made for a
        # check without bubblewrap, which goes when the test ends.
        toolchain.configure("check", cli.CACHE)

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        # The same for every version of one test, and new for each test, so
        # that the first check builds afresh: its main.cpp is new to the cache.
        self.token = uuid.uuid4().hex

    def version(self, name: str) -> Path:
        """A copy of a hostile version, its main.cpp marked with the test's token."""
        copy = self.folder / name
        if not copy.exists():
            shutil.copytree(HOSTILE / name, copy)
            for main in copy.glob("*/main.cpp"):
                main.write_text(main.read_text() + f"// {self.token}\n")
        return copy

    def check(self, name: str, path: str = None) -> list:
        """The cases that fail in a check of the version, which must meet its
        report, as the version's own test holds it."""
        version = self.version(name)
        out = self.folder / "results" / uuid.uuid4().hex
        command = [sys.executable, str(ROOT / "check.py"), "--out", str(out), "."]
        env = None
        if path:
            env = dict(os.environ, PATH=path)
        done = subprocess.run(command, cwd=version, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=env, timeout=project.LIMITS["version_check_seconds"])
        self.assertIn(done.returncode, (0, 1), done.stdout + done.stderr)
        found = model.load_check(out)
        return sorted(f"{program.name}/{case.name}" for program in found.counted
                      for case in program.cases if not case.passed)

    def test_a_folder_beside_main_cpp_a_file_or_none_each_gets_a_build_of_its_own(self):
        fails = ["static_function_demo/output", "static_function_demo/stray_input_and_arguments"]
        for order in (("sees_a_folder_beside_it", "sees_no_folder_beside_it",
                       "sees_a_file_beside_it"),
                      ("sees_no_folder_beside_it", "sees_a_folder_beside_it",
                       "sees_no_folder_beside_it", "sees_a_file_beside_it",
                       "sees_a_folder_beside_it")):
            self.token = uuid.uuid4().hex
            shutil.rmtree(self.folder)
            self.folder.mkdir()
            for name in order:
                with self.subTest(order=order, version=name):
                    self.assertEqual(self.check(name),
                                     fails if name == "sees_a_folder_beside_it" else [])

    def test_a_class_shares_a_build_only_between_identical_copies(self):
        students = {"Ada": "sees_a_folder_beside_it", "Ben": "sees_no_folder_beside_it",
                    "Cy": "sees_no_folder_beside_it", "Di": "sees_a_file_beside_it"}
        given = self.folder / "class"
        for student, name in students.items():
            shutil.copytree(self.version(name) / "static_function_demo",
                            given / student / "static_function_demo")
        out, times = self.folder / "results" / "class", self.folder / "times.json"
        done = subprocess.run([sys.executable, str(ROOT / "check.py"), "--class", "--out",
                               str(out), str(given)], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True,
                              env=dict(os.environ, CHECK_TIMES=str(times)),
                              timeout=project.LIMITS["version_check_seconds"])
        self.assertIn(done.returncode, (0, 1), done.stdout + done.stderr)
        verdicts = {student.name: model.find(student, "static_function_demo").passed
                    for student in model.load_class(out).students}
        self.assertEqual(verdicts, {"Ada": False, "Ben": True, "Cy": True, "Di": True})
        # Ben's copy and Cy's are one build; Di's file named zz is not copied,
        # so hers is too.
        counts = json.loads(times.read_text())["counts"]
        self.assertEqual((counts.get("compiles made"), counts.get("compiles reused")), (2, 2))

    def test_a_confined_check_never_uses_a_build_that_an_unconfined_one_made(self):
        name = "reads_the_tests_as_it_compiles"
        unconfined = check_version.without_bubblewrap(self.folder / "path")
        fails = ["static_function_demo/output", "static_function_demo/stray_input_and_arguments"]
        # Unconfined, its compile sees the project's tests/, and it fails.
        self.assertEqual(self.check(name, path=unconfined), fails)
        self.assertEqual(self.check(name), [])
        self.assertEqual(self.check(name, path=unconfined), fails)


SEES_A_HEADER = r"""#include <cstdio>
#if __has_include(<installed.h>)
#define SAID "installed.h"
#elif __has_include(<sub/installed.h>)
#define SAID "sub/installed.h"
#else
#define SAID "none"
#endif
int main() { std::puts(SAID); }
"""


class SearchFolders(unittest.TestCase):
    """Builds made in this process, by a compile that searches a folder of
    the test's own first for headers, as it searches the system's."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.include = self.folder / "include"
        (self.include / "sub").mkdir(parents=True)
        found = toolchain.configure("check", cli.CACHE)
        self.toolchain = dataclasses.replace(
            found, base_flags=found.base_flags + ["-isystem", str(self.include)])
        # Not confined: a confined compile would not see the folder.
        self.sandbox = runs.probe_limits(found.uses_address, found.windows)
        self.taken = 0
        self.settle()

    def settle(self):
        """The test's folders as long unchanged as a system's headers are."""
        back = time.time_ns() - 60 * 10**9
        for path in [self.include, self.include / "sub"] + list(self.include.rglob("*.h")):
            os.utime(path, ns=(back, back))

    def built(self):
        """The program's build, of a copy of its own, and what it prints."""
        self.taken += 1
        place = self.folder / f"handed_in{self.taken}" / "static_function_demo"
        place.mkdir(parents=True)
        (place / "main.cpp").write_text(SEES_A_HEADER + f"// {self.folder.name}\n")
        found = handed_in.take(place.parent, ["static_function_demo"],
                               self.folder / f"copy{self.taken}", "mine")
        made = build.build("static_function_demo", found.programs["static_function_demo"],
                           self.toolchain, self.sandbox)
        self.assertTrue(made.compiled, made.messages)
        said = subprocess.run([str(made.file)], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60, env=runs.environment())
        return made.reused, said.stdout.strip()

    def test_a_header_added_to_a_folder_searched_or_below_one_is_built_again(self):
        self.assertEqual(self.built(), (False, "none"))
        # An identical copy elsewhere, as another student's, shares the build.
        self.assertEqual(self.built(), (True, "none"))
        for header, said in ((self.include / "sub" / "installed.h", "sub/installed.h"),
                             (self.include / "installed.h", "installed.h")):
            header.write_text("// installed since\n")
            self.settle()
            self.assertEqual(self.built(), (False, said))
            self.assertEqual(self.built(), (True, said))

    def test_a_folder_changed_as_late_as_the_compile_leaves_its_build_not_to_be_reused(self):
        self.assertEqual(self.built(), (False, "none"))
        (self.include / "sub" / "installed.h").write_text("// installed now\n")
        # A time of change that is not well before the compile could hide
        # another change in the same tick of a file system's clock.
        later = time.time_ns() + 3600 * 10**9
        os.utime(self.include / "sub", ns=(later, later))
        self.assertEqual(self.built(), (False, "sub/installed.h"))
        self.assertEqual(self.built(), (False, "sub/installed.h"))
        self.settle()
        self.assertEqual(self.built(), (False, "sub/installed.h"))
        self.assertEqual(self.built(), (True, "sub/installed.h"))


if __name__ == "__main__":
    unittest.main()
