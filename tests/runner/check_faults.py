"""Checks that no fault of the runner's own hangs a check: a fault injected
at each stage of a check (the copy, the set-up of a compile, the compile, a
run, judging it, making and writing a student's results) ends the check,
alone or in a class of one process or of several, with the one program or
student it struck not checked, its traceback kept in the file its reason
names, and everything else as it would be; one that keeps a check's or a
class's results from being written (the class's own files among them)
ends it with one sentence, status 1, and no verdict in any file. Each check
runs in a process of its own, started by a driver that patches the stage's
function to raise, in the processes of a class too, and then runs the
command line. How long each took to end is printed, and never judged."""
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from runner import model, project

ROOT = project.ROOT
LIMIT = project.LIMITS["version_check_seconds"]
# A line of the faulty program, which the stages that see no path know it by.
MARK = "// the runner fails on this copy"
# A process for each student of a class, as in check_workers.
SEVERAL = {"students_per_process": 1, "runs_per_process": 2}

# DRIVER STAGE WHO ARGUMENTS...: patches the stage's function to raise on the
# program static_function_demo (of the WHO-th student of a class, or of
# any folder where WHO is empty), then runs check.py with ARGUMENTS. A class's
# processes are started through the driver too, with the same patch. SEVERAL,
# a JSON object, sets limits so that a class has several processes.
DRIVER = r'''
import errno, json, os, subprocess, sys
from pathlib import Path
from unittest import mock
from runner import (build, checking, cli, exports, golden, handed_in, model, project,
                    report, workers)

stage, who = sys.argv[1], sys.argv[2]
PROGRAM = "static_function_demo"
MARK = os.environ["FAULT_MARK"].encode()


def struck(path):
    path = Path(path)
    return path.name == PROGRAM and (not who or path.parent.name == who)


def fault(*_):
    raise OSError(errno.EIO, "a fault injected into the runner"
                  + (" in a process of the class" if sys.argv[3] == "worker" else ""))


def when(original, strikes):
    def patched(*arguments):
        if strikes(*arguments):
            fault()
        return original(*arguments)
    return patched


def called_from():
    """The function that called the patched one."""
    return sys._getframe(3).f_code.co_name


def verdict(check):
    return any(program.kind is model.Kind.PASSED for program in check.programs)


PATCHES = {
    "copy": (handed_in._Copy, "file", lambda copy, *_: struck(copy.into)),
    # The read that sets up the runs, not the one for the compiler's messages.
    "read for hints": (handed_in, "read", lambda program, limit: struck(program.folder)
                       and called_from() == "_compile"),
    "target": (checking, "target", lambda setting, built, files: MARK in files["main.cpp"]),
    "compile": (build, "build", lambda name, given, *_: struck(given.folder)),
    "run": (golden, "run", lambda case, target, scratch: struck(scratch)),
    "judging": (golden, "judge", lambda case, outcome, *_: struck(outcome.stdout.parent)),
    "keeping a run's verdict": (checking.Checker, "_ran", lambda checker, job, verdict: struck(
        checker.runs_of(job.folder) / job.program.name)),
    "a student's model": (checking, "_model", lambda each, *_: each.shown == "Bo"),
    "a student's files": (report, "all_failed", lambda check: verdict(check)
                          and (not who or check.number == int(who))),
    # Where not even its being unchecked can be written.
    "a student's folder": (model, "write_check", lambda folder, check: folder.name == who),
    "the class's files": (exports, "write_all", lambda *_: True),
}
owner, name, strikes = PATCHES[stage]
mock.patch.object(owner, name, when(getattr(owner, name), strikes)).start()

if sys.argv[3] == "worker":
    sys.exit(workers.main(sys.argv[4:]))
several = json.loads(os.environ.get("FAULT_SEVERAL", "{}"))
mock.patch.dict(project.LIMITS, several).start()
popen = subprocess.Popen


class Through(popen):
    """Starts a process of the class through this driver."""

    def __init__(self, command, *rest, **named):
        if isinstance(command, list) and command[1:3] == ["-m", "runner.workers"]:
            command = [command[0], "-c", os.environ["FAULT_DRIVER"], stage, who,
                       "worker"] + command[3:]
        super().__init__(command, *rest, **named)


subprocess.Popen = Through
sys.exit(cli.main(sys.argv[3:]))
'''

