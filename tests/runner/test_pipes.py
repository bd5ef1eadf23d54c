"""A run's outputs are pipes that the runner reads as they are written: a
program cannot seek back in them, cut them or write over them, each is kept
up to its cap and a run that writes past it is ended, its input is fed while
its output is read, and a process that it leaves holding them does not hold
the runner, but for a run that waits for what its program started, which
ends once nothing holds them, or says at its time that something did. Each
is tried on each way the runner waits: for the run's end by its descriptor
(Linux), by looking (macOS, which has no such descriptor, nor poll where
Python lacks it), and with a thread for each pipe (Windows).
Python itself stands for the program."""
import contextlib
import os
import select
import shutil
import signal
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

from runner import runs

# Writes a wrong line, then tries to make the output hold only a right one.
REWRITES = r"""
import os, sys
for out in (1, 2):
    os.write(out, b"wrong\n")
    for attempt in (lambda: os.lseek(out, 0, os.SEEK_SET), lambda: os.ftruncate(out, 0),
                    lambda: os.pwrite(out, b"right\n", 0)):
        try:
            attempt()
        except OSError as error:
            os.write(out, f"refused: {error.strerror}\n".encode())
"""


def ways():
    """The ways the runner waits, each with what makes it wait so here."""
    yield "by the run's descriptor", contextlib.nullcontext()
    yield "by looking", mock.patch.object(runs, "_end_of", return_value=None)
    if hasattr(select, "poll"):
        yield "by looking, with select", _without_poll()
    yield "by a thread for each pipe", mock.patch.object(runs, "PIPES_WAITED", False)


@contextlib.contextmanager
def _without_poll():
    poll = select.poll
    with mock.patch.object(runs, "_end_of", return_value=None):
        del select.poll
        try:
            yield
        finally:
            select.poll = poll


