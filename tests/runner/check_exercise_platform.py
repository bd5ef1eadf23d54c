"""The exercise platform's test runner played as the platform starts it:
bin/run.sh SLUG INPUT_DIR/ OUTPUT_DIR/, with OUTPUT_DIR empty or the same
folder as INPUT_DIR, and with no network. results.json is read back, held
to the platform's interface (version 2, a status, each test with its name,
status, message, output and test code), and compared with what the check
itself says of the same main.cpp, checked alone. The page's own commands
are played too."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import platform_steps
from runner import model, project

ROOT = project.ROOT
RUN = ROOT / "bin" / "run.sh"
KNOWN_BAD = ROOT / "tests" / "known_bad"
TOP_KEYS = {"version", "status", "message", "tests"}
TEST_KEYS = {"name", "test_code", "status", "message", "output", "task_id"}


def run(slug: str, given_input: str, given_output: str, cwd: Path = ROOT, wrap=()):
    return subprocess.run(list(wrap) + [str(RUN), slug, given_input, given_output], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=project.LIMITS["version_check_seconds"])


class ExercisePlatform(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.work)

    def solution(self, name: str, source: Path) -> Path:
        folder = self.work / name
        folder.mkdir()
        if source:
            shutil.copy(source, folder / "main.cpp")
        return folder

    def checked(self, program: str, source: Path) -> model.Check:
        """What the check itself says of the same main.cpp, checked alone."""
        folder = self.work / f"{program}-{len(os.listdir(self.work))}"
        (folder / program).mkdir(parents=True)
        shutil.copy(source, folder / program / "main.cpp")
        out = folder.with_name(f"{folder.name}-out")
        subprocess.run([sys.executable, str(ROOT / "check.py"), "--only", program, "--out",
                        str(out), str(folder)], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=project.LIMITS["version_check_seconds"])
        return model.load_check(out)

    def read(self, folder: Path) -> dict:
        """results.json, held to the interface."""
        results = json.loads((folder / "results.json").read_text(encoding="utf-8"))
        self.assertLessEqual(set(results), TOP_KEYS)
        self.assertEqual(results["version"], 2)
        self.assertIn(results["status"], ("pass", "fail", "error"))
        self.assertIsInstance(results["tests"], list)
        if results["status"] == "error":
            self.assertTrue(results["message"])
        else:
            self.assertIsNone(results.get("message"))
        for test in results["tests"]:
            self.assertLessEqual(set(test), TEST_KEYS)
            self.assertIn(test["status"], ("pass", "fail", "error"))
            self.assertIsInstance(test["name"], str)
            self.assertIsInstance(test["test_code"], str)
            self.assertLessEqual(len(test["output"] or ""), 500)
        return results

    def test_results_json_says_what_the_check_found_with_output_empty_or_the_input(self):
        for name, slug, source, status, failing in (
                ("listing", "average-demo", ROOT / "average_demo" / "main.cpp", "pass", 0),
                ("int_sum", "average-demo", KNOWN_BAD / "int_sum" / "average_demo" / "main.cpp",
                 "fail", 2),
                ("does_not_compile", "average-demo",
                 KNOWN_BAD / "does_not_compile" / "average_demo" / "main.cpp", "error", 27),
                ("wrong_label", "static-function-demo",
                 KNOWN_BAD / "wrong_label" / "static_function_demo" / "main.cpp", "fail", 2)):
            for same in (False, True):
                with self.subTest(name, same=same):
                    given = self.solution(f"{name}-{same}", source)
                    out = given if same else self.work / f"{name}-out"
                    out.mkdir(exist_ok=True)
                    done = run(slug, f"{given}/", f"{out}/")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    results = self.read(out)
                    self.assertEqual(results["status"], status)
                    checked = self.checked(slug.replace("-", "_"), source)
                    [program] = [each for each in checked.programs
                                 if each.name == slug.replace("-", "_")]
                    if os.geteuid() == 0:  # as the image runs it
                        self.assertIn("runs as a user of its own", checked.notes[0])
                    self.assertEqual([(test["name"], test["status"]) for test in results["tests"]],
                                     [(f"{program.name}/{case.name}", case.status.value)
                                      for case in program.cases])
                    self.assertEqual(sorted(os.listdir(out)),
                                     sorted(["results.json"] + (["main.cpp"] if same else [])))
                    self.assertEqual(sum(test["status"] != "pass" for test in results["tests"]),
                                     failing)
                    if status == "error":
                        self.assertIn("expected initializer before", results["message"])

    def test_a_run_that_checks_nothing_is_an_error_results_json_never_an_earlier_one(self):
        listing = ROOT / "average_demo" / "main.cpp"
        for slug, given, said in (
                ("averagedemo", listing, "averagedemo is none of the exercises here: "
                 "local-class-demo, object-argument-demo"),
                ("average_demo", listing, "average_demo is none of the exercises here: "
                 "local-class-demo, "),
                ("average_demo", listing, "-demo; did you mean average-demo?"),
                ("Average-Demo", listing, "-demo; did you mean average-demo?"),
                ("average-demo\x1b[2J", listing, "average-demo\\x1b[2J is none of the exercises"),
                ("average-demo", None, "holds no main.cpp")):
            with self.subTest(slug):
                folder = self.solution(f"{len(os.listdir(self.work))}", given)
                out = self.work / f"{folder.name}-out"
                out.mkdir()
                # What an earlier run left there.
                (out / "results.json").write_text('{"version": 2, "status": "pass", "tests": []}')
                done = run(slug, f"{folder}/", f"{out}/")
                self.assertEqual(done.returncode, 0, done.stderr)
                results = self.read(out)
                self.assertEqual((results["status"], results["tests"]), ("error", []))
                self.assertIn(said, results["message"])

    def test_a_second_run_into_the_input_folder_judges_the_new_main_cpp(self):
        folder = self.solution("again", ROOT / "average_demo" / "main.cpp")
        self.assertEqual(run("average-demo", f"{folder}/", f"{folder}/").returncode, 0)
        self.assertEqual(self.read(folder)["status"], "pass")
        shutil.copy(KNOWN_BAD / "int_sum" / "average_demo" / "main.cpp", folder / "main.cpp")
        self.assertEqual(run("average-demo", f"{folder}/", f"{folder}/").returncode, 0)
        self.assertEqual(self.read(folder)["status"], "fail")

    def test_a_run_needs_no_network(self):
        folder = self.solution("offline", ROOT / "employee_demo" / "main.cpp")
        # A network namespace of its own holds nothing but a loopback that is down.
        offline = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "-r", "--net"]
        done = run("employee-demo", f"{folder}/", f"{folder}/", wrap=offline)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read(folder)["status"], "pass")

    def test_the_page_s_commands_check_the_listing(self):
        copy = platform_steps.project_copy(self.work)
        done = platform_steps.play(platform_steps.played("An exercise platform"), copy)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        results = self.read(copy / "build" / "solution")
        self.assertEqual(results["status"], "pass")
        self.assertEqual(len(results["tests"]), len(project.cases_of("average_demo")))


if __name__ == "__main__":
    unittest.main()