PROGRAM_STAGES = ("copy", "read for hints", "target", "compile", "run", "judging",
                  "keeping a run's verdict")
STUDENT_STAGES = ("a student's model", "a student's files")
SET_UP = ("read for hints", "target")


def drive(stage: str, who: str, arguments, several=None) -> subprocess.CompletedProcess:
    """Runs the driver; a check that does not end by the limit fails the test."""
    env = dict(os.environ, FAULT_DRIVER=DRIVER, FAULT_MARK=MARK,
               FAULT_SEVERAL=json.dumps(several or {}))
    started = subprocess.Popen([sys.executable, "-c", DRIVER, stage, who, *arguments],
                               cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        said, errors = started.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(started.pid, signal.SIGKILL)
        started.communicate(timeout=LIMIT)
        raise AssertionError(f"the check with a fault in {stage} did not end in {LIMIT} s") \
            from None
    return subprocess.CompletedProcess(started.args, started.returncode, said, errors)


def rows(out: Path):
    with open(out / "results.csv", encoding="utf-8-sig", newline="") as file:
        return {(row["student"], row["program"]): row["verdict"] for row in csv.DictReader(file)}


def every_file(top: Path):
    return [path for path in top.rglob("*") if path.is_file()]


class Faults(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.results = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(shutil.rmtree, self.results)
        self.took = {}

    def tearDown(self):
        # How long each check took to end, for whoever reads the test's output.
        for what, seconds in self.took.items():
            print(f"{self.id().rsplit('.', 1)[-1]}: {what}: ended in {seconds:.1f} s",
                  file=sys.stderr)

    def hand_in(self, place: Path, faulty: bool):
        """static_function_demo, marked where faulty, and local_class_demo."""
        shutil.copytree(ROOT / "local_class_demo", place / "local_class_demo")
        shutil.copytree(ROOT / "static_function_demo", place / "static_function_demo")
        if faulty:
            listing = place / "static_function_demo" / "main.cpp"
            listing.write_text(listing.read_text() + MARK + "\n")

    def timed(self, what: str, *given, **named):
        begun = time.monotonic()
        done = drive(*given, **named)
        self.took[what] = time.monotonic() - begun
        return done

    def assert_struck(self, program: model.Program, fault_file: Path, shown: str, stage: str):
        self.assertIs(program.kind, model.Kind.NOT_CHECKED, program.reason)
        self.assertIn("the runner itself failed while it ", program.reason)
        self.assertIn(f"its traceback is in {shown} beside the results", program.reason)
        self.assertEqual({case.status for case in program.cases}, {model.Status.ERROR})
        kept = fault_file.read_text()
        self.assertIn("a fault injected into the runner", kept)
        if stage in SET_UP:  # after the compile, not within it
            self.assertIn("in _compile", kept)
            self.assertNotIn("build.py", kept)

    def test_a_fault_at_any_stage_of_a_check_ends_it_with_that_program_unchecked(self):
        self.hand_in(self.folder, faulty=True)
        for stage in PROGRAM_STAGES:
            with self.subTest(stage=stage):
                out = self.results / stage.replace(" ", "-")
                done = self.timed(stage, stage, "", ["--out", str(out), str(self.folder)])
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "")
                checked = model.load_check(out)
                self.assert_struck(model.find(checked, "static_function_demo"),
                                   out / "runs" / "1" / "static_function_demo" / "fault.txt",
                                   "runs/1/static_function_demo/fault.txt", stage)
                self.assertIs(model.find(checked, "local_class_demo").kind, model.Kind.PASSED)
                said = json.loads((out / "results.json").read_text(encoding="utf-8"))
                statuses = {test["name"].split("/")[0]: set() for test in said["tests"]}
                for test in said["tests"]:
                    statuses[test["name"].split("/")[0]].add(test["status"])
                self.assertEqual(statuses, {"local_class_demo": {"pass"},
                                            "static_function_demo": {"error"}})

    def test_a_fault_writing_a_check_s_results_ends_it_in_one_sentence_passing_nothing(self):
        self.hand_in(self.folder, faulty=False)
        out = self.results / "out"
        done = self.timed("a check's files", "a student's files", "",
                          ["--out", str(out), str(self.folder)])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn("The check did not finish: the runner itself failed (OSError", done.stderr)
        self.assertIn(f"its traceback is in {out / 'fault.txt'}", done.stderr)
        self.assertIn("a fault injected into the runner", (out / "fault.txt").read_text())
        said = json.loads((out / "results.json").read_text(encoding="utf-8"))
        self.assertEqual((said["status"], said["tests"]), ("error", []))
        self.assertIn("the runner itself failed", said["message"])
        self.assertEqual([path.name for path in out.iterdir()
                          if path.name in (model.CHECK_FILE, "report.txt")], [])

    def check_class(self, stage: str, several: bool, faulty: str = "Bo"):
        students = ("Ada", "Bo", "Cem") if several else ("Ada", "Bo")
        named = f"{stage.replace(' ', '-')}-{'several' if several else 'one'}"
        for name in students:
            self.hand_in(self.folder / named / name, faulty=name == faulty)
        out = self.results / named
        done = self.timed(f"{stage}, {'several processes' if several else 'one process'}",
                          stage, "2", ["--class", "--out", str(out), str(self.folder / named)],
                          several=SEVERAL if several else None)
        return out, students, done

    def test_a_fault_at_any_stage_of_a_class_leaves_one_row_unchecked(self):
        for stage, several in ((stage, several) for several in (False, True)
                               for stage in PROGRAM_STAGES + STUDENT_STAGES):
            with self.subTest(stage=stage, several=several):
                out, students, done = self.check_class(stage, several)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "")
                place = "2" if stage == "a student's files" else "runs/2"
                if several:
                    self.assertEqual(list((out / "runs").glob("process-*")), [],
                                     "a process of the class said something")
                    # Those that the class's processes do struck one of them.
                    self.assertEqual("in a process of the class" in "".join(
                        path.read_text() for path in every_file(out) if path.name == "fault.txt"),
                        stage not in ("copy", "a student's files"))
                whole = model.load_class(out)
                self.assertEqual([student.name for student in whole.students], list(students))
                verdicts = rows(out)
                for student in whole.students:
                    for program in student.programs:
                        cell = verdicts[(student.name, program.name)]
                        if student.name != "Bo":
                            right = program.name in ("local_class_demo", "static_function_demo")
                            self.assertIs(program.kind, model.Kind.PASSED if right
                                          else model.Kind.NOT_HANDED_IN, program.name)
                        elif stage in PROGRAM_STAGES and program.name == "local_class_demo":
                            self.assertIs(program.kind, model.Kind.PASSED)
                            self.assertEqual(cell, "pass")
                        elif stage in PROGRAM_STAGES and program.name == "static_function_demo":
                            self.assert_struck(program, out / "runs" / "2" / program.name /
                                               "fault.txt",
                                               f"runs/2/{program.name}/fault.txt", stage)
                            self.assertEqual(cell, "unchecked")
                        elif stage in PROGRAM_STAGES:
                            self.assertIs(program.kind, model.Kind.NOT_HANDED_IN)
                        else:  # the whole student
                            self.assert_struck(program, out / place / "fault.txt",
                                               f"{place}/fault.txt", stage)
                            self.assertEqual(cell, "unchecked")
                self.assertIn(f"{place}/fault.txt beside the results" if stage not in
                              PROGRAM_STAGES else "runs/2/static_function_demo/fault.txt beside "
                              "the results", " ".join(done.stdout.split()))

    def test_a_fault_that_keeps_a_class_s_results_unwritten_ends_it_in_one_sentence(self):
        for stage, several in ((stage, several) for several in (False, True)
                               for stage in ("a student's folder", "the class's files")):
            with self.subTest(stage=stage, several=several):
                out, _, done = self.check_class(stage, several, faulty="")
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn("The check did not finish: the runner itself failed (OSError",
                              done.stderr)
                self.assertEqual([path.name for path in every_file(out)], ["fault.txt"])
                self.assertIn("a fault injected into the runner", (out / "fault.txt").read_text())
                # Nor is anything left beside it of the results it was writing.
                self.assertEqual([path.name for path in out.parent.iterdir()
                                  if path.name.startswith(out.name) and path != out], [])


if __name__ == "__main__":
    unittest.main()
