"""What a confined run sees and what holds it, tried through the launcher
that every run goes through, on this machine: the folders that the documents'
paragraph names and no others, the limits set inside the sandbox, the
filter that lets threads start and ends a run that starts a process or
takes memory that no process maps, confined or not (bubblewrap hidden, as
on a machine without it), and, run by root, a spare user whom the system's
permissions hold. The confined ones need bubblewrap, as CI has it; the last
needs root, as CI is."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import build, handed_in, private, project, runs, toolchain
from test_readme_confinement import paragraph

ROOT = project.ROOT


# How a run ends that the filter stopped: killed by SIGSYS, through bubblewrap.
STOPPED = 128 + signal.SIGSYS


def launched(sandbox, command, program_folder: Path, given: bytes = b"", forks: bool = False):
    """command run as a program's run is, confined, with its program folder;
    with forks, as the run under gdb is."""
    scratch = Path(tempfile.mkdtemp())
    try:
        with tempfile.TemporaryDirectory() as outputs:
            outcome = runs.run(sandbox.run_launcher(scratch, program_folder, forks) + command, given,
                               Path(outputs) / "out", Path(outputs) / "err", 30)
            return (outcome.status, outcome.read("stdout", 1 << 20).decode(),
                    outcome.read("stderr", 1 << 20).decode())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def unconfined_probe(uses_address: bool = False) -> runs.Sandbox:
    """The probe of a machine without bubblewrap."""
    which = shutil.which
    with mock.patch.object(runs.shutil, "which",
                           lambda name, *rest, **given: None if name == "bwrap"
                           else which(name, *rest, **given)):
        return runs.probe(uses_address=uses_address, under_wine=False)


class Held:
    """What the filter holds a run to, tried on self.sandbox."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox = cls.probe()
        # A program's folder outside /tmp, as the build cache is.
        cls.folder = Path(tempfile.mkdtemp(dir=ROOT / "build", prefix="confinement-"))
        os.chmod(cls.folder, 0o755)
        (cls.folder / "program").write_text("a program\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_process_that_it_starts_ends_it(self):
        status, out, err = launched(self.sandbox, ["/usr/bin/sh", "-c",
                                                   "/usr/bin/true; echo went on"], self.folder)
        self.assertEqual((status, out, err), (STOPPED, "", ""),
                         "a process started under the filter")

    @unittest.skipUnless(os.path.exists("/usr/bin/python3"), "the system has no python3")
    def test_its_threads_start_and_a_process_or_hidden_memory_ends_it(self):
        # After a thread, each attempt; nothing after it may run. ctypes
        # reaches the C library's calls that Python does not wrap.
        attempts = {"fork": "os.fork()",
                    "posix_spawn": "os.posix_spawn('/usr/bin/true', ['true'], {})",
                    "memfd_create": "os.write(os.memfd_create('held'), b'x')",
                    "shmget": "ctypes.CDLL(None).shmget(0, 1 << 20, 0o1600)",
                    "msgget": "ctypes.CDLL(None).msgget(0, 0o1600)",
                    "semget": "ctypes.CDLL(None).semget(0, 1, 0o1600)",
                    "unshare": "ctypes.CDLL(None).unshare(0x10000000)"}
        for name, attempt in attempts.items():
            with self.subTest(attempt=name):
                status, out, err = launched(
                    self.sandbox, ["/usr/bin/python3", "-S", "-c",
                                   "import ctypes, os, threading\n"
                                   "t = threading.Thread(target=print, args=('a thread',), "
                                   "kwargs={'flush': True})\n"
                                   f"t.start(); t.join()\n{attempt}\nprint('went on')\n"],
                    self.folder)
                self.assertEqual((status, out), (STOPPED, "a thread\n"), err)

    @unittest.skipUnless(os.path.exists("/usr/bin/python3"), "the system has no python3")
    def test_no_call_hands_pages_to_an_output_and_the_run_goes_on(self):
        # Each fails as a call that does not exist; io_uring_setup is 425 on
        # every machine the filter knows.
        attempts = {"vmsplice": "libc.vmsplice(1, None, 0, 0)",
                    "splice": "libc.splice(0, None, 1, None, 1, 0)",
                    "tee": "libc.tee(0, 1, 1, 0)",
                    "sendfile": "libc.sendfile(1, 0, None, 1)",
                    "io_uring_setup": "libc.syscall(425, 1, ctypes.create_string_buffer(120))"}
        script = "import ctypes, errno\nlibc = ctypes.CDLL(None, use_errno=True)\n"
        for name, attempt in attempts.items():
            script += (f"print('{name}', {attempt} == -1 and ctypes.get_errno() == errno.ENOSYS, "
                       "flush=True)\n")
        status, out, err = launched(self.sandbox, ["/usr/bin/python3", "-S", "-c", script],
                                    self.folder)
        self.assertEqual((status, out.splitlines()),
                         (0, [f"{name} True" for name in attempts]), err)

    @unittest.skipUnless(os.path.exists("/usr/bin/python3"), "the system has no python3")
    def test_a_run_that_may_start_processes_is_held_to_the_memory_it_shows(self):
        status, out, err = launched(self.sandbox, ["/usr/bin/sh", "-c", "/usr/bin/echo started"],
                                    self.folder, forks=True)
        self.assertEqual((status, out), (0, "started\n"), err)
        status, out, err = launched(self.sandbox, ["/usr/bin/python3", "-S", "-c",
                                                   "import os\nos.memfd_create('held')\n"
                                                   "print('went on')\n"],
                                    self.folder, forks=True)
        self.assertEqual((status, out), (STOPPED, ""), err)

    def test_it_gets_no_descriptor_and_a_built_environment(self):
        os.environ["CHECK_CONFINEMENT_SECRET"] = "do not pass me on"
        kept = os.open(ROOT / "README.md", os.O_RDONLY)
        os.set_inheritable(kept, True)
        try:
            out = launched(self.sandbox, ["/usr/bin/find", "/proc/self/fd/", "-mindepth", "1",
                                          "-printf", "%f %l\\n"], self.folder)[1]
            environment = launched(self.sandbox, ["/usr/bin/env"], self.folder)[1]
        finally:
            os.close(kept)
            del os.environ["CHECK_CONFINEMENT_SECRET"]
        # Beyond 0, 1 and 2, only find's own: the folder it starts in (/tmp
        # confined, a fresh one in the system's temporary folder unconfined)
        # and the one it lists.
        started = ("/tmp",) if self.sandbox.confine else (tempfile.gettempdir(),)
        others = [line.split()[1] for line in out.splitlines() if int(line.split()[0]) > 2]
        self.assertTrue(all(other.startswith("/proc/") or other == "/tmp"
                            or os.path.dirname(other) in started for other in others), out)
        self.assertNotIn("do not pass me on", environment)
        self.assertIn("PATH=/usr/local/bin:/usr/bin:/bin", environment.splitlines())


@unittest.skipUnless(shutil.which("bwrap"), "bubblewrap is not installed")
class Confined(Held, unittest.TestCase):
    probe = staticmethod(lambda: runs.probe(uses_address=False, under_wine=False))

    def test_it_is_confined_with_the_filter(self):
        self.assertTrue(self.sandbox.confine, self.sandbox.notes)
        self.assertTrue(self.sandbox.filter, self.sandbox.notes)

    def test_it_sees_what_the_documents_say_and_nothing_else(self):
        said = paragraph()
        seen_part, _, unseen_part = said.partition(": not this project")
        named = set(re.findall(r"`(/[^`]*)`", seen_part))
        unseen = set(re.findall(r"`(/[^`]*)`", unseen_part.split(". ")[0]))
        self.assertTrue({"/usr", "/tmp", "/proc", "/dev", "/home", "/root"} <= named | unseen)
        # find is one process, which the filter lets run.
        places = ["/", "/etc", str(ROOT), str(ROOT / "build"), str(self.folder)]
        status, out, err = launched(self.sandbox, ["/usr/bin/find", *places, "-maxdepth", "1",
                                                   "-mindepth", "1"], self.folder)
        found = {place: set() for place in places}
        for line in out.splitlines():
            found[os.path.dirname(line)].add(line)
        own_top = "/" + self.folder.parts[1]
        expected = {path for path in named if path.count("/") == 1 and os.path.lexists(path)}
        self.assertEqual(found["/"] - {own_top}, expected - {own_top}, err)
        self.assertFalse(found["/"] & unseen)
        self.assertEqual(found["/etc"], {"/etc/alternatives", "/etc/ld.so.cache"})
        self.assertLessEqual(found["/etc"], named)
        # Of the project's own folder only the way to the program's is there.
        self.assertEqual(found[str(ROOT)], {str(ROOT / "build")}, err)
        self.assertEqual(found[str(ROOT / "build")], {str(self.folder)}, err)
        self.assertEqual(found[str(self.folder)], {str(self.folder / "program")}, err)

    def test_its_limits_are_set_inside(self):
        status, out, err = launched(self.sandbox, ["/usr/bin/cat", "/proc/self/limits"],
                                    self.folder)
        limits = {line[:26].strip(): line[26:].split()[0] for line in out.splitlines()[1:]}
        self.assertEqual(limits["Max processes"], str(project.LIMITS["run_tasks"]))
        self.assertEqual(limits["Max open files"], str(project.LIMITS["run_descriptors"]))
        self.assertEqual(limits["Max cpu time"], str(project.LIMITS["run_seconds"]))
        self.assertEqual(limits["Max file size"],
                         str((project.LIMITS["run_output_mib"] * 1024 + 1) * 1024))


class Unconfined(Held, unittest.TestCase):
    """Without bubblewrap, as on a learner's machine, the same filter holds."""
    probe = staticmethod(unconfined_probe)

    def test_it_is_filtered_and_the_start_says_so(self):
        self.assertFalse(self.sandbox.confine)
        self.assertTrue(self.sandbox.filter, self.sandbox.notes)
        said = " ".join(self.sandbox.notes)
        self.assertIn("one process, with its threads: a program that starts another process", said)
        self.assertIn("leaves no process behind", said)
        self.assertNotIn("is not stopped here", said)

    def test_a_filter_that_cannot_load_runs_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            marker = Path(folder) / "ran"
            done = subprocess.run(runs.RUN_BOUNDED + ["--seccomp", str(Path(folder) / "none"), "--",
                                                      "/usr/bin/touch", str(marker)],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  env=runs.environment())
            self.assertEqual(done.returncode, 126, done.stderr)
            self.assertIn("the filter cannot hold", done.stderr)
            self.assertFalse(marker.exists())

    @unittest.skipUnless(os.path.exists("/usr/bin/python3"), "the system has no python3")
    def test_it_signals_itself_and_reaches_no_other_process(self):
        # Run by the check's own user, with no user of its own: only the
        # filter keeps it from stopping the check, this process here, or
        # from reaching into it. ctypes reaches the calls Python does not wrap.
        tries = {"kill itself": "os.kill(os.getpid(), 0)",
                 "kill": f"os.kill({os.getpid()}, 0)",
                 "F_SETOWN": f"fcntl.fcntl(socket.socketpair()[0], fcntl.F_SETOWN, {os.getpid()})",
                 "ptrace": f"check(libc.ptrace(0x4206, {os.getpid()}, 0, 0))",  # PTRACE_SEIZE
                 "pidfd_getfd": f"check(libc.syscall(438, os.pidfd_open({os.getpid()}), 0, 0))"}
        script = ("import ctypes, fcntl, os, socket\n"
                  "libc = ctypes.CDLL(None, use_errno=True)\n"
                  "def check(result):\n"
                  "    if result < 0:\n"
                  "        raise OSError(ctypes.get_errno(), 'refused')\n")
        for name, attempt in tries.items():
            script += (f"try:\n    {attempt}\n    print('{name}: done')\n"
                       f"except OSError:\n    print('{name}: refused')\n")
        done = subprocess.run(runs.RUN_BOUNDED + runs._filtered(self.sandbox.filter) + [
            "--", "/usr/bin/python3", "-S", "-c", script], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, env=runs.environment())
        self.assertEqual((done.returncode, done.stdout.splitlines()),
                         (0, ["kill itself: done"] + [f"{name}: refused" for name in
                                                      list(tries)[1:]]), done.stderr)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "the check is not run as root")
    def test_an_ordinary_user_loads_it_too(self):
        """As the check of a user other than root, which no spare user runs."""
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        shutil.copy(self.sandbox.filter, folder / "filter")
        os.chmod(folder / "filter", 0o644)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        if subprocess.run(as_nobody + ["test", "-r", str(project.RUNNER / "seccomp.py")]).returncode:
            self.skipTest(f"a user other than root cannot read {project.RUNNER}")
        python = shutil.which("python3", path="/usr/bin:/bin")
        if not python:
            self.skipTest("the system has no python3 for another user")
        for command, expected in ((["/usr/bin/true"], 0),
                                  (["/usr/bin/sh", "-c", "/usr/bin/true; echo went on"],
                                   -signal.SIGSYS)):
            with self.subTest(command=command):
                done = subprocess.run(as_nobody + runs.RUN_BOUNDED + [
                    "--seccomp", str(folder / "filter"), "--python", python, "--"] + command,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      env=runs.environment(), cwd=folder)
                self.assertEqual((done.returncode, done.stdout), (expected, ""), done.stderr)


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "the check is not run as root")
class SpareUser(unittest.TestCase):
    """Run by root, with and without bubblewrap, a run is a spare user."""

    def launch(self, sandbox, command, forks: bool = False):
        with tempfile.TemporaryDirectory() as folder:
            return launched(sandbox, command, Path(folder), forks=forks)

    def test_the_systems_permissions_hold_without_bubblewrap(self):
        sandbox = unconfined_probe()
        self.assertTrue(sandbox.users, sandbox.notes)
        # sh starts its commands, as a run under gdb may.
        status, out, err = self.launch(sandbox, ["/usr/bin/sh", "-c",
                                                 f"id -u; head -c 1 /etc/shadow; "
                                                 f"touch {ROOT}/tests/programs.txt"], forks=True)
        self.assertGreaterEqual(int(out.split()[0]), runs.SPARE_USERS)
        self.assertIn("'/etc/shadow' for reading: Permission denied", err)
        self.assertIn("programs.txt': Permission denied", err)

    def test_a_run_reads_its_own_program_and_no_other_build_or_copy(self):
        """Confined or not, a run as a spare user reads its own program's copy
        and nothing of another program: neither its copy nor its build, nor
        the list of the cache's builds. The program run is the hostile version
        that looks for them, and says what it found."""
        private.start()
        compiler = toolchain.configure("check", ROOT / "build" / "cache")
        sandbox = runs.probe(compiler.uses_address, False)
        self.assertTrue(sandbox.users and sandbox.confine, sandbox.notes)
        copies = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, copies)
        looking = handed_in.take(ROOT / "tests" / "hostile" / "reads_other_builds",
                                 ["average_demo"], copies / "looking", "looking")
        listings = handed_in.take(ROOT, ["static_data_demo"], copies / "listings", "listings")
        own = build.build("average_demo", looking.programs["average_demo"], compiler, sandbox)
        other = build.build("static_data_demo", listings.programs["static_data_demo"], compiler,
                            sandbox)
        self.assertTrue(own.compiled and other.compiled, own.messages + other.messages)
        builds = compiler.folder / "builds"
        source = next(builds.glob("*/work/static_data_demo/main.cpp"))
        for confine in (sandbox.confine, ""):
            sandbox.confine = confine
            with self.subTest(confined=bool(confine)):
                status, out, err = launched(sandbox, [str(own.file)], own.file.parent, b"1 2 3\n")
                self.assertEqual(out, "Enter three values\nThe average of three numbers is: 2\n",
                                 err)
                status, out, err = launched(sandbox, ["/usr/bin/wc", "-c", str(own.file)],
                                            own.file.parent)
                self.assertEqual(status, 0, err)
                for path in (other.file, source):
                    status, out, err = launched(sandbox, ["/usr/bin/wc", str(path)],
                                                own.file.parent)
                    self.assertNotEqual(status, 0, f"{path}: {out}")
                    self.assertRegex(err, "Permission denied|No such file or directory")
                # Of a folder, at most the way to its own program is seen.
                for path in (other.file.parent, source.parent, builds, builds.parent.parent,
                             own.file.parent.parent):
                    status, out, err = launched(sandbox, ["/usr/bin/ls", str(path)],
                                                own.file.parent)
                    way = own.file.relative_to(path).parts[:1] if path in own.file.parents else ()
                    self.assertEqual(out.split(), list(way) if status == 0 else [], err)

    def test_two_runs_are_two_users(self):
        sandbox = runs.probe(uses_address=False, under_wine=False)
        first = self.launch(sandbox, ["/usr/bin/id", "-u"])[1]
        second = self.launch(sandbox, ["/usr/bin/id", "-u"])[1]
        self.assertNotEqual(first, second)
        self.assertGreaterEqual(int(first), runs.SPARE_USERS)


class ClangReports(unittest.TestCase):
    def test_a_clang_report_names_the_lines_of_the_program(self):
        done = subprocess.run([sys.executable, str(ROOT / "check.py"), "--preset", "check-libcxx",
                               "--verbose", "--out", tempfile.mkdtemp(),
                               str(ROOT / "tests" / "known_bad" / "loop_bound")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=project.LIMITS["version_check_seconds"])
        if "The check did not run" in done.stderr:
            self.skipTest(done.stderr.strip())
        self.assertIn(" in employee::show() const employee_demo/main.cpp:39:", done.stdout)
        self.assertIn(" in main employee_demo/main.cpp:56:", done.stdout)


if __name__ == "__main__":
    unittest.main()
