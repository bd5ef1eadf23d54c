"""How the cases of a check are started and stopped: a student's budget of
time in a class, past which what is left of its check stops, every program
left unfinished is not checked with the reason (never a pass, its cases
errors) and a run under way is ended; and the order in which cases start.
Small commands of this machine's stand for the programs, whose compile is
left out."""
import contextlib
import io
import shutil
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from runner import (build, checking, classroom, golden, handed_in, model, project, results, runs,
                    sessions)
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

    def test_a_student_s_budget_is_a_number_of_runs_at_their_limit(self):
        with mock.patch.dict(project.LIMITS, student_run_limits=3, run_seconds=7):
            budget = checking.student_budget()
        self.assertEqual(budget.seconds, 21)
        self.assertIn("the student's runs had taken 21 s together", budget.reason)
        self.assertIn("3 times the limit of a run", budget.reason)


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
            if scratch.parent.name == "1" and case.is_session:
                time.sleep(0.3)  # past the limit of a run, as this test sets it
            return golden.Verdict(case.full_name, True)

        found = {}
        program = "static_data_demo"
        with mock.patch.object(build, "build", lambda name, *_: build.Built(
                name, True, "", Path(SLEEP))), \
                mock.patch.object(golden, "run", run), mock.patch.object(sessions, "play", run), \
                mock.patch.dict(project.LIMITS, run_seconds=0.2):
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
        # Sessions first: the first folder's first session ran to the limit,
        # so its other cases went next, in their order, before the second
        # folder's sessions.
        self.assertEqual(order, [f"0:{sessions_of[0]}"]
                         + [f"0:{case.name}" for case in cases if case.name != sessions_of[0]]
                         + [f"1:{name}" for name in sessions_of + runs_of])
        self.assertTrue(found[0].passes and found[1].passes)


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
