"""Gradescope's side of the check, without a compiler: results.json in
Gradescope's format from a check's results, where a program scores only
when it passed, or per case a share for each case that passed, read back
as Gradescope reads it; the points file, read strictly; which form of the check a
submission gets; the bundle, made by the command that docs/platforms.md
shows and read back with unzip; and the setup script's choices, with
stand-ins for apt-get and pip."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import platform_steps
from runner import gradescope, handout, model, project, report

ROOT = project.ROOT
PROGRAMS = project.programs()
LEAST = json.loads((ROOT / "CMakePresets.json").read_text())["cmakeMinimumRequired"]
CMAKE_NEEDED = f"{LEAST['major']}.{LEAST['minor']}.{LEAST.get('patch', 0)}"
# The keys of Gradescope's results.json, at its top and in each test.
TOP_KEYS = {"score", "execution_time", "output", "output_format", "test_output_format",
            "test_name_format", "visibility", "stdout_visibility", "extra_data", "tests",
            "leaderboard"}
TEST_KEYS = {"score", "max_score", "status", "name", "name_format", "number", "output",
             "output_format", "tags", "visibility", "extra_data"}


def case(name: str, status: str = "pass") -> model.Case:
    lines = [] if status == "pass" else [f"case: {name} holds this", f"what went wrong in {name}"]
    return model.Case(name, f"{name} holds this", model.Status(status), lines,
                      f"printed something else in {name}" if lines else "", "",
                      f"{name}: {name} holds this")


def program(name: str, kind: model.Kind, cases, reason: str = "",
            messages: str = "") -> model.Program:
    return model.Program(name, kind, cases, reason, messages)


def check(*programs, hints=()) -> model.Check:
    """A check of a folder that holds the programs given, and none other."""
    given = {each.name: each for each in programs}
    every = [given.get(name) or program(name, model.Kind.NOT_HANDED_IN, [case("sample", "error")])
             for name in PROGRAMS]
    return model.Check("submission", every, [], hints=list(hints),
                       notes=["bubblewrap cannot confine a run here"],
                       checks="each program is built", preset="check")


def test_of(results: dict, name: str) -> dict:
    [found] = [test for test in results["tests"] if test["name"] == name]
    return found


class Results(unittest.TestCase):
    def assert_gradescope_form(self, results: dict):
        self.assertLessEqual(set(results), TOP_KEYS)
        for test in results["tests"]:
            self.assertLessEqual(set(test), TEST_KEYS)
            self.assertEqual(set(test) & {"name", "score", "max_score", "output", "visibility"},
                             {"name", "score", "max_score", "output", "visibility"})
            self.assertIn(test["status"], ("passed", "failed"))
            self.assertIn(test["visibility"], ("hidden", "after_due_date", "after_published",
                                               "visible"))
            self.assertEqual(test["status"] == "passed", test["score"] == test["max_score"])
            self.assertTrue(0 <= test["score"] <= test["max_score"], test)
        # The top-level score is the sum of the tests' scores.
        self.assertAlmostEqual(results["score"], sum(test["score"] for test in results["tests"]),
                               places=gradescope.PLACES)
        self.assertIsInstance(results["execution_time"], int)
        self.assertGreaterEqual(results["execution_time"], 0)
        self.assertIsInstance(results["output"], str)
        json.dumps(results, allow_nan=False)

    def read_back(self, results: dict) -> dict:
        """results.json as the autograder writes it, and as Gradescope reads it."""
        with tempfile.TemporaryDirectory() as folder:
            model.write_json(Path(folder) / "results.json", results)
            read = json.loads((Path(folder) / "results.json").read_text(encoding="utf-8"))
        self.assertEqual(read, results)
        self.assert_gradescope_form(read)
        return read

    def test_points_per_case_share_a_program_s_points_among_its_cases(self):
        Kind = model.Kind
        nearly = [case(f"case{number:02d}") for number in range(20)] + [case("last", "fail")]
        checked = check(
            program("average_demo", Kind.FAILED, nearly),
            program("employee_demo", Kind.FAILED, [case("sample", "fail"), case("other")]),
            program("customer_demo", Kind.DOES_NOT_COMPILE, [case("sample", "error")] * 2,
                    "customer_demo does not compile", "x.cpp:1:1: error: expected ';'"),
            program("static_data_demo", Kind.PASSED, [case("sample"), case("other")]),
            program("local_class_demo", Kind.FAILED, [case("sample", "fail"), case("other")]))
        points = {"average_demo": gradescope.Grading(1, per_case=True),
                  "employee_demo": gradescope.Grading(3, per_case=True,
                                                      visibility="after_due_date"),
                  "customer_demo": gradescope.Grading(2, per_case=True, visibility="hidden"),
                  "static_data_demo": gradescope.Grading(2, per_case=True,
                                                         visibility="after_published"),
                  # All or nothing, as a number alone is.
                  "local_class_demo": 2}
        results = self.read_back(gradescope.results(checked, points, seconds=12.6))
        self.assertEqual([(test["name"], test["score"], test["max_score"], test["status"],
                           test["visibility"]) for test in results["tests"]], [
            ("local_class_demo", 0, 2, "failed", "visible"),
            ("static_data_demo", 2, 2, "passed", "after_published"),
            ("employee_demo", 1.5, 3, "failed", "after_due_date"),
            ("customer_demo", 0, 2, "failed", "hidden"),
            ("average_demo", round(20 / 21, gradescope.PLACES), 1, "failed", "visible")])
        self.assertEqual(results["score"], round(2 + 1.5 + 20 / 21, gradescope.PLACES))
        self.assertEqual(results["execution_time"], 13)
        average = test_of(results, "average_demo")["output"].split("\n")
        self.assertEqual(average[0], "20 of 21 cases pass, so it scores 0.9524 of 1.")
        self.assertEqual(average[1:], report.program_report(model.find(checked, "average_demo"),
                                                            gradescope.IN_FULL))

    def test_a_program_scores_its_points_only_where_it_passed_every_case(self):
        Kind = model.Kind
        many = [case(f"case{number}", "fail") for number in range(report.OTHERS_SHOWN + 3)]
        checked = check(
            program("local_class_demo", Kind.PASSED, [case("output"), case("stray")]),
            program("static_data_demo", Kind.FAILED, [case("output"), case("sample", "fail")]),
            program("average_demo", Kind.DOES_NOT_COMPILE, [case("sample", "error")],
                    "average_demo does not compile",
                    "average_demo/main.cpp:27:21: error: expected initializer"),
            program("employee_demo", Kind.REFUSED, [case("sample", "error")],
                    "employee_demo/main.cpp is a link that leads outside the folder handed in, "
                    "so employee_demo is not checked"),
            # Never a score where a case did not pass, or none ran, whatever the kind says.
            program("customer_demo", Kind.PASSED, [case("sample", "fail")]),
            program("object_assign_demo", Kind.PASSED, []),
            program("static_function_demo", Kind.FAILED, many),
            hints=["Object_argument_demo/ looks like object_argument_demo, but is not checked"])
        points = {name: 2.5 for name in PROGRAMS}
        results = gradescope.results(checked, points)
        self.assert_gradescope_form(results)
        self.assertEqual([test["name"] for test in results["tests"]], PROGRAMS)
        scores = {test["name"]: test["score"] for test in results["tests"]}
        self.assertEqual([name for name, score in scores.items() if score], ["local_class_demo"])
        for each in checked.handed_in:
            if each.name != "static_function_demo":
                self.assertEqual(test_of(results, each.name)["output"],
                                 "\n".join(report.program_report(each, gradescope.IN_FULL)))
        self.assertIn("expected initializer", test_of(results, "average_demo")["output"])
        self.assertIn("leads outside the folder", test_of(results, "employee_demo")["output"])
        missing = test_of(results, "object_argument_demo")["output"]
        self.assertIn("not handed in, so it scores 0", missing)
        self.assertIn("Object_argument_demo/ looks like object_argument_demo", missing)
        # A report that names the file of every failed case has them after it.
        crowded = test_of(results, "static_function_demo")["output"]
        self.assertIn(f"{gradescope.IN_FULL} has the report of every failed case", crowded)
        for each in many:
            self.assertIn(f"what went wrong in {each.name}\n", crowded + "\n")
        self.assertEqual(results["output"].split("\n")[-1], report.end(checked)[-1])

    def test_only_the_programs_with_points_are_tests_in_the_order_of_the_programs(self):
        checked = check(program("average_demo", model.Kind.PASSED, [case("sample")]),
                        program("employee_demo", model.Kind.PASSED, [case("sample")]))
        results = gradescope.results(checked, {"average_demo": 3, "local_class_demo": 1})
        self.assertEqual([(test["name"], test["score"], test["max_score"])
                          for test in results["tests"]],
                         [("local_class_demo", 0, 1), ("average_demo", 3, 3)])
        self.assertIn("local_class_demo/main.cpp at the top",
                      test_of(results, "local_class_demo")["output"])
        alone = gradescope.results(check(), {"average_demo": 3})
        self.assertIn("average_demo/main.cpp (or a main.cpp alone)",
                      test_of(alone, "average_demo")["output"])

    def test_a_program_laid_out_wrongly_says_so_in_its_own_output_alone(self):
        hint = "Customer_demo/ looks like customer_demo, but is not checked: name it customer_demo/"
        checked = check(program("customer_demo", model.Kind.LAID_OUT_WRONGLY,
                                [case("sample", "error")], hint), hints=[hint])
        checked.blocking = [hint]
        results = gradescope.results(checked, {"customer_demo": 2, "employee_demo": 1})
        self.assertEqual(test_of(results, "customer_demo")["output"],
                         f"== customer_demo: laid out wrongly, so it scores 0: {hint}.")
        self.assertNotIn(hint, test_of(results, "employee_demo")["output"])
        self.assertIn("customer_demo is laid out wrongly, so it is not checked", results["output"])

    def test_what_a_program_wrote_is_shown_as_text_with_its_control_characters_escaped(self):
        written = case("sample", "fail")
        written.lines = ["+\x1b[2Jcleared\tand a tab"]
        results = gradescope.results(check(program("average_demo", model.Kind.FAILED, [written])),
                                     {"average_demo": 1})
        output = test_of(results, "average_demo")["output"]
        self.assertIn("+\\x1b[2Jcleared\tand a tab", output)
        self.assertNotIn("\x1b", json.dumps(results, ensure_ascii=False))
        self.assertEqual({test["output_format"] for test in results["tests"]}, {"text"})

    def test_where_the_check_wrote_nothing_every_program_scores_0_with_its_sentence(self):
        said = "submission holds none of the programs: a check looks there for PROGRAM/main.cpp"
        results = self.read_back(gradescope.not_checked({"average_demo": 2, "employee_demo": 1},
                                                        said, seconds=0.4))
        self.assertEqual((results["score"], results["execution_time"]), (0, 0))
        self.assertEqual([(test["name"], test["score"], test["max_score"])
                          for test in results["tests"]],
                         [("employee_demo", 0, 1), ("average_demo", 0, 2)])
        for test in results["tests"]:
            self.assertIn(said, test["output"])


class Points(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.folder)

    def read(self, text: str):
        path = self.folder / "points.json"
        path.write_text(text, encoding="utf-8")
        return gradescope.read_points(path)

    def test_the_shipped_points_name_every_program(self):
        points = gradescope.read_points(ROOT / "platforms" / "gradescope" / "points.json")
        self.assertEqual(list(points), PROGRAMS)

    def test_points_are_read_in_the_order_of_the_programs(self):
        self.assertEqual(list(self.read('{"average_demo": 2, "local_class_demo": 0.5}').items()),
                         [("local_class_demo", gradescope.Grading(0.5)),
                          ("average_demo", gradescope.Grading(2))])

    def test_a_program_s_points_may_be_shared_among_its_cases_and_shown_later(self):
        read = self.read('{"average_demo": {"points": 4, "per_case": true, "visibility": '
                         '"after_due_date"}, "employee_demo": {"points": 1}, '
                         '"customer_demo": {"points": 2, "visibility": "hidden"}}')
        self.assertEqual(read, {
            "employee_demo": gradescope.Grading(1, False, "visible"),
            "customer_demo": gradescope.Grading(2, False, "hidden"),
            "average_demo": gradescope.Grading(4, True, "after_due_date")})

    def test_a_points_file_that_is_wrong_is_refused_with_a_sentence(self):
        for text, said in (("", "cannot be read as JSON"),
                           ("{}", "at least one program"),
                           ('["average_demo"]', "JSON object"),
                           ('{"average": 1}', "average is none of the programs"),
                           ('{"average_demo\\u001b[2J": 1}', "average_demo\\x1b[2J is none"),
                           ('{"average_demo": 0}', "must be a number above 0"),
                           ('{"average_demo": -1}', "must be a number above 0"),
                           ('{"average_demo": true}', "must be a number above 0"),
                           ('{"average_demo": "2"}', "must be a number above 0"),
                           ('{"average_demo": NaN}', "must be a number above 0"),
                           ('{"average_demo": Infinity}', "must be a number above 0"),
                           ('{"average_demo": {}}', "must be a number above 0"),
                           ('{"average_demo": {"points": "2"}}', "must be a number above 0"),
                           ('{"average_demo": {"points": 2, "partial": true}}',
                            "partial of average_demo is none of points, per_case and visibility"),
                           ('{"average_demo": {"points": 2, "per_case": 1}}',
                            "per_case of average_demo must be true or false"),
                           ('{"average_demo": {"points": 2, "visibility": "later"}}',
                            "must be one of visible, after_due_date, after_published, hidden")):
            with self.subTest(text), self.assertRaises(gradescope.PointsError) as raised:
                self.read(text)
            self.assertIn(said, str(raised.exception))


class Alone(unittest.TestCase):
    def setUp(self):
        self.submission = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.submission)

    def test_a_main_cpp_alone_is_the_program_only_where_one_program_is_graded(self):
        self.assertEqual(gradescope.alone(self.submission, {"average_demo": 1}), "")
        (self.submission / "main.cpp").write_text("int main() {}\n")
        self.assertEqual(gradescope.alone(self.submission, {"average_demo": 1}), "average_demo")
        self.assertEqual(gradescope.alone(self.submission, {"average_demo": 1,
                                                            "employee_demo": 1}), "")
        # The program's own folder goes first, and the check names main.cpp as not checked.
        (self.submission / "average_demo").mkdir()
        (self.submission / "average_demo" / "main.cpp").symlink_to("/etc/passwd")
        self.assertEqual(gradescope.alone(self.submission, {"average_demo": 1}), "")


class Bundle(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_the_bundle_that_the_page_makes_holds_what_a_check_needs_and_no_answer(self):
        copy = platform_steps.project_copy(self.work)
        done = platform_steps.play(platform_steps.played("Gradescope"), copy)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        bundle = copy / "build" / "gradescope" / "autograder.zip"
        listed = subprocess.run(["unzip", "-Z1", str(bundle)], capture_output=True, text=True,
                                check=True).stdout.split()
        self.assertEqual(listed[:3], ["setup.sh", "run_autograder", "points.json"])
        self.assertEqual(sorted(listed[3:]), sorted(handout.check_files(copy)))
        for name in listed:
            self.assertFalse(name.startswith(("build/", ".git/")) or "__pycache__" in name, name)
            self.assertNotIn(name.split("/")[0], PROGRAMS, name)
        unpacked = self.work / "source"
        subprocess.run(["unzip", "-q", str(bundle), "-d", str(unpacked)], check=True)
        for name in ("setup.sh", "run_autograder", "runner/run_bounded.sh", "platforms/setup.sh"):
            self.assertTrue(os.access(unpacked / name, os.X_OK), name)
        self.assertEqual((unpacked / "points.json").read_bytes(),
                         (ROOT / "platforms" / "gradescope" / "points.json").read_bytes())
        self.assertIn("/autograder/source/platforms/setup.sh",
                      (unpacked / "setup.sh").read_text())
        # The same files make the same bundle.
        first = bundle.read_bytes()
        again = platform_steps.play(platform_steps.played("Gradescope"), copy)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(bundle.read_bytes(), first)

    def test_a_bundle_with_wrong_points_is_not_made(self):
        points = self.work / "points.json"
        points.write_text('{"average_demo": 0}')
        target = self.work / "autograder.zip"
        done = subprocess.run(["python3", str(ROOT / "platforms" / "gradescope" / "bundle.py"),
                               "--points", str(points), str(target)], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("the points of average_demo must be a number above 0", done.stderr)
        self.assertFalse(target.exists())


class Setup(unittest.TestCase):
    """platforms/setup.sh, with apt-get, dpkg-query, cmake and pip stood in for."""

    def setUp(self):
        self.state = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.state)

    def setup(self, installed, cmake, pip_cmake="3.31.6"):
        env = platform_steps.fake_tools(self.state, ["dpkg-query", "apt-get", "cmake", "python3"],
                                        installed, cmake, pip_cmake)
        return subprocess.run(["bash", str(ROOT / "platforms" / "setup.sh")], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def test_what_is_there_is_not_installed_again(self):
        done = self.setup(platform_steps.packages(), "3.25.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(platform_steps.asked(self.state), [])
        self.assertIn("(CMake 3.25.1)", done.stdout)

    def test_the_missing_packages_are_installed_in_one_go(self):
        needed = platform_steps.packages()
        done = self.setup([package for package in needed if package not in ("g++", "expect")],
                          "3.28.3")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(platform_steps.asked(self.state),
                         ["apt-get update", "apt-get install -y --no-install-recommends g++ expect"])

    def test_a_cmake_older_than_the_presets_ask_for_is_replaced_from_pip(self):
        # Ubuntu 22.04, Gradescope's image: CMake 3.22, and no pip yet.
        done = self.setup(platform_steps.packages(), "3.22.1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(platform_steps.asked(self.state),
                         ["apt-get update",
                          "apt-get install -y --no-install-recommends python3-pip",
                          "pip -m pip install --no-cache-dir cmake"])
        self.assertIn(f"CMake 3.22.1 is older than {CMAKE_NEEDED}", done.stdout)
        self.assertIn("(CMake 3.31.6)", done.stdout)

    def test_a_cmake_still_too_old_fails_the_setup_saying_so(self):
        done = self.setup(platform_steps.packages() + ["python3-pip"], "3.22.1", "3.24.4")
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"CMake is still 3.24.4, older than {CMAKE_NEEDED}", done.stderr)


if __name__ == "__main__":
    unittest.main()
