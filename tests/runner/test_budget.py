"""How the cases of a check are started and stopped: after a program's N-th
case, in the order of its cases, that ran into its time limit, its later
cases are not run, whatever order the runs end in; a student's budget of
time in a class, past which what is left of its check stops, every program
left unfinished is not checked with the reason (never a pass, its cases
errors) and a run under way is ended; and the order in which cases start.
Small commands of this machine's stand for the programs, whose compile is
left out."""
import contextlib
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from runner import (build, checking, classroom, golden, handed_in, model, project, report,
                    results, runs, sessions)
from runner.toolchain import Toolchain

SLEEP = shutil.which("sleep")
LOOPS = "object_assign_demo"  # the program that stands for one that never ends


class Budget(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        toolchain = Toolchain("check", self.work / "cache", "c++", "GNU", "12", "Linux", "", [])
        self.setting = checking.Setting(toolchain, runs.probe_limits(False, False), False)
        self.ran = []
        self.ran_lock = threading.Lock()

    def built(self, program, given, toolchain, sandbox):
        return build.Built(program, True, "", Path(SLEEP))

    def a_run(self, case, target, scratch):
        """A case that passes at once, or, for LOOPS, one that sleeps past any
        budget of these tests: it ends only if the budget ends it."""
        with self.ran_lock:
            self.ran.append(case.full_name)
        if case.program == LOOPS:
            # Each case starts in a folder of its own, as a real run does: the
            # start folder is made afresh, and one shared would be taken away
            # from under another case's files.
            name = case.name.replace("/", ".")
            outcome = runs.run(target.command(["60"], scratch / f"{name}.start"), b"",
                               scratch / f"{name}.out", scratch / f"{name}.err", 60)
            return golden.Verdict(case.full_name, False, [f"it ended: {outcome.status}"])
        return golden.Verdict(case.full_name, True)

    def check(self, names, budget):
        folder = self.work / "handed-in"
        folder.mkdir(exist_ok=True)
        given = handed_in.HandIn("Zoe", {name: handed_in.Program(name, folder)
                                         for name in names})
        with mock.patch.object(build, "build", self.built), \
                mock.patch.object(golden, "run", self.a_run):
            return checking.check([given], self.setting, self.work / "runs", budget=budget)[0]

    def test_a_loop_is_stopped_at_the_budget_and_its_program_is_not_checked(self):
        budget = checking.Budget(1, "the budget ran out")
        check = self.check(["local_class_demo", LOOPS], budget)
        quick, loops = model.find(check, "local_class_demo"), model.find(check, LOOPS)
        self.assertIs(quick.kind, model.Kind.PASSED)
        self.assertIs(loops.kind, model.Kind.NOT_CHECKED)
        self.assertEqual(loops.reason, "the budget ran out")
        self.assertEqual({case.status for case in loops.cases}, {model.Status.ERROR})
        self.assertEqual(len(loops.cases), len(project.cases_of(LOOPS)))
        self.assertFalse(check.passes)
        written = results.of(check)
        self.assertEqual(written["status"], "fail")
        self.assertEqual({test["status"] for test in written["tests"]
                          if test["name"].startswith(LOOPS)}, {"error"})
        self.assertIn("the budget ran out", "\n".join(test["message"] or ""
                                                     for test in written["tests"]))

    def test_no_case_starts_once_the_budget_is_spent(self):
        check = self.check(["local_class_demo", "average_demo"], checking.Budget(0, "spent"))
        self.assertEqual(self.ran, [])
        for program in check.handed_in:
            self.assertIs(program.kind, model.Kind.NOT_CHECKED)
            self.assertEqual(program.reason, "spent")
        self.assertIs(check.status, model.Status.ERROR)

    def test_without_a_budget_every_case_runs(self):
        check = self.check(["local_class_demo", "average_demo"], None)
        self.assertTrue(check.passes)
        self.assertEqual(sorted(self.ran), sorted(
            case.full_name for name in ("local_class_demo", "average_demo")
            for case in project.cases_of(name) if not case.is_session))

    def test_a_student_s_budget_holds_every_case_of_every_program_at_its_limits(self):
        # A session may take three times a run's limit; any other case its
        # run and a second run under gdb of three times the limit.
        cases = [case for name in project.programs() for case in project.cases_of(name)]
        sessions_ = sum(case.is_session for case in cases)
        with mock.patch.dict(project.LIMITS, student_budget_times=3, run_seconds=7):
            budget = checking.student_budget()
        most = 7 * 3 * sessions_ + 7 * 4 * (len(cases) - sessions_)
        self.assertEqual(budget.seconds, 3 * most)
        self.assertIn(f"the student's runs had taken {3 * most} s together", budget.reason)
        self.assertIn("3 times what every case of every program may take within its own limits",
                      budget.reason)


class Order(unittest.TestCase):
    """With one run at a time, the order in which cases start."""

    def test_sessions_first_then_by_folder_and_a_program_that_runs_to_its_limit_first(self):
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        toolchain = Toolchain("check", work / "cache", "c++", "GNU", "12", "Linux", "", [])
        setting = checking.Setting(toolchain, runs.probe_limits(False, False), True)
        order = []
        gate = threading.Event()

        def run(case, target, scratch):
            gate.wait()  # until both folders are queued
            # The runs of the folder numbered 0 write in runs/1/, from 1 as students are.
            order.append(f"{int(scratch.parent.name) - 1}:{case.name}")
            # The first folder's first session runs into its time limit.
            limited = scratch.parent.name == "1" and case.is_session and len(order) == 1
            return golden.Verdict(case.full_name, not limited, ran_out=limited)

        found = {}
        program = "static_data_demo"
        with mock.patch.object(build, "build", lambda name, *_: build.Built(
                name, True, "", Path(SLEEP))), \
                mock.patch.object(golden, "run", run), mock.patch.object(sessions, "play", run):
            checker = checking.Checker(setting, work / "runs", project.programs(), 1, 1, None,
                                       found.__setitem__)
            for number in (0, 1):
                checker.add(number, handed_in.HandIn(str(number), {
                    program: handed_in.Program(program, work)}))
            cases = project.cases_of(program)
            while checker.waiting() != 2 * len(cases) - 1:  # the first case is taken
                time.sleep(0.01)
            gate.set()
            checker.finish()
        sessions_of = [case.name for case in cases if case.is_session]
        runs_of = [case.name for case in cases if not case.is_session]
        # Sessions first: the first folder's first session ran into its time
        # limit, so its other cases went next, in their order, before the
        # second folder's sessions.
        self.assertEqual(order, [f"0:{sessions_of[0]}"]
                         + [f"0:{case.name}" for case in cases if case.name != sessions_of[0]]
                         + [f"1:{name}" for name in sessions_of + runs_of])
        self.assertIs(model.find(found[0], program).kind, model.Kind.FAILED)
        self.assertTrue(found[1].passes)


class Cut(unittest.TestCase):
    """Which cases of a program are not run follows from whether each ran
    into its time limit, in the order of its cases, and never from the order
    in which their runs end nor from how many run at once."""

    def test_the_place_after_which_no_case_runs(self):
        with mock.patch.dict(project.LIMITS, time_limits_per_program=2):
            for ran_out, place in (([], None), ([False, True, False], None),
                                   ([True, False, True, True], 2), ([True, True], 1),
                                   ([None, True, None, True, True], 3),
                                   ([True, None, True], 2)):
                with self.subTest(ran_out=ran_out):
                    self.assertEqual(checking.last_run(ran_out), place)
        with mock.patch.dict(project.LIMITS, time_limits_per_program=1):
            self.assertEqual(checking.last_run([False, None, True, True]), 2)

    def check(self, limited, runs_at_once, seed):
        """Checks average_demo, whose cases in limited run into their time
        limit and the others pass, each run ending once a thread of the test
        lets it, in an order drawn from seed among the runs then under way.
        Gives the model of the program and the cases whose runs ended of
        themselves."""
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        toolchain = Toolchain("check", work / "cache", "c++", "GNU", "12", "Linux", "", [])
        setting = checking.Setting(toolchain, runs.probe_limits(False, False), True)
        program = "average_demo"
        changed = threading.Condition()
        under_way, ended, let = [], [], set()
        order = random.Random(seed)

        def run(case, target, scratch):
            group = runs._within.group
            with changed:
                under_way.append(case.name)
                changed.notify_all()
                while case.name not in let:
                    if group.ended:  # ended as not needed
                        under_way.remove(case.name)
                        changed.notify_all()
                        raise runs.Ended()
                    changed.wait(0.01)
                under_way.remove(case.name)
                ended.append(case.name)
                changed.notify_all()
            if case.name in limited:
                return golden.Verdict(case.full_name, False, ["stopped: its time ran out"],
                                      "stopped: its time ran out", ran_out=True,
                                      doing=runs.BUSY)
            return golden.Verdict(case.full_name, True)

        found = {}

        def letting():
            while not found:
                with changed:
                    waiting = [name for name in under_way if name not in let]
                    if waiting:
                        let.add(order.choice(waiting))
                        changed.notify_all()
                    changed.wait(0.01)
        with mock.patch.object(build, "build", lambda name, *_: build.Built(
                name, True, "", Path(SLEEP))), \
                mock.patch.object(golden, "run", run), mock.patch.object(sessions, "play", run):
            checker = checking.Checker(setting, work / "runs", project.programs(), 1,
                                       runs_at_once, None, found.__setitem__)
            letter = threading.Thread(target=letting)
            letter.start()
            checker.add(0, handed_in.HandIn("Zoe", {program: handed_in.Program(program, work)}))
            checker.finish()
            letter.join()
        return model.find(found[0], program), ended

    def test_whatever_order_the_runs_end_in_the_same_cases_are_not_run(self):
        names = [case.name for case in project.cases_of("average_demo")]
        for limited in ([names[3], names[9], names[1], names[20]], [names[0], names[-1]],
                        [names[5]], names[::2]):
            places = sorted(names.index(name) for name in limited)
            cut = places[1] if len(places) > 1 else None
            for runs_at_once, seed in ((1, 0), (3, 1), (3, 2), (len(names), 3),
                                       (len(names), 4), (len(names), 5)):
                with self.subTest(limited=limited, runs_at_once=runs_at_once, seed=seed):
                    with mock.patch.dict(project.LIMITS, time_limits_per_program=2):
                        found, ended = self.check(set(limited), runs_at_once, seed)
                    kept = names if cut is None else names[:cut + 1]
                    # Every case up to the cut ran to its end, whatever ended first.
                    self.assertLessEqual(set(kept), set(ended))
                    statuses = {case.name: case.status for case in found.cases}
                    self.assertEqual([case.name for case in found.cases], names)
                    self.assertEqual(statuses, {
                        name: (model.Status.ERROR if name not in kept else
                               model.Status.FAIL if name in limited else model.Status.PASS)
                        for name in names})
                    self.assertIs(found.kind, model.Kind.FAILED)
                    self.assertEqual(found.failed, len(names) - len(kept) + len(
                        [name for name in kept if name in limited]))
                    if cut is not None and cut < len(names) - 1:
                        first, second = [names[place] for place in places[:2]]
                        why = (f"not run: average_demo ran into its time limit in {first} and "
                               f"{second}, busy computing each time, and no case after the "
                               "second in cases.txt that does so is run")
                        self.assertEqual({case.finding for case in found.cases
                                          if case.status is model.Status.ERROR}, {why})
                        self.assertEqual({found.message(case) for case in found.cases
                                          if case.status is model.Status.ERROR}, {why})
                        said = report.program_report(found, "report.txt")
                        self.assertEqual(said[0], f"== average_demo: {found.failed} of "
                                         f"{len(names)} cases fail, {len(names) - cut - 1} of "
                                         "them not run")
                        self.assertIn(f"{len(names) - cut - 1} of its cases were {why}.", said)


@unittest.skipUnless(Path("/proc/self/task").exists(), "the state of a process is read from /proc")
class Doing(unittest.TestCase):
    """What a run whose time ran out was doing, read from the state of its
    processes: each child here has shown that it is where it stays."""

    def doing(self, code: str, settles: bool) -> str:
        child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE)
        try:
            child.stdout.readline()
            while settles and runs._state(f"/proc/{child.pid}/task/{child.pid}") != "S":
                time.sleep(0.01)
            return runs.doing_of(child.pid)
        finally:
            child.kill()
            child.wait()
            child.stdout.close()

    def test_busy_blocked_and_reading(self):
        self.assertEqual(self.doing("print(flush=True)\nwhile True:\n    pass", False),
                         runs.BUSY)
        self.assertEqual(self.doing("import time\nprint(flush=True)\ntime.sleep(60)", True),
                         runs.BLOCKED)
        # Blocked in a read of descriptor 0, where /proc tells which call it is in.
        reads = ("import os\nr, w = os.pipe()\nos.dup2(r, 0)\nprint(flush=True)\n"
                 "os.read(0, 1)")
        self.assertEqual(self.doing(reads, True), runs.READING if os.access(
            "/proc/self/syscall", os.R_OK) and os.uname().machine in runs.READ_CALLS
            else runs.BLOCKED)
        # A thread of its own that computes is enough.
        threaded = ("import threading\nthreading.Thread(target=lambda: [0 for _ in iter(int, "
                    "1)]).start()\nprint(flush=True)\nthreading.Event().wait()")
        self.assertEqual(self.doing(threaded, False), runs.BUSY)

    @unittest.skipUnless(sessions.available(), "expect is not installed")
    def test_a_session_whose_wait_runs_out_says_what_its_program_was_doing(self):
        case = next(case for case in project.cases_of("average_demo")
                    if case.name == "sample.session/terminal")
        work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, work)
        program = work / "average_demo"  # a script under the name that the session runs
        for after, doing in (("while :; do :; done", runs.BUSY), ("sleep 60", runs.BLOCKED),
                             ("exit 0", None)):
            with self.subTest(doing=doing):
                program.write_text(f"#!/bin/sh\necho 'Enter three values'\n{after}\n")
                program.chmod(0o755)
                target = golden.Target(program, runs.probe_limits(False, False))
                with mock.patch.dict(project.LIMITS, session_wait_seconds=1):
                    verdict = sessions.play(case, target, work)
                self.assertFalse(verdict.passed)
                # One that ended before the screen showed all is no time limit's.
                self.assertEqual(verdict.ran_out, doing is not None, verdict.lines)
                self.assertEqual(verdict.doing, doing or "")

    def test_a_run_that_ran_out_of_processor_time_was_busy(self):
        outcome = runs.Outcome(golden.SIGXCPU, Path("out"), Path("err"))
        self.assertTrue(golden.ran_out(outcome))
        self.assertEqual(golden.doing_of(outcome), runs.BUSY)
        self.assertFalse(golden.ran_out(runs.Outcome(137, Path("out"), Path("err"))))


