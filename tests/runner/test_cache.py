"""The build cache keeps to its size, dropping the builds used longest ago
first and never one that a check holds; the folder of a check that was
killed goes, that of one still running stays; a lock whose file the pruning
removed is taken again on the file that is there; the results of the last
checks are kept, and those of every check still running; a check drops its
filters' folders and those of the processes of its class, never another's;
and what the check writes is private. Made-up caches: no compiler runs."""
import contextlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from runner import cache, cli, locks, private, project, runs
from runner.locks import locked, only_one

MIB = 1024 * 1024


class Prune(unittest.TestCase):
    def setUp(self):
        self.cache = Path(tempfile.mkdtemp())
        patch = mock.patch.dict(project.LIMITS, {"cache_mib": 3})
        patch.start()
        self.addCleanup(patch.stop)

    def tearDown(self):
        shutil.rmtree(self.cache)

    def entry(self, preset: str, name: str, mib: int, used: float, mode: int = 0o700) -> Path:
        entry = self.cache / preset / "builds" / name
        private.folder(entry / "work")
        os.chmod(entry / "work", mode)
        # A little less than mib, with built.json.
        (entry / "work" / "program").write_bytes(b"\0" * (mib * MIB - 1024))
        (entry / "built.json").write_text("{}")
        os.utime(entry / "built.json", (used, used))
        (entry.parent / f"{name}.lock").touch()
        return entry

    def kept(self):
        return sorted(entry.name for entry in self.cache.glob("*/builds/*") if entry.is_dir())

    def test_the_builds_used_longest_ago_go_first_until_the_rest_fit(self):
        now = time.time()
        for name, preset, used in (("a", "check", 50), ("b", "check-libcxx", 40),
                                   ("c", "check", 30), ("d", "check", 20), ("e", "check", 10)):
            self.entry(preset, name, 1, now - used)
        cache.prune(self.cache)
        self.assertEqual(self.kept(), ["c", "d", "e"])
        self.assertEqual(sorted(path.name for path in self.cache.glob("*/builds/*.lock")),
                         ["c.lock", "d.lock", "e.lock"])

    def test_a_build_that_a_check_holds_is_kept_past_the_size(self):
        now = time.time()
        held = self.entry("check", "held", 2, now - 100)
        self.entry("check", "old", 1, now - 50)
        self.entry("check", "new", 2, now)
        with locked(held.with_name("held.lock")):
            cache.prune(self.cache)
        self.assertEqual(self.kept(), ["held"])

    def test_a_build_that_an_older_check_left_open_to_others_goes_though_it_fits(self):
        self.entry("check", "open", 1, time.time(), mode=0o755)
        self.entry("check", "closed", 1, time.time())
        cache.prune(self.cache)
        self.assertEqual(self.kept(), ["closed"])

    def test_the_folder_of_a_check_that_was_killed_goes_and_that_of_one_running_stays(self):
        running = private.folder(self.cache / cache.RUNNING)
        for name in ("ended", "running", "lockless"):
            (running / name / "0").mkdir(parents=True)
            (running / name / "0" / "program").write_text("a copy\n")
        (running / "ended.lock").touch()
        (running / "gone.lock").touch()
        with only_one(running / "running.lock") as mine:
            self.assertTrue(mine)
            cache._drop_stale(running)
        self.assertEqual(sorted(path.name for path in running.iterdir()),
                         ["running", "running.lock"])


class Filters(unittest.TestCase):
    def test_a_check_drops_its_filters_and_those_of_its_class_s_processes_alone(self):
        # A process of its class, killed before it dropped its own; a folder
        # that an interrupt left uncounted; and one of another process.
        helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        other = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        self.addCleanup(other.kill)
        made = {name: tempfile.mkdtemp(prefix=f"{runs.FILTERS}{pid}-")
                for name, pid in (("own", os.getpid()), ("helper", helper.pid),
                                  ("other", other.pid))}
        self.addCleanup(shutil.rmtree, made["other"], True)
        with mock.patch.object(runs, "_helper_pids", set()):
            runs.keep_helper(helper)
            helper.kill()
            helper.wait()
            runs.forget_helper(helper)
            runs.drop_filters()
        self.assertEqual({name for name, folder in made.items() if os.path.exists(folder)},
                         {"other"})


