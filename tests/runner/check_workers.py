"""A class checked by several processes of the runner finds what one
process finds; a student past its budget of time is not checked to the
end, with the reason, and the others are; a process of the class that dies
leaves its students unchecked and the class finished; and a class that is
interrupted, or killed, while its processes run leaves no process behind. Each runs the
real check, with the check's compiler, with limits.json's degrees of
parallelism set so that a small class has several processes."""
import contextlib
import csv
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid
from pathlib import Path
from unittest import mock

from leftovers import left_by, text
from runner import checking, cli, model, project, workers

ROOT = project.ROOT
LOOP = ROOT / "tests" / "hostile" / "silent_loop" / "object_assign_demo"
# A process for each student of these classes.
SEVERAL = {"students_per_process": 1, "runs_per_process": 2}


def descendants(pid: int):
    pending, found = [pid], []
    while pending:
        here = pending.pop()
        try:
            tasks = list(Path(f"/proc/{here}/task").iterdir())
        except OSError:
            continue
        for task in tasks:
            try:
                children = [int(child) for child in (task / "children").read_text().split()]
            except OSError:
                continue
            found += children
            pending += children
    return found


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def named(pids, name: str):
    found = []
    for pid in pids:
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == name[:15]:
                found.append(pid)
        except OSError:
            continue
    return found


def rows(out: Path):
    with open(out / "results.csv", encoding="utf-8-sig", newline="") as file:
        return list(csv.reader(file))


