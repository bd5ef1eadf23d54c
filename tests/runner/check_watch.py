"""A watch as a learner runs it, at a terminal through expect (watch.exp):
it checks a program again within WITHIN s of each save (a poll, the quiet
time and 2 s to spare), an editor's save by a rename among them, and a save
made during a check after that check; its
results go into the one folder given, never under build/checks/; Ctrl-C ends
it and every process it started, with exit status 130. Then a watch whose
runs are not confined, so that nothing but the watch itself ends them, is
interrupted by Ctrl-C's signal and by SIGTERM while its program runs. Each
runs the real check, with the check's compiler."""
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

from leftovers import RUNNING, left_by, text
from runner import model, project

ROOT = project.ROOT
LISTING = ROOT / "average_demo" / "main.cpp"
DESCENDANTS = ROOT / "tests" / "harness" / "check_class.py"
SECONDS = project.LIMITS["version_check_seconds"]
# A look at most a poll after a save, then the quiet time, and room for a busy machine.
WITHIN = project.LIMITS["watch_poll_seconds"] + project.LIMITS["watch_quiet_seconds"] + 2
LOOP = ("int main()\n{\n    volatile unsigned long turns = 0;\n    for (;;)\n"
        "        turns = turns + 1;\n}\n")


def descendants(pid: int):
    done = subprocess.run([sys.executable, str(DESCENDANTS), "descendants", str(pid)],
                          capture_output=True, text=True, check=True)
    return [int(each) for each in done.stdout.split()]


def left(pids, marker: str):
    """Those of pids still there once they had a few seconds to end, fewer
    than the processor time of a run, and any other process of the program
    whose source holds marker, such as one started as the watch ended: a
    process that has ended but is not yet reaped is not there."""
    deadline = time.monotonic() + 5
    while True:
        found = there(set(pids) | set(of_build(marker)))
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def of_build(marker: str):
    """Every process whose command names the build of the source that holds marker."""
    builds = [str(source.parents[1]) for source in
              (ROOT / "build" / "cache" / "check" / "builds").glob("*/work/average_demo/main.cpp")
              if marker in text(source)]
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and any(build in text(Path("/proc", entry, "cmdline"))
                                   for build in builds):
            found.append(int(entry))
    return found


def there(pids):
    found = []
    for pid in sorted(pids):
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
                state = file.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode(errors="replace")
        except (OSError, IndexError):
            continue
        if state != "Z":
            found.append(f"{pid}: {command}")
    return found


@unittest.skipUnless(shutil.which("expect") and os.path.isdir("/proc"),
                     "needs expect (Debian package expect) and /proc")
class Watch(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work, True)
        self.folder = self.work / "mine"
        (self.folder / "average_demo").mkdir(parents=True)
        self.out = self.work / "out"

    def test_a_watch_at_a_terminal_checks_each_save_and_ends_with_ctrl_c(self):
        shutil.copy(LISTING, self.folder / "average_demo" / "main.cpp")
        done = subprocess.run(["expect", "-f", str(ROOT / "tests" / "runner" / "watch.exp"),
                               sys.executable, str(ROOT / "check.py"), str(self.folder),
                               str(self.out), str(LISTING), str(SECONDS), str(RUNNING),
                               str(WITHIN)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=8 * SECONDS, cwd=ROOT)
        said = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, said[-4000:])
        ended = json.loads(said.strip().splitlines()[-1])
        self.assertEqual(ended["status"], 130, said[-4000:])
        self.assertTrue(ended["processes"], "no process was seen below the watch")
        self.assertEqual(left(ended["processes"], str(self.folder)), [])
        # Of the copies that its runs ran, only that of the check cut short
        # was there: each check drops those of the one before. Once the
        # watch has ended, none is left.
        self.assertEqual(len(ended["copies"]), 1, ended["copies"])
        self.assertEqual(left_by(ended["pid"]), [])
        # The results are those of the last check that finished, the second
        # of two saves, and they went nowhere else.
        check = model.load_check(self.out)
        failed = "\n".join(line for case in model.find(check, "average_demo").cases
                            for line in case.lines).splitlines()
        self.assertIn("+The mean of three is: 23", failed)
        self.assertIn("The mean of three is: ",
                      (self.out / "handed-in" / "average_demo" / "main.cpp").read_text())
        self.assertEqual([place for place in (ROOT / "build" / "checks").glob("*/check.json")
                          if str(self.folder) in text(place)], [])

    def test_an_unconfined_watch_ends_every_process_when_it_is_interrupted(self):
        # A search path without bubblewrap: nothing confines the runs, and
        # none dies with the runner unless the watch ends it.
        path = self.work / "unconfined"
        path.mkdir()
        # The spare users that compile and run must reach the commands too.
        for folder in (self.work, path):
            folder.chmod(0o755)
        for folder in ("/usr/local/bin", "/usr/bin"):
            for command in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                if command != "bwrap" and not (path / command).exists():
                    os.symlink(os.path.join(folder, command), path / command)
        (self.folder / "average_demo" / "main.cpp").write_text(f"{LOOP}// {self.folder}\n")
        for how, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(how=how.name):
                with open(self.work / "said", "w+") as said:
                    watcher = subprocess.Popen(
                        [sys.executable, str(ROOT / "check.py"), "--watch", "--out",
                         str(self.out), str(self.folder)], stdin=subprocess.DEVNULL,
                        stdout=said, stderr=said, env=dict(os.environ, PATH=str(path)),
                        start_new_session=True)
                    try:
                        below = self.running(watcher)
                    finally:
                        if how is signal.SIGINT:
                            os.killpg(watcher.pid, how)  # as Ctrl-C does, to the whole group
                        else:
                            watcher.send_signal(how)
                        ended = watcher.wait(timeout=60)
                    said.seek(0)
                    text = said.read()
                self.assertEqual(ended, status, text)
                self.assertIn("runs are not confined", text)
                self.assertNotIn("\033[", text, "a screen that is no terminal was cleared")
                self.assertEqual(left(below, str(self.folder)), [])
                self.assertEqual(left_by(watcher.pid), [])
                self.assertEqual(text.strip().splitlines()[-1],
                                 f"The watch ended: it was interrupted during a check of "
                                 f"{self.folder}, which did not finish; no check of it finished.")

    def running(self, watcher: subprocess.Popen):
        """Every process below the watch, once its program runs."""
        deadline = time.monotonic() + SECONDS
        while time.monotonic() < deadline and watcher.poll() is None:
            below = descendants(watcher.pid)
            names = []
            for pid in below:
                try:
                    names.append(Path(f"/proc/{pid}/comm").read_text().strip())
                except OSError:
                    pass
            if "average_demo" in names:
                return below
            time.sleep(0.1)
        self.fail("the program of the watch was not seen running")


if __name__ == "__main__":
    unittest.main()