class Locks(unittest.TestCase):
    def test_a_lock_whose_file_was_removed_is_taken_on_the_file_there(self):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        path = folder / "entry.lock"
        waiting, holding, done = threading.Event(), threading.Event(), threading.Event()

        def second():
            waiting.set()
            with locked(path):
                holding.set()
                done.wait(10)

        with locked(path):
            thread = threading.Thread(target=second)
            thread.start()
            waiting.wait(10)
            time.sleep(0.2)  # the second waits on the file that goes
            path.unlink()
        try:
            self.assertTrue(holding.wait(10))
            with only_one(path) as free:
                self.assertFalse(free, "the second holds a lock on a file that is gone")
        finally:
            done.set()
            thread.join()

    def test_a_lock_got_at_once_on_a_file_just_removed_is_tried_on_the_file_there(self):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        path = folder / "entry.lock"
        opened = []

        def open_then_removed(given: Path):
            file = real(given)
            if not opened:  # a pruning removes it between its open and its lock
                given.unlink()
            opened.append(given)
            return file

        real = locks._open
        with mock.patch.object(locks, "_open", open_then_removed):
            with only_one(path) as mine:
                self.assertTrue(mine)
                with only_one(path) as other:
                    self.assertFalse(other, "two hold the lock of one path")


class KeptChecks(unittest.TestCase):
    def setUp(self):
        self.checks = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.checks)
        self.holding = contextlib.ExitStack()
        self.addCleanup(self.holding.close)

    def check(self, name: str, running: bool = False):
        (self.checks / name).mkdir()
        (self.checks / name / "results.json").write_text("{}")
        if running:
            self.assertTrue(self.holding.enter_context(only_one(self.checks / f".{name}.lock")))

    def kept(self):
        return sorted(entry.name for entry in self.checks.iterdir()
                      if not entry.name.startswith("."))

    def test_the_last_few_are_kept_and_every_one_still_running(self):
        names = [f"20240305-1407{number:02}-{100 + number}" for number in range(40)]
        running = names[:5] + names[30:33]
        for name in names:
            self.check(name, name in running)
        # A check that holds its lock but has not made its folder yet.
        self.assertTrue(self.holding.enter_context(only_one(self.checks / ".starting.lock")))
        (self.checks / ".gone.lock").touch()
        cli._prune(self.checks)
        ended = [name for name in names if name not in running]
        self.assertEqual(self.kept(), sorted(running + ended[-(cli.KEPT_CHECKS - 1):]))
        self.assertEqual(sorted(path.name for path in self.checks.glob(".*.lock")),
                         sorted([".starting.lock"] + [f".{name}.lock" for name in self.kept()]))
        # Once they end, the next check keeps the last few alone.
        self.holding.close()
        cli._prune(self.checks)
        self.assertEqual(self.kept(), names[-(cli.KEPT_CHECKS - 1):])


class Private(unittest.TestCase):
    def test_folders_and_files_are_open_to_their_owner_alone(self):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        old = folder / "old"
        old.mkdir(mode=0o755)
        (old / "results.json").write_text("{}")
        os.chmod(old / "results.json", 0o644)
        private.folder(folder / "a" / "b", passable=True)
        private.folder(folder / "c" / "d")
        private.folder(old)
        private.write_text(old / "results.json", "{}\n")
        private.write_bytes(folder / "a" / "b" / "new", b"new\n")
        mode = {path.relative_to(folder).as_posix(): stat.S_IMODE(path.stat().st_mode)
                for path in folder.rglob("*")}
        self.assertEqual(mode, {"a": 0o711, "a/b": 0o711, "a/b/new": 0o600, "c": 0o711,
                                "c/d": 0o700, "old": 0o700, "old/results.json": 0o600})
        self.assertEqual((old / "results.json").read_text(), "{}\n")


if __name__ == "__main__":
    unittest.main()
