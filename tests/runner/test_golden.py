"""The judge of a golden case catches what it must, and passes exactly what
it must: runs of small commands of this machine's, with the verdict and the
words each must get."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from runner import golden, project, runs

PRINTF = shutil.which("printf")
SH = shutil.which("sh")


def case(expected: bytes, arguments=(), holds="what it holds a program to") -> project.Case:
    folder = Path(tempfile.mkdtemp())
    (folder / "case.out").write_bytes(expected)
    return project.Case("some_demo", "case", holds, folder / "case.out",
                        arguments=list(arguments))


class Ending(unittest.TestCase):
    def test_ending_a_run_ends_what_it_started_in_a_session_of_its_own(self):
        # As bubblewrap's own process in a run's namespace, or a run under expect.
        script = ("import subprocess, sys, time; subprocess.Popen([sys.executable, '-c', "
                  "'import time; time.sleep(60)'], start_new_session=True); "
                  "print('started', flush=True); time.sleep(60)")
        process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                   start_new_session=True)
        self.assertEqual(process.stdout.readline(), b"started\n")
        below = runs.descendants(process.pid)
        self.assertEqual(len(below), 1)
        runs.end_group(process)
        process.stdout.close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and _alive(below[0]):
            time.sleep(0.05)
        self.assertFalse(_alive(below[0]), "what the run started outlived it")


    def test_where_a_run_may_start_processes_what_it_leaves_is_ended_with_it(self):
        # As on a machine without bubblewrap where the filter cannot load.
        which = shutil.which
        with mock.patch.object(runs.seccomp, "supported", return_value=False), \
                mock.patch.object(runs.shutil, "which",
                                  lambda name, *rest, **given: None if name == "bwrap"
                                  else which(name, *rest, **given)):
            sandbox = runs.probe(False, False)
        self.addCleanup(setattr, runs, "_reaping", False)
        self.assertFalse(sandbox.confine or sandbox.filter)
        self.assertTrue(sandbox.ends_orphans, sandbox.notes)
        self.assertIn("what it starts is ended when its run ends", " ".join(sandbox.notes))
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder, True)
        # A process left in a session of its own, whose parent has ended.
        command = sandbox.run_launcher(folder / "start", folder) + [
            SH, "-c", "setsid sh -c 'sleep 331 & echo $!'"]
        outcome = runs.run(command, b"", folder / "out", folder / "err", 30)
        left = int(outcome.read("stdout", 1000).decode() or "0")
        self.assertGreater(left, 0, outcome.read("stderr", 1000))
        self.assertFalse(_alive(left), "what the run left outlived it")


def _alive(pid: int) -> bool:
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Judge(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp())
        self.sandbox = runs.probe_limits(False, False)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def verdict(self, file, expected: bytes, arguments=(), line_end=b"\n", pattern=None):
        target = golden.Target(Path(file), self.sandbox, line_end=line_end, pattern=pattern)
        return golden.run(case(expected, arguments), target, self.scratch)

    def said(self, verdict) -> str:
        return "\n".join(verdict.lines)

    def test_passes_exactly_the_expected_bytes(self):
        verdict = self.verdict(PRINTF, b"one\ntwo\n", ["one\\ntwo\\n"])
        self.assertTrue(verdict.passed, self.said(verdict))
        self.assertEqual(verdict.lines, [])

    def test_arguments_arrive_as_written(self):
        joined = "|".join(project.STRAY_ARGUMENTS) + "|"
        verdict = self.verdict(PRINTF, joined.encode(), ["%s|"] + project.STRAY_ARGUMENTS)
        self.assertTrue(verdict.passed, self.said(verdict))

    def test_sees_a_missing_line_end_at_the_very_end(self):
        verdict = self.verdict(PRINTF, b"one\n", ["one"])
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.lines[0], "case: what it holds a program to")
        self.assertIn("a line end expected at the very end is missing", self.said(verdict))

    def test_sees_an_added_line_end(self):
        verdict = self.verdict(PRINTF, b"one", ["one\\n"])
        self.assertIn("ends with a line end that is not expected", self.said(verdict))

    def test_sees_plain_line_ends_where_a_windows_program_ends_lines_with_cr_lf(self):
        verdict = self.verdict(PRINTF, b"one\ntwo\n", ["one\\ntwo\\n"], line_end=b"\r\n")
        self.assertFalse(verdict.passed)
        self.assertIn("ends its lines with LF, not CR LF", self.said(verdict))

    def test_sees_an_exit_status(self):
        verdict = self.verdict(shutil.which("false"), b"")
        self.assertFalse(verdict.passed)
        self.assertIn("exit status: 1 (expected 0): main returned 1 (or the program called "
                      "exit(1)), where the listing's main returns 0", verdict.lines)

    def test_sees_standard_error(self):
        verdict = self.verdict(SH, b"", ["-c", "echo a line on standard error >&2"])
        self.assertFalse(verdict.passed)
        self.assertIn("standard error, expected empty:\na line on standard error",
                      self.said(verdict))

    def test_shows_the_pattern_as_question_marks_and_names_it(self):
        # As GCC fills a variable: every byte 0xFE.
        verdict = self.verdict(PRINTF, b"name: Ada\n", ["name: \\376\\376\\n"], pattern=0xFE)
        self.assertIn("+name: ??", self.said(verdict))
        self.assertIn("printed a field that nothing had set", self.said(verdict))

    def test_a_run_past_its_output_limit_is_stopped_with_a_sentence(self):
        verdict = self.verdict(shutil.which("yes"), b"")
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.lines[1], f"stopped: it wrote more than "
                         f"{project.LIMITS['run_output_mib']} MiB to standard output (a loop "
                         "that never ends?)")

    def test_a_run_past_its_time_is_stopped_and_leaves_no_process(self):
        # A time of its own, so that no other run on this machine looks like it.
        seconds = f"{1000 + os.getpid()}.{time.monotonic_ns()}"
        with mock.patch.dict(project.LIMITS, run_seconds=1):
            verdict = self.verdict(SH, b"", ["-c", f"sleep {seconds} & sleep {seconds}"])
        self.assertIn("stopped: it ran for more than 1 s", self.said(verdict))
        # SIGKILL reaches each process of the group in its own time: on a busy
        # machine that can take a moment after the run's own process ended.
        for _ in range(50):
            left = [entry for entry in Path("/proc").iterdir() if entry.name.isdigit()
                    and f"sleep\0{seconds}".encode() in _command_line(entry)]
            if not left:
                break
            time.sleep(0.1)
        self.assertEqual(left, [])

    def test_input_comes_through_a_pipe(self):
        given = case(b"p\n")
        given.input = self.scratch / "given.in"
        given.input.write_bytes(b"typed\n")
        given.arguments = ["-c", "test -p /dev/stdin && echo p"]
        verdict = golden.run(given, golden.Target(Path(SH), self.sandbox), self.scratch)
        self.assertTrue(verdict.passed, self.said(verdict))


def _command_line(entry: Path) -> bytes:
    """The command line of a live process: an ended one that its parent has
    not reaped yet (a zombie, state Z) has none."""
    try:
        if (entry / "stat").read_text().rpartition(")")[2].split()[0] == "Z":
            return b""
        return (entry / "cmdline").read_bytes()
    except OSError:
        return b""


class Rewrite(unittest.TestCase):
    def test_update_golden_rewrites_the_expected_file_with_plain_line_ends(self):
        given = case(b"wrong\n")
        out = given.expected.with_name("out")
        out.write_bytes(b"one\r\ntwo\r\n")
        outcome = runs.Outcome(0, out, out)
        with mock.patch.dict(os.environ, UPDATE_GOLDEN="1"):
            self.assertTrue(golden.rewrite(given, outcome))
        self.assertEqual(given.expected.read_bytes(), b"one\ntwo\n")

    def test_nothing_is_rewritten_without_update_golden(self):
        given = case(b"wrong\n")
        with mock.patch.dict(os.environ, {}, clear=True):
            self.assertFalse(golden.rewrite(given, runs.Outcome(0, given.expected, given.expected)))
        self.assertEqual(given.expected.read_bytes(), b"wrong\n")


if __name__ == "__main__":
    unittest.main()