class Pipes(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def run_python(self, code: str, given: bytes = b"", seconds: float = 60) -> runs.Outcome:
        return runs.run([sys.executable, "-c", code], given, self.folder / "out",
                        self.folder / "err", seconds)

    def test_what_a_program_wrote_stays_as_written(self):
        for way, waiting in ways():
            with self.subTest(way), waiting:
                outcome = self.run_python(REWRITES)
                self.assertEqual(outcome.status, 0)
                for which in ("stdout", "stderr"):
                    kept = outcome.read(which, 1000).decode()
                    self.assertEqual(kept.split("\n")[0], "wrong")
                    self.assertEqual(kept.count("refused: "), 3, kept)
                    self.assertNotIn("right", kept)

    @unittest.skipUnless(sys.platform.startswith("linux"), "outputs are sockets on Linux only")
    def test_a_byte_sent_out_of_band_is_kept_in_its_place(self):
        sends = ("import os, socket\nout = socket.socket(fileno=os.dup(1))\n"
                 "out.send(b'ab'); out.send(b'!', socket.MSG_OOB); out.send(b'cd')\n")
        for way, waiting in ways():
            with self.subTest(way), waiting:
                self.assertEqual(self.run_python(sends).read("stdout", 10), b"ab!cd")

    def test_a_program_cannot_open_its_output_again_to_read_it_back(self):
        # Through /proc a pipe opens as either end: a program that read back
        # what it wrote would take it away before the runner read it. A mode
        # on the pipe held back neither root nor its owner, who may change
        # it first: tried by root and, as an ordinary user's check is, by a
        # spare user whose runner owns what it gives the run.
        # Each output is given the mode by its descriptor, which only ever
        # names the run's own output here: /dev/stderr redirected to
        # /dev/null would name /dev/null itself.
        tries = ["sh", "-c", "for output in 1 2; do chmod 600 /proc/self/fd/$output; "
                 "if true </proc/self/fd/$output; then echo opened; else echo refused; fi; done"]
        for way, waiting in ways():
            with self.subTest(way), waiting:
                by_root = self.folder / "by-root"
                self.assertEqual(runs.run(tries, b"", by_root / "out", by_root / "err", 60,
                                          cwd=Path("/")).read("stdout", 100),
                                 b"refused\nrefused\n")
                self.assertEqual(self.as_an_ordinary_user(tries), b"refused\nrefused\n")

    def as_an_ordinary_user(self, command) -> bytes:
        """What command wrote to standard output, run by a runner that is not
        root, in a child of this process."""
        if os.geteuid() != 0:
            return runs.run(command, b"", self.folder / "out", self.folder / "err", 60,
                            cwd=Path("/")).read("stdout", 100)
        spare = runs.SPARE_USERS - 1
        os.chown(self.folder, spare, spare)
        reading, writing = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.close(reading)
                os.setgroups([])
                os.setgid(spare)
                os.setuid(spare)
                outcome = runs.run(command, b"", self.folder / "out", self.folder / "err", 60,
                                   cwd=Path("/"))
                os.write(writing, outcome.read("stdout", 100))
            finally:
                os._exit(0)
        os.close(writing)
        with os.fdopen(reading, "rb") as said:
            written = said.read()
        os.waitpid(child, 0)
        return written

    def test_input_is_fed_while_output_is_read(self):
        # Far more than a pipe holds, each way: a runner that fed all its
        # input before reading would wait on the program for good.
        given = bytes(range(256)) * 2048
        echo = "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read())"
        for way, waiting in ways():
            with self.subTest(way), waiting:
                outcome = self.run_python(echo, given)
                self.assertEqual(outcome.status, 0)
                self.assertEqual(outcome.read("stdout", len(given) + 1), given)

    def test_each_output_is_kept_to_its_cap_and_a_run_past_it_is_ended(self):
        cap = runs.output_cap()
        limit = runs.LIMITS["run_output_mib"] * 1024 * 1024
        self.assertGreater(cap, limit)
        endless = ("import os, signal\nsignal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
                   "while True:\n    os.write({}, b'x' * 1000)\n")
        exactly = f"import os\nos.write(1, b'x' * {cap})\nos.write(2, b'y' * {cap})\n"
        for way, waiting in ways():
            with self.subTest(way), waiting:
                for which, out in (("stdout", 1), ("stderr", 2)):
                    # Ended, not run to its time: its time is longer than the test may take.
                    outcome = self.run_python(endless.format(out), seconds=3600)
                    self.assertEqual(outcome.status, 128 + signal.SIGKILL)
                    self.assertEqual(outcome.size(which), cap)
                    self.assertEqual(outcome.read(which, 3), b"xxx")
                outcome = self.run_python(exactly)
                self.assertEqual(outcome.status, 0)
                self.assertEqual((outcome.size("stdout"), outcome.size("stderr")), (cap, cap))

    def test_a_process_left_holding_the_pipes_does_not_hold_the_run(self):
        # Its own session, so that ending the run's group misses it.
        leaves = ("import os, subprocess, sys\n"
                  "left = subprocess.Popen(['sleep', '3600'], start_new_session=True)\n"
                  "print(left.pid, flush=True)\nprint('ended', file=sys.stderr)\n")
        for way, waiting in ways():
            with self.subTest(way), waiting:
                done = []
                running = threading.Thread(target=lambda: done.append(self.run_python(leaves)),
                                           daemon=True)
                running.start()
                running.join(timeout=120)  # far less than the 3600 s it would otherwise take
                self.assertFalse(running.is_alive())
                outcome = done[0]
                left = int(outcome.read("stdout", 100))
                os.kill(left, signal.SIGKILL)
                self.assertEqual(outcome.status, 0)
                self.assertEqual(outcome.read("stderr", 100), b"ended\n")

    def test_a_whole_run_lasts_until_what_its_program_started_lets_go_of_it(self):
        # A process that the program starts and does not wait for, which
        # writes once the program has ended, or holds the output for good.
        starts = ("import subprocess, sys\n"
                  "subprocess.Popen([sys.executable, '-c', sys.argv[1]])\n"
                  "print('early', flush=True)\n")
        late = "import time; time.sleep(0.3); print('late', flush=True)"
        held = "import time; time.sleep(3600)"
        for way, waiting in ways():
            if way == "by a thread for each pipe":  # nothing can wait for a pipe there
                continue
            with waiting:
                for started, seconds, written, left in ((late, 60, b"early\nlate\n", False),
                                                        (held, 1, b"early\n", True)):
                    with self.subTest(way, left=left):
                        outcome = runs.run([sys.executable, "-c", starts, started], b"",
                                           self.folder / "out", self.folder / "err", seconds,
                                           whole=True)
                        self.assertEqual(outcome.status, 0)
                        self.assertEqual(outcome.read("stdout", 100), written)
                        self.assertEqual(outcome.left_running, left)


if __name__ == "__main__":
    unittest.main()
