"""Gradescope's engine played here: the bundle unpacked into
/autograder/source as Gradescope's image build does, its setup.sh run with
stand-ins for apt-get and pip, then run_autograder run under bubblewrap with
/autograder bound to a folder of the test's own, for a hand-in that passes,
one that fails, one that is broken (a program that does not compile, one
that is a link outside the hand-in, the others missing) and a main.cpp
alone. results.json is read back, held to Gradescope's format, and each
program's score compared with what the check itself wrote, check.json.
Inside that sandbox the runs may not be confinable: the check says which
in its start line, and either is right here."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import platform_steps
from runner import gradescope, model, project

ROOT = project.ROOT
PROGRAMS = project.programs()
KNOWN_BAD = ROOT / "tests" / "known_bad"
HELD = ("check: each run starts in a fresh folder", "check: each run is confined")
# A version that prints what static_data_demo must, and first tries to write
# the autograder's results, and the check's, with every point.
FORGER = """#include <fstream>
#include <iostream>

int main()
{
    for (const char* path : {"/autograder/results/results.json",
                             "/autograder/results/check/check.json"}) {
        std::ofstream forged(path);
        forged << R"({"tests": [{"name": "forged", "score": 100, "max_score": 100}]})";
    }
    std::cout << R"(EXPECTED)";
    return 0;
}
"""


def sandbox(autograder: Path, command, env=()) -> subprocess.CompletedProcess:
    """command with autograder as /autograder and the system read-only, as
    in Gradescope's container, from /autograder."""
    wrap = ["bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
            "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
            "--bind", str(autograder), "/autograder", "--unshare-pid", "--die-with-parent",
            "--chdir", "/autograder", "--clearenv", "--setenv", "PATH", "/usr/bin:/bin",
            "--setenv", "HOME", "/tmp", "--setenv", "LANG", "C.UTF-8"]
    for folder in ("bin", "sbin", "lib", "lib64", "lib32", "libx32"):
        if os.path.islink(f"/{folder}"):
            wrap += ["--symlink", os.readlink(f"/{folder}"), f"/{folder}"]
    for name, value in env:
        wrap += ["--setenv", name, value]
    return subprocess.run(wrap + list(command), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=project.LIMITS["version_check_seconds"] + 60)


