"""GitHub Classroom's workflow, read as YAML: its shape as Classroom's own
template has it (the names that Classroom reads, the checkout first, a
command-grader step for each program, the reporter last with every step's
results and id), each step's command the check of its own program, and
the command that makes the template repository."""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import platform_steps
from runner import handout, project

ROOT = project.ROOT
WORKFLOW = ROOT / ".github" / "workflows" / "classroom.yml"
GRADER = "classroom-resources/autograding-command-grader@v1"
REPORTER = "classroom-resources/autograding-grading-reporter@v1"


def steps() -> list:
    return platform_steps.load_yaml(WORKFLOW)["jobs"]["run-autograding-tests"]["steps"]


class Workflow(unittest.TestCase):
    def test_the_workflow_has_the_names_and_the_job_that_classroom_reads(self):
        workflow = platform_steps.load_yaml(WORKFLOW)
        self.assertEqual(workflow["name"], "Autograding Tests")
        # Unquoted, YAML 1.1 would read the key "on" as true.
        self.assertEqual(workflow["on"], ["push", "repository_dispatch"])
        self.assertEqual(list(workflow["jobs"]), ["run-autograding-tests"])
        job = workflow["jobs"]["run-autograding-tests"]
        self.assertEqual(job["runs-on"], "ubuntu-latest")
        self.assertEqual(job["steps"][0]["uses"], "actions/checkout@v4")
        self.assertEqual(job["steps"][-1]["uses"], REPORTER)
        self.assertEqual({step["uses"] for step in job["steps"][1:-1]}, {GRADER})

    def test_each_program_has_a_step_that_checks_it_alone(self):
        graders = steps()[1:-1]
        self.assertEqual([step["with"]["test-name"] for step in graders], project.programs())
        for step, program in zip(graders, project.programs()):
            with self.subTest(program):
                self.assertEqual(set(step["with"]), {"test-name", "setup-command", "command",
                                                     "timeout", "max-score"})
                self.assertEqual(step["id"], program.replace("_", "-"))
                self.assertEqual(step["with"]["command"], f"python3 check.py --only {program} .")
                self.assertEqual(step["with"]["setup-command"], "sudo bash platforms/setup.sh")
                self.assertIsInstance(step["with"]["timeout"], int)
                self.assertGreater(step["with"]["max-score"], 0)

    def test_the_reporter_is_given_each_step_s_results_and_id(self):
        graders = steps()[1:-1]
        reporter = steps()[-1]
        ids = [step["id"] for step in graders]
        self.assertEqual(len(set(ids)), len(ids))
        # The reporter reads RUNNER_RESULTS, RUNNER being the id in capitals.
        self.assertEqual(reporter["env"], {f"{each.upper()}_RESULTS":
                                           f"${{{{steps.{each}.outputs.result}}}}" for each in ids})
        self.assertEqual(reporter["with"]["runners"].split(","), ids)


class Template(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_the_template_holds_the_check_and_the_workflow_and_no_listing(self):
        out = self.work / "template"
        done = subprocess.run([sys.executable, str(ROOT / "platforms" / "classroom" / "template.py"),
                               str(out)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        made = sorted(str(path.relative_to(out)) for path in out.rglob("*") if path.is_file())
        self.assertEqual(made, sorted(handout.check_files() + [".github/workflows/classroom.yml"]))
        for program in project.programs():
            self.assertFalse((out / program).exists(), program)
        again = subprocess.run([sys.executable, str(ROOT / "platforms" / "classroom" / "template.py"),
                                str(out)], capture_output=True, text=True)
        self.assertEqual(again.returncode, 2)
        self.assertIn("is not a new or an empty folder", again.stderr)


if __name__ == "__main__":
    unittest.main()
