"""GitHub Classroom's engine played here: the template repository made as
docs/platforms.md says, a fresh clone of it holding a student's programs,
and each step of the workflow run in order, its setup command and then its
command, as the command grader runs them, with sudo and apt-get stood in
for. A step scores its points only when its command exits 0: here for the
program that passes, and not for the one that fails nor those not there."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import platform_steps
from runner import project

ROOT = project.ROOT
WORKFLOW = Path(".github") / "workflows" / "classroom.yml"
GIT = {"GIT_AUTHOR_NAME": "teacher", "GIT_AUTHOR_EMAIL": "teacher@example.invalid",
       "GIT_COMMITTER_NAME": "teacher", "GIT_COMMITTER_EMAIL": "teacher@example.invalid"}


class Classroom(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_each_step_scores_only_a_program_that_is_there_and_passes(self):
        copy = platform_steps.project_copy(self.work)
        env = dict(os.environ, **GIT)
        made = platform_steps.play(platform_steps.played("GitHub Classroom"), copy, env)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        template = self.work / "classes-template"
        student = self.work / "student"
        subprocess.run(["git", "clone", "-q", str(template), str(student)], check=True,
                       stdin=subprocess.DEVNULL)
        for program in project.programs():
            self.assertFalse((student / program).exists(), f"the template holds {program}")
        passing, failing = "local_class_demo", "average_demo"
        (student / passing).mkdir()
        shutil.copy(ROOT / passing / "main.cpp", student / passing / "main.cpp")
        (student / failing).mkdir()
        shutil.copy(ROOT / "tests" / "known_bad" / "int_sum" / failing / "main.cpp",
                    student / failing / "main.cpp")
        workflow = platform_steps.load_yaml(student / WORKFLOW)
        state = self.work / "tools"
        tools = platform_steps.fake_tools(state, ["sudo", "apt-get"], [])
        scores, said = {}, {}
        for step in workflow["jobs"]["run-autograding-tests"]["steps"]:
            if step.get("uses") != "classroom-resources/autograding-command-grader@v1":
                continue
            given = step["with"]
            seconds = int(given["timeout"]) * 60
            setup = subprocess.run(["sh", "-c", given["setup-command"]], cwd=student, env=tools,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=seconds)
            self.assertEqual(setup.returncode, 0, setup.stdout + setup.stderr)
            done = subprocess.run(["sh", "-c", given["command"]], cwd=student,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=seconds)
            scores[given["test-name"]] = given["max-score"] if done.returncode == 0 else 0
            said[given["test-name"]] = (done.returncode, done.stdout + done.stderr)
        self.assertEqual(list(scores), project.programs())
        self.assertEqual({name for name, score in scores.items() if score}, {passing})
        self.assertIn("The check passes: all 2 cases ran and passed.", said[passing][1])
        self.assertEqual(said[failing][0], 1)
        self.assertIn("== average_demo: 2 of 27 cases fail", said[failing][1])
        for name, (status, output) in said.items():
            if name not in (passing, failing):
                self.assertEqual(status, 1, output)
                self.assertIn(f"== {name}: not handed in, so none of its", output)
                self.assertIn("The check fails: none of its", output)
        self.assertIn("sudo bash platforms/setup.sh", platform_steps.asked(state))


if __name__ == "__main__":
    unittest.main()