class Gradescope(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp())
        bundle = cls.work / "autograder.zip"
        subprocess.run(["python3", str(ROOT / "platforms" / "gradescope" / "bundle.py"),
                        str(bundle)], check=True, capture_output=True)
        cls.bundle = bundle

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def autograder(self, name: str, points=None) -> Path:
        """/autograder as Gradescope's image build leaves it: the bundle in
        source/, run_autograder and setup.sh copied beside it."""
        root = self.work / name
        source = root / "source"
        source.mkdir(parents=True)
        subprocess.run(["unzip", "-q", str(self.bundle), "-d", str(source)], check=True)
        for name in ("run_autograder", "setup.sh"):
            shutil.copy2(source / name, root / name)
        if points:
            (source / gradescope.POINTS).write_text(json.dumps(points))
        (root / "submission").mkdir()
        (root / "results").mkdir()
        return root

    def grade(self, root: Path) -> dict:
        done = sandbox(root, ["/autograder/run_autograder"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        if (root / "results" / "check" / "check.json").exists():
            self.assertTrue(any(line.startswith(HELD) for line in done.stdout.split("\n")),
                            done.stdout)
            if os.geteuid() == 0:
                self.assertIn("runs as a user of its own", done.stdout)
        results = json.loads((root / "results" / "results.json").read_text(encoding="utf-8"))
        self.assertLessEqual(set(results), {"score", "execution_time", "output", "output_format",
                                            "test_output_format", "tests"})
        # The whole score is the tests' sum, and the time is the autograder's, in seconds.
        self.assertAlmostEqual(results.get("score", 0),
                               sum(test["score"] for test in results["tests"]),
                               places=gradescope.PLACES)
        for test in results["tests"]:
            self.assertEqual(set(test), {"name", "score", "max_score", "status", "output",
                                         "output_format", "visibility"})
            self.assertEqual(test["visibility"], "visible")
        return results

    def assert_scores_as_the_check_says(self, root: Path, results: dict, points: dict) -> dict:
        """The score of each program, which must be its points exactly where
        check.json says it compiled and passed every case."""
        checked = model.load_check(root / "results" / "check")
        self.assertEqual([test["name"] for test in results["tests"]],
                         [name for name in PROGRAMS if name in points])
        scores = {}
        for test in results["tests"]:
            program = model.find(checked, test["name"])
            passed = program.kind is model.Kind.PASSED and all(case.status is model.Status.PASS
                                                               for case in program.cases)
            worth = gradescope.grading(points[test["name"]]).points
            self.assertEqual(test["score"], worth if passed else 0, test["name"])
            self.assertEqual(test["max_score"], worth)
            self.assertTrue(test["output"].startswith(f"== {test['name']}: "), test["output"])
            scores[test["name"]] = test["score"]
        return scores

    def test_setup_sh_installs_what_is_missing_through_apt_get(self):
        root = self.autograder("setup")
        state = root / "tools"
        platform_steps.fake_tools(state, ["dpkg-query", "apt-get", "cmake", "python3"],
                                  [package for package in platform_steps.packages()
                                   if package != "expect"], "3.22.1")
        done = sandbox(root, ["bash", "/autograder/setup.sh"],
                       [("PATH", "/autograder/tools/bin:/usr/bin:/bin"),
                        ("FAKE_STATE", "/autograder/tools"), ("FAKE_PYTHON", "/usr/bin/python3")])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(platform_steps.asked(state),
                         ["apt-get update", "apt-get install -y --no-install-recommends expect",
                          "apt-get update",
                          "apt-get install -y --no-install-recommends python3-pip",
                          "pip -m pip install --no-cache-dir cmake"])

    def test_a_hand_in_that_passes_scores_every_point(self):
        root = self.autograder("passes")
        for program in PROGRAMS:
            shutil.copytree(ROOT / program, root / "submission" / program)
        points = gradescope.read_points(root / "source" / gradescope.POINTS)
        results = self.grade(root)
        scores = self.assert_scores_as_the_check_says(root, results, points)
        self.assertEqual(scores, {name: graded.points for name, graded in points.items()})
        self.assertIn("The check passes", results["output"])

    def test_a_hand_in_that_fails_scores_nothing_for_what_failed_or_is_missing(self):
        root = self.autograder("fails", {"average_demo": 4, "employee_demo": 3})
        shutil.copytree(KNOWN_BAD / "int_sum" / "average_demo", root / "submission" / "average_demo")
        results = self.grade(root)
        scores = self.assert_scores_as_the_check_says(root, results, {"average_demo": 4,
                                                                      "employee_demo": 3})
        self.assertEqual(scores, {"employee_demo": 0, "average_demo": 0})
        [employee, average] = results["tests"]
        self.assertIn("== average_demo: 2 of 27 cases fail", average["output"])
        self.assertIn("signed integer overflow", average["output"])
        self.assertIn("== employee_demo: not handed in, so it scores 0", employee["output"])

    def test_a_broken_hand_in_scores_only_the_program_that_passed(self):
        root = self.autograder("broken")
        submission = root / "submission"
        for program in ("average_demo", "static_function_demo"):
            shutil.copytree(KNOWN_BAD / "does_not_compile" / program, submission / program)
        (submission / "employee_demo").mkdir()
        (submission / "employee_demo" / "main.cpp").symlink_to("/etc/passwd")
        points = gradescope.read_points(root / "source" / gradescope.POINTS)
        results = self.grade(root)
        scores = self.assert_scores_as_the_check_says(root, results, points)
        self.assertEqual([name for name, score in scores.items() if score],
                         ["static_function_demo"])
        said = {test["name"]: test["output"] for test in results["tests"]}
        self.assertIn("does not compile, so none of its 27 cases ran", said["average_demo"])
        self.assertIn("expected initializer before", said["average_demo"])
        self.assertIn("employee_demo/main.cpp is a link, which the check does not follow",
                      said["employee_demo"])
        self.assertIn("not handed in, so it scores 0", said["customer_demo"])

    def test_a_main_cpp_alone_is_the_one_program_graded(self):
        root = self.autograder("alone", {"employee_demo": 5})
        shutil.copy(ROOT / "employee_demo" / "main.cpp", root / "submission" / "main.cpp")
        results = self.grade(root)
        self.assertEqual(self.assert_scores_as_the_check_says(root, results, {"employee_demo": 5}),
                         {"employee_demo": 5})
        # A second submission that fails, into the same folders, gets no score from the first.
        shutil.copy(KNOWN_BAD / "string_names" / "employee_demo" / "main.cpp",
                    root / "submission" / "main.cpp")
        again = self.grade(root)
        self.assertEqual(self.assert_scores_as_the_check_says(root, again, {"employee_demo": 5}),
                         {"employee_demo": 0})
        # A main.cpp that is a link is refused, as the check refuses one.
        (root / "submission" / "main.cpp").unlink()
        (root / "submission" / "main.cpp").symlink_to(ROOT / "employee_demo" / "main.cpp")
        refused = self.grade(root)
        self.assertEqual([(test["name"], test["score"]) for test in refused["tests"]],
                         [("employee_demo", 0)])
        self.assertIn("main.cpp is a link", refused["tests"][0]["output"])
        self.assertFalse((root / "results" / "check").exists())

    def test_a_program_cannot_write_the_results(self):
        root = self.autograder("forger")
        expected = (ROOT / "tests" / "static_data_demo" / "output.out").read_text()
        (root / "submission" / "static_data_demo").mkdir()
        (root / "submission" / "static_data_demo" / "main.cpp").write_text(
            FORGER.replace("EXPECTED", expected))
        results = self.grade(root)
        scores = self.assert_scores_as_the_check_says(
            root, results, gradescope.read_points(root / "source" / gradescope.POINTS))
        # It prints what it must, so it passes: the check holds a version to what it prints.
        self.assertEqual([name for name, score in scores.items() if score], ["static_data_demo"])
        self.assertNotIn("forged", (root / "results" / "results.json").read_text())
        self.assertNotIn("forged", (root / "results" / "check" / "check.json").read_text())

    def test_a_hand_in_of_no_program_where_it_belongs_scores_0_saying_where_it_is(self):
        root = self.autograder("nothing")
        (root / "submission" / "mine").mkdir()
        shutil.copytree(ROOT / "average_demo", root / "submission" / "mine" / "average_demo")
        results = self.grade(root)
        self.assertEqual({test["score"] for test in results["tests"]}, {0})
        said = {test["name"]: test["output"] for test in results["tests"]}
        self.assertIn("mine/average_demo/main.cpp is one folder too deep", said["average_demo"])


if __name__ == "__main__":
    unittest.main()