class Table(unittest.TestCase):
    def test_a_reason_shared_by_a_student_s_programs_is_shown_once_under_its_row(self):
        reason = "the check of this student stopped"
        programs = [model.not_run(name, model.Kind.NOT_CHECKED, reason, [])
                    for name in project.programs()]
        student = model.Check("Zoe", programs, project.programs(), number=1)
        with tempfile.TemporaryDirectory() as out, \
                contextlib.redirect_stdout(io.StringIO()) as said:
            classroom.print_table(model.Class([student]), Path(out), [])
        self.assertEqual(said.getvalue().count(reason), 1, said.getvalue())


class Memory(unittest.TestCase):
    def test_a_control_group_s_limit_holds_the_runs_at_once_to_what_it_leaves(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            (folder / "cgroup").write_text("0::/box\n")
            (folder / "box").mkdir()
            (folder / "box" / "memory.current").write_text(f"{1024 * 1024 * 1024}\n")
            for limit, room in ((f"{3 * 1024 * 1024 * 1024}", 2048), ("max", None)):
                (folder / "box" / "memory.max").write_text(limit + "\n")
                self.assertEqual(checking._group_room_mib(folder / "cgroup", folder), room)
            (folder / "cgroup").write_text("1:name=systemd:/\n")
            self.assertIsNone(checking._group_room_mib(folder / "cgroup", folder))


if __name__ == "__main__":
    unittest.main()