class Processes(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.results = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(shutil.rmtree, self.results)

    def student(self, name: str, *sources: Path):
        for source in sources:
            shutil.copytree(source, self.folder / name / source.name)

    def check_class(self, out: Path, **limits):
        with mock.patch.dict(project.LIMITS, limits), mock.patch("signal.signal"), \
                mock.patch.object(workers, "check", wraps=workers.check) as spread, \
                contextlib.redirect_stdout(io.StringIO()) as said:
            status = cli.main(["--class", "--out", str(out), str(self.folder)])
        return status, said.getvalue(), spread.called

    def test_several_processes_find_what_one_finds(self):
        known_bad = ROOT / "tests" / "known_bad"
        self.student("Ada", *(ROOT / name for name in project.programs()))
        self.student("Bo", known_bad / "int_sum" / "average_demo", ROOT / "local_class_demo")
        self.student("Cem", known_bad / "does_not_compile" / "average_demo",
                     known_bad / "does_not_compile" / "static_function_demo")
        self.student("Dana", known_bad / "untied_prompts" / "average_demo",
                     known_bad / "trailing_blank" / "customer_demo")
        one = self.check_class(self.results / "one", students_per_process=100)
        several = self.check_class(self.results / "several", **SEVERAL)
        self.assertFalse(one[2], "a class of four was checked by several processes")
        self.assertTrue(several[2], "the class was checked by one process")
        self.assertEqual((one[0], several[0]), (1, 1))
        self.assertEqual(rows(self.results / "one"), rows(self.results / "several"))
        verdicts = {(row[0], row[2]): row[3] for row in rows(self.results / "several")[1:]}
        self.assertEqual(verdicts[("Ada", "average_demo")], "pass")
        self.assertEqual(verdicts[("Bo", "average_demo")], "fail")
        self.assertEqual(verdicts[("Cem", "average_demo")], "no build")

    def test_a_student_past_the_budget_is_not_checked_to_the_end(self):
        self.student("Ada", ROOT / "local_class_demo")
        self.student("Zoe", LOOP, ROOT / "local_class_demo")
        # Half of one run's limit: the loop's two cases, side by side, spend it
        # before either reaches its own limit.
        most = sum(checking.most_seconds(case) for name in project.programs()
                   for case in project.cases_of(name))
        status, said, spread = self.check_class(
            self.results / "out", student_budget_times=project.LIMITS["run_seconds"] / 2 / most,
            **SEVERAL)
        self.assertTrue(spread)
        self.assertEqual(status, 1, said)
        whole = model.load_class(self.results / "out")
        ada, zoe = whole.students
        self.assertIs(model.find(ada, "local_class_demo").kind, model.Kind.PASSED)
        loops = model.find(zoe, "object_assign_demo")
        self.assertIs(loops.kind, model.Kind.NOT_CHECKED)
        self.assertIn("the check of this student stopped before every case of this program had "
                      "run: the student's runs had taken 5 s together", loops.reason)
        self.assertEqual({case.status for case in loops.cases}, {model.Status.ERROR})
        # Its other program may have ended before the budget did, or not: it
        # is never failed for a run that the budget cut short.
        self.assertIn(model.find(zoe, "local_class_demo").kind,
                      (model.Kind.PASSED, model.Kind.NOT_CHECKED))
        self.assertIn("the check of this student stopped", said)
        verdicts = {(row[0], row[2]): row[3] for row in rows(self.results / "out")[1:]}
        self.assertEqual(verdicts[("Zoe", "object_assign_demo")], "unchecked")

    def test_a_process_that_dies_leaves_its_students_unchecked_and_the_class_finished(self):
        for name in ("Ada", "Bo"):
            self.student(name, LOOP)
        killed = []

        def kill_the_processes():
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                below = descendants(os.getpid())
                if named(below, "object_assign_demo"):
                    for pid in named(below, Path(sys.executable).name):
                        os.kill(pid, signal.SIGKILL)
                        killed.append(pid)
                    return
                time.sleep(0.05)
        killer = threading.Thread(target=kill_the_processes)
        killer.start()
        status, said, spread = self.check_class(self.results / "out", **SEVERAL)
        killer.join()
        self.assertTrue(killed, "no process of the class was found to kill")
        self.assertEqual(status, 1, said)
        whole = model.load_class(self.results / "out")
        for student in whole.students:
            loops = model.find(student, "object_assign_demo")
            self.assertIs(loops.kind, model.Kind.NOT_CHECKED)
            self.assertIn("the process that checked it ended", loops.reason)
        self.assertIn("0 of 2 students pass every program.", said)

    def test_a_class_whose_processes_cannot_start_is_checked_by_its_own(self):
        self.student("Ada", ROOT / "local_class_demo")
        self.student("Bo", ROOT / "tests" / "known_bad" / "int_sum" / "average_demo")
        with mock.patch.object(workers.sys, "executable", shutil.which("false")):
            status, said, spread = self.check_class(self.results / "out", **SEVERAL)
        self.assertTrue(spread)
        self.assertEqual(status, 1, said)
        whole = model.load_class(self.results / "out")
        self.assertIs(model.find(whole.students[0], "local_class_demo").kind, model.Kind.PASSED)
        self.assertIs(model.find(whole.students[1], "average_demo").kind, model.Kind.FAILED)
        self.assertEqual(list((self.results / "out" / "runs").glob("process-*")), [])

    def test_a_class_killed_mid_way_leaves_no_process_of_its_own(self):
        # Ten students whose sources no check has built, so that its
        # processes are still asking the class for students when it dies.
        for number in range(10):
            for source in [LOOP] + [ROOT / name for name in ("average_demo", "static_data_demo",
                                                              "customer_demo")]:
                place = self.folder / f"s{number}" / source.name
                place.mkdir(parents=True)
                (place / "main.cpp").write_text((source / "main.cpp").read_text()
                                                + f"// {uuid.uuid4()}\n")
        started = subprocess.Popen(
            [sys.executable, str(ROOT / "check.py"), "--class", "--out",
             str(self.results / "out"), str(self.folder)], cwd=ROOT, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 120
        while not named(descendants(started.pid), LOOP.name) and time.monotonic() < deadline:
            time.sleep(0.05)
        processes = [pid for pid in descendants(started.pid)
                     if "runner.workers" in text(Path(f"/proc/{pid}/cmdline"))]
        self.assertTrue(processes, "the class started no process of its own")
        started.kill()
        started.wait(timeout=60)
        # Each ends its runs at once, as an interrupted one does, well
        # before a run of a loop would reach its limit.
        deadline = time.monotonic() + 8
        while any(alive(pid) for pid in processes) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = [pid for pid in processes if alive(pid)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [])

    def test_an_interrupted_class_ends_every_process_of_its_own(self):
        unconfined = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, unconfined)
        for place in ("/usr/local/bin", "/usr/bin"):
            for command in Path(place).iterdir():
                if command.name != "bwrap" and not (unconfined / command.name).exists():
                    (unconfined / command.name).symlink_to(command)
        for name in ("Ada", "Bo"):
            self.student(name, LOOP)
        driver = ("import sys\nfrom unittest import mock\nfrom runner import cli, project\n"
                  f"mock.patch.dict(project.LIMITS, {SEVERAL!r}).start()\n"
                  "sys.exit(cli.main(sys.argv[1:]))\n")
        for path, how in ((os.environ["PATH"], "Ctrl-C"), (os.environ["PATH"], "SIGTERM"),
                          (str(unconfined), "Ctrl-C"), (str(unconfined), "SIGTERM")):
            with self.subTest(path=path, how=how):
                out = self.results / "out"
                started = subprocess.Popen(
                    [sys.executable, "-c", driver, "--class", "--out", str(out),
                     str(self.folder)], cwd=ROOT, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    env=dict(os.environ, PATH=path), start_new_session=True)
                deadline = time.monotonic() + 120
                while not named(descendants(started.pid), "object_assign_demo") and \
                        time.monotonic() < deadline:
                    time.sleep(0.05)
                below = descendants(started.pid)
                self.assertTrue(named(below, "object_assign_demo"), "no loop started")
                if how == "Ctrl-C":  # to the foreground process group, as a terminal sends it
                    os.killpg(started.pid, signal.SIGINT)
                else:
                    started.send_signal(signal.SIGTERM)
                said, errors = started.communicate(timeout=60)
                time.sleep(0.5)
                left = [pid for pid in below if alive(pid)]
                self.assertEqual(left, [], [Path(f"/proc/{pid}/cmdline").read_bytes()
                                            for pid in left if alive(pid)])
                # Nor any copy of the programs that they ran, nor their filters.
                self.assertEqual([entry for pid in [started.pid] + below
                                  for entry in left_by(pid)], [])
                self.assertNotEqual(started.returncode, 0)
                self.assertEqual(errors.strip().count("\n"), 0, errors)
                self.assertIn("The class did not finish", errors)


if __name__ == "__main__":
    unittest.main()
