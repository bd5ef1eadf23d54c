"""Checks that nothing handed in can make pass what should fail: a changed
header is built again, a project moved checks as before, two checks at once keep their results apart, a file
name that holds code stays a name, a program whose name has a digit is
reported as its own, an output past what results.json holds says so in
every form, more checks started together than a project keeps the results
of each keep theirs, and what a check keeps no other user can read. Each
runs the real check, with the check's compiler."""
import contextlib
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path
from unittest import mock

from runner import cache, cli, golden, model, project, results, runs

ROOT = project.ROOT


def check(folder: Path, root: Path = ROOT, out=None, verbose=False):
    command = [sys.executable, str(root / "check.py")] + ["--verbose"] * verbose + [str(folder)]
    if out:
        command[2:2] = ["--out", str(out)]
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=project.LIMITS["version_check_seconds"])


def check_in(root: Path, arguments):
    """A check made where root's own check.py is, as a learner makes one."""
    return subprocess.run([sys.executable, str(root / "check.py"), *arguments], cwd=root,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=project.LIMITS["version_check_seconds"])


# Checks started at once, more than a project keeps the results of.
TOGETHER = cli.KEPT_CHECKS + 5
# Runs check.py, given after the descriptor of a pipe, once the pipe is
# closed: each check started so has Python running before any of them begins.
AFTER_THE_START = ("import os, runpy, sys; os.read(int(sys.argv[1]), 1); del sys.argv[:2]; "
                   "runpy.run_path(sys.argv[0], run_name='__main__')")


def results_of(done) -> model.Check:
    """The results of a check, found by the line that names its results."""
    line = [line for line in done.stdout.splitlines() if line.startswith("Results: ")][-1]
    path = Path(line[len("Results: "):])
    return model.load_check((path if path.is_absolute() else ROOT / path).parent)


def failed(check: model.Check):
    return sorted(f"{program.name}/{case.name}" for program in check.counted
                  for case in program.cases if not case.passed)


class Checks(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.results = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.folder)
        shutil.rmtree(self.results)

    def test_a_project_moved_after_a_check_checks_as_before(self):
        # A spare user reaches its program through the folder.
        os.chmod(self.folder, 0o755)
        before = project_copy(self.folder)
        version = ROOT / "tests" / "known_bad" / "int_sum"
        self.assertEqual(check(version, root=before).returncode, 1)
        # Into a folder named as a learner's own may be, which the sessions'
        # player, too, must open.
        moved = before.rename(self.folder / "José")
        done = check(version, root=moved)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("The check fails: 2 of 27 cases fail", done.stdout)

    @unittest.skipUnless(os.name == "posix", "no limit of open files")
    def test_a_check_started_with_few_open_files_allowed_finishes_or_says_why(self):
        import resource
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < cli.OPEN_FILES:
            self.skipTest("the hard limit of open files is below what a check asks for")
        def check_allowed(files: int, at_most: int):
            return subprocess.run(
                [sys.executable, str(ROOT / "check.py"),
                 str(ROOT / "tests" / "known_bad" / "int_sum")],
                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, at_most)),
                timeout=project.LIMITS["version_check_seconds"])

        # A shell's soft limit, below what a check holds open at once.
        done = check_allowed(64, hard)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("The check fails: 2 of 27 cases fail", done.stdout)
        # A hard limit below what it needs: one sentence, and nothing checked.
        done = check_allowed(64, 64)
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertEqual(done.stderr.strip(), "The check needs to open 256 files at once, and "
                         "this shell lets it open 64: raise the limit with ulimit -n 256 (or ask "
                         "whoever set it), then check again.")
        self.assertEqual(done.stdout, "")

    def test_a_terminal_that_cannot_show_a_name_is_shown_it_escaped(self):
        mine = self.folder / "José"
        shutil.copytree(ROOT / "static_function_demo", mine / "static_function_demo")
        done = subprocess.run([sys.executable, str(ROOT / "check.py"), "--verbose", str(mine)],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=dict(os.environ, PYTHONIOENCODING="ascii"),
                              timeout=project.LIMITS["version_check_seconds"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Jos\\xe9: static_function_demo", done.stdout)

    def test_a_header_changed_between_two_checks_is_built_again(self):
        place = self.folder / "average_demo"
        place.mkdir()
        listing = (ROOT / "average_demo" / "main.cpp").read_text()
        start = listing.index("class average")
        end = listing.index("int main")
        # A header in a subfolder of its own, as the one-file compile line builds it too.
        (place / "lib").mkdir()
        (place / "lib" / "average.h").write_text("#include <iostream>\n" + listing[start:end])
        (place / "main.cpp").write_text(listing[:start] + '#include "lib/average.h"\n\n'
                                        + listing[end:])
        first = check(self.folder, out=self.results / "first")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        header = place / "lib" / "average.h"
        header.write_text(header.read_text().replace("The average of three numbers is: ",
                                                     "The average is: "))
        second = check(self.folder, out=self.results / "second")
        self.assertEqual(second.returncode, 1, second.stdout)
        self.assertIn("+The average is: ", second.stdout)

    def test_a_program_that_includes_what_is_no_file_is_checked_and_never_built_from_cache(self):
        place = self.folder / "average_demo"
        place.mkdir()
        listing = (ROOT / "average_demo" / "main.cpp").read_text()
        # The check's own output goes through a pipe here, which the
        # compile's /dev/stdout is not, and which no later check could stat.
        (place / "main.cpp").write_text('#include "/dev/stdout"\n' + listing)
        for number in range(2):
            done = check(self.folder, out=self.results / str(number))
            self.assertNotIn("the runner itself failed", done.stderr)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_two_checks_at_once_keep_their_results_apart(self):
        for _ in range(3):
            faulty = subprocess.Popen([sys.executable, str(ROOT / "check.py"),
                                       str(ROOT / "tests" / "known_bad" / "int_sum")],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            right = check(ROOT)
            said = faulty.communicate(timeout=project.LIMITS["version_check_seconds"])[0]
            self.assertEqual(faulty.returncode, 1, said)
            self.assertEqual(right.returncode, 0, right.stdout)
            self.assertEqual(failed(results_of(subprocess.CompletedProcess([], 1, said))),
                             ["average_demo/largest_sum", "average_demo/smallest_sum"])
            self.assertEqual(failed(results_of(right)), [])

    def test_checks_started_together_each_keep_their_results(self):
        copy = project_copy(self.folder)
        only = ["--only", "static_function_demo", str(copy)]
        # The first sets the compiler up and builds, so that the others start at once.
        first = check_in(copy, only)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        read, write = os.pipe()
        started = []
        try:
            for _ in range(TOGETHER):
                started.append(subprocess.Popen(
                    [sys.executable, "-c", AFTER_THE_START, str(read), str(copy / "check.py"),
                     *only], cwd=copy, pass_fds=[read], stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        finally:
            os.close(read)
            os.close(write)
        named = []
        for each in started:
            said, errors = each.communicate(timeout=project.LIMITS["version_check_seconds"])
            self.assertNotIn("the runner itself failed", said + errors)
            self.assertEqual(each.returncode, 0, said + errors)
            last = said.splitlines()[-1]
            self.assertTrue(last.startswith("Results: build/checks/"), last)
            named.append(copy / last[len("Results: "):])
        for results_file in named:
            self.assertTrue(results_file.is_file(), results_file)
            self.assertEqual(json.loads(results_file.read_text(encoding="utf-8"))["status"],
                             "pass")
        # Once they have ended, the next check keeps the last few alone, its own among them.
        last = check_in(copy, only).stdout.splitlines()[-1]
        checks = copy / "build" / "checks"
        kept = sorted(entry.name for entry in checks.iterdir() if not entry.name.startswith("."))
        self.assertEqual(len(kept), cli.KEPT_CHECKS)
        self.assertIn(Path(last[len("Results: "):]).parent.name, kept)
        self.assertEqual(sorted(entry.name for entry in checks.glob(".*.lock")),
                         sorted(f".{name}.lock" for name in kept))

    def test_a_file_name_that_holds_code_stays_a_name(self):
        marker = f"marker-{uuid.uuid4().hex}"
        place = self.folder / "average_demo"
        shutil.copytree(ROOT / "average_demo", place)
        for odd in (f"x]==])\nexecute_process(COMMAND touch {marker})\nset(y [==[.cpp",
                    f"$(touch {marker}); `touch {marker}`.h",
                    f"'); __import__('os').system('touch {marker}'); ('.h"):
            (place / odd).write_text("// a file with an odd name\n")
        done = check(self.folder, out=self.results / "out")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual([path for path in (ROOT, self.folder, Path.cwd(), Path("/tmp"))
                          if (path / marker).exists()], [])

    def test_what_a_program_writes_never_reaches_the_terminal_raw(self):
        place = self.folder / "static_data_demo"
        place.mkdir()
        (place / "main.cpp").write_text('#include <iostream>\n\nint main()\n{\n'
                                        '    std::cout << "\\x1b]0;a title\\x07\\x1b[2J";\n'
                                        '    std::cerr << "\\x1b]52;c;aGk=\\x07";\n'
                                        '    return 0;\n}\n')
        done = check(self.folder, out=self.results / "out")
        self.assertEqual(done.returncode, 1)
        self.assertIn("\\x1b]0;a title\\x07", done.stdout)
        self.assertIn("\\x1b]52;c;aGk=\\x07", done.stdout)
        self.assertFalse(set("\x1b\x07") & set(done.stdout + done.stderr))

    def test_a_program_whose_name_has_a_digit_is_reported_as_its_own(self):
        copy = project_copy(self.folder)
        with open(copy / "tests" / "programs.txt", "a") as programs:
            programs.write("hello2_demo\n")
        cases = copy / "tests" / "hello2_demo"
        cases.mkdir()
        (cases / "cases.txt").write_text("output: it says hello\n")
        (cases / "output.out").write_text("hello\n")
        version = self.folder / "version" / "hello2_demo"
        version.mkdir(parents=True)
        (version / "main.cpp").write_text('#include <iostream>\n\nint main()\n{\n'
                                          '    std::cout << "hallo" << std::endl;\n'
                                          '    return 0;\n}\n')
        done = check(version.parent, root=copy, out=self.results / "out")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("== hello2_demo: 2 of 2 cases fail", done.stdout)
        results = json.loads((self.results / "out" / "results.json").read_text())
        self.assertEqual(results["status"], "fail")
        self.assertEqual([test["status"] for test in results["tests"]], ["fail", "fail"])

    def test_the_exercise_platform_s_form_writes_results_json_and_exits_0(self):
        for version, status, failing in (("int_sum", "fail", 2), ("does_not_compile", "error", 27)):
            out = self.results / version
            done = subprocess.run([sys.executable, str(ROOT / "check.py"), "average_demo",
                                   str(ROOT / "tests" / "known_bad" / version / "average_demo"),
                                   str(out)], stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=project.LIMITS["version_check_seconds"])
            self.assertEqual(done.returncode, 0, done.stderr)
            results = json.loads((out / "results.json").read_text(encoding="utf-8"))
            self.assertEqual((results["version"], results["status"]), (2, status))
            self.assertEqual(len(results["tests"]), 27)
            self.assertEqual(sum(test["status"] != "pass" for test in results["tests"]), failing)
            self.assertEqual(results["tests"][0]["name"], "average_demo/above_range")
            for test in results["tests"]:
                self.assertLessEqual(len(test["output"] or ""), 500)
                self.assertTrue(test["test_code"].startswith(test["name"].split("/", 1)[1] + ": "))
            if status == "error":
                self.assertIn("expected initializer before", results["message"])

    def test_an_output_past_what_results_json_holds_says_so_in_every_form(self):
        mine = self.folder / "mine" / "static_function_demo"
        student = self.folder / "class" / "Ada" / "static_function_demo"
        for place in (mine, student):
            place.mkdir(parents=True)
            (place / "main.cpp").write_text("#include <iostream>\n#include <string>\n\n"
                                            "int main() { std::cout << std::string(2000, 'x') "
                                            "<< std::endl; }\n")
        for form, arguments, written in (
                ("one folder", ["--only", "static_function_demo", "--out",
                                str(self.results / "one"), str(mine.parent)],
                 self.results / "one"),
                ("exercise", ["static_function_demo", str(mine), str(self.results / "exercise")],
                 self.results / "exercise"),
                ("class", ["--class", "--out", str(self.results / "class"),
                           str(student.parents[1])], self.results / "class" / "1")):
            with self.subTest(form):
                done = subprocess.run([sys.executable, str(ROOT / "check.py"), *arguments],
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=project.LIMITS["version_check_seconds"])
                self.assertNotIn("the runner itself failed", done.stderr)
                tests = json.loads((written / results.FILE).read_text(encoding="utf-8"))["tests"]
                outputs = [test["output"] for test in tests
                           if test["name"].startswith("static_function_demo/") and test["output"]]
                self.assertTrue(outputs, tests)
                for output in outputs:
                    self.assertEqual(output, "x" * (results.OUTPUT_CHARACTERS
                                                    - len(results.TRUNCATED) - 1)
                                     + "\n" + results.TRUNCATED)

    def test_the_exercise_form_in_one_folder_replaces_a_planted_pass(self):
        given = self.folder / "solution"
        given.mkdir()
        (given / "main.cpp").write_text("int main()\n{\n    return 1;\n}\n")
        planted = '{"version": 2, "status": "pass", "tests": []}'
        for extra in ("none", "a header linked to itself"):
            (given / "results.json").write_text(planted)
            if extra != "none":
                os.symlink("x.h", given / "x.h")
            done = subprocess.run([sys.executable, str(ROOT / "check.py"), "local_class_demo",
                                   str(given), str(given)], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True,
                                  timeout=project.LIMITS["version_check_seconds"])
            self.assertEqual(done.returncode, 0, done.stderr)
            results = json.loads((given / "results.json").read_text(encoding="utf-8"))
            if extra == "none":
                self.assertEqual(results["status"], "fail")
                self.assertEqual([test["status"] for test in results["tests"]], ["fail", "fail"])
                self.assertIn("exit status: 1 (expected 0)", results["tests"][0]["message"])
            else:
                self.assertEqual(results["status"], "error")
                self.assertIn("x.h is a link, which the check does not follow",
                              results["message"])
                self.assertEqual({test["status"] for test in results["tests"]}, {"error"})

    def test_a_fault_of_the_runner_on_one_student_leaves_the_others_checked(self):
        for student in ("Ada", "Bo"):
            shutil.copytree(ROOT / "static_function_demo",
                            self.folder / student / "static_function_demo")
        running = golden.run

        def faulty(case, target, scratch):
            if scratch.parts[-2] == "2":  # the runs of the second student
                raise RuntimeError("a fault of the runner's own")
            return running(case, target, scratch)
        out = self.results / "class"
        with mock.patch.object(golden, "run", faulty), mock.patch("signal.signal"), \
                contextlib.redirect_stdout(io.StringIO()) as said:
            status = cli.main(["--class", "--out", str(out), str(self.folder)])
        self.assertEqual(status, 1, said.getvalue())
        whole = model.load_class(out)
        ada, bo = (model.find(student, "static_function_demo") for student in whole.students)
        self.assertIs(ada.kind, model.Kind.PASSED)
        self.assertIs(bo.kind, model.Kind.NOT_CHECKED)
        self.assertIn("the runner itself failed while it checked this program (RuntimeError)",
                      bo.reason)
        self.assertIn("RuntimeError: a fault of the runner's own",
                      (out / "runs" / "2" / "static_function_demo" / "fault.txt").read_text())
        self.assertIn("runs/2/static_function_demo/fault.txt beside the results", said.getvalue())

    def test_a_class_whose_runs_are_the_teacher_s_own_user_says_its_verdicts_are_no_proof(self):
        shutil.copytree(ROOT / "static_function_demo", self.folder / "Ada" / "static_function_demo")
        probe, which = runs.probe, shutil.which

        def as_an_ordinary_user_without_bubblewrap(*given):
            with mock.patch.object(runs.shutil, "which",
                                   lambda name, *rest, **named: None if name == "bwrap"
                                   else which(name, *rest, **named)), \
                    mock.patch.object(runs.os, "geteuid", lambda: 1000):
                return probe(*given)
        out = self.results / "class"
        # What a probe leaves for the rest of the process is put back for the other tests.
        with mock.patch.object(runs, "probe", as_an_ordinary_user_without_bubblewrap), \
                mock.patch.object(runs, "_reaping", runs._reaping), \
                mock.patch.object(runs, "_symbolizing", list(runs._symbolizing)), \
                mock.patch.object(cache, "_copies", {}), \
                mock.patch("signal.signal"), contextlib.redirect_stdout(io.StringIO()) as said:
            cli.main(["--class", "--out", str(out), str(self.folder)])
        start = " ".join(said.getvalue().split())
        self.assertIn("so one student's program may write another's build or results, and the "
                      "class's verdicts are no proof", start)

    def test_a_second_check_into_the_same_folder_is_refused(self):
        out = self.results / "out"
        first = subprocess.Popen([sys.executable, str(ROOT / "check.py"), "--out", str(out),
                                  str(ROOT / "tests" / "hostile" / "silent_loop")],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not holding(out) and time.monotonic() < deadline:
                time.sleep(0.1)
            second = check(ROOT, out=out)
            self.assertEqual(second.returncode, 2, second.stdout)
            self.assertIn("Another check is writing its results into", second.stderr)
        finally:
            first.send_signal(signal.SIGTERM)
            first.wait(timeout=60)

    def test_a_check_that_is_stopped_fails_saying_so_and_leaves_no_run(self):
        out = self.results / "out"
        started = subprocess.Popen([sys.executable, str(ROOT / "check.py"), "--out", str(out),
                                    str(ROOT / "tests" / "hostile" / "silent_loop")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not holding(out) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(holding(out), "no run of the check started")
        started.send_signal(signal.SIGTERM)
        said, errors = started.communicate(timeout=60)
        self.assertNotEqual(started.returncode, 0)
        self.assertIn("The check did not finish", errors)
        self.assertNotIn("The check passes", said)
        self.assertEqual(holding(out), [])
        # What it leaves says that it did not finish, and passes nothing.
        left = json.loads((out / "results.json").read_text(encoding="utf-8"))
        self.assertEqual((left["status"], left["message"]), ("error", "The check did not finish."))
        self.assertFalse((out / "check.json").exists())


def open_to_others(top: Path):
    """What another user than its owner could read under top: a folder it
    may list or a file that is not empty, which it may read, each folder on
    the way open for it to pass."""
    found = []
    for entry in os.scandir(top):
        info = entry.stat(follow_symlinks=False)
        if stat.S_ISDIR(info.st_mode):
            if info.st_mode & 0o044:
                found.append(entry.path)
            if info.st_mode & 0o011:
                found += open_to_others(Path(entry.path))
        elif stat.S_ISREG(info.st_mode) and info.st_size and info.st_mode & 0o044:
            found.append(entry.path)
    return found


def project_copy(folder: Path) -> Path:
    """A copy of the project's files that git keeps, but for the versions."""
    copy = folder / "project"
    files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True,
                           check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        if (ROOT / name).is_file() and not name.startswith(("tests/known_bad/",
                                                               "tests/hostile/", "pictures/")):
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, copy / name)
    return copy


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "the check is not run as root")
class Private(unittest.TestCase):
    """What a check keeps of a student's work no other user can read, whether
    root runs it, with spare users, or an ordinary user does."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_check_by_root_leaves_nothing_open_to_others(self):
        # A project with no build/ yet, where a spare user must reach its program.
        os.chmod(self.folder, 0o755)
        copy = project_copy(self.folder)
        out = self.folder / "out"
        done = check(ROOT / "tests" / "known_bad" / "int_sum", root=copy, out=out, verbose=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("runs as a user of its own", done.stdout)
        self.assertTrue((out / "runs" / "1" / "average_demo" / "sample.stdout").exists())
        self.assertEqual(open_to_others(out) + open_to_others(copy / "build"), [])
        running = copy / "build" / "cache" / "running"
        self.assertEqual([path.name for path in running.iterdir()], [".lock"])

    def test_a_check_by_an_ordinary_user_leaves_nothing_open_to_others(self):
        copy = project_copy(self.folder)
        version = self.folder / "version" / "average_demo"
        version.mkdir(parents=True)
        shutil.copy2(ROOT / "tests" / "known_bad" / "int_sum" / "average_demo" / "main.cpp",
                     version / "main.cpp")
        user = str(runs.SPARE_USERS - 1)
        subprocess.run(["chown", "-R", f"{user}:{user}", str(self.folder)], check=True)
        os.chmod(self.folder, 0o755)
        done = subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                               sys.executable, str(copy / "check.py"), str(version.parent)],
                              cwd=copy, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=dict(os.environ, HOME=str(self.folder)),
                              timeout=project.LIMITS["version_check_seconds"])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("The check fails: 2 of 27 cases fail", done.stdout, done.stderr)
        self.assertEqual(open_to_others(copy / "build"), [])
        for folder in (copy / "build" / "checks", copy / "build" / "cache" / "check" / "builds"):
            self.assertTrue(any(folder.iterdir()), folder)


def holding(folder: Path):
    """The processes that hold a file open in folder: the runs of a check
    write their outputs there."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            for descriptor in (entry / "fd").iterdir():
                if os.readlink(descriptor).startswith(str(folder)):
                    found.append(entry.name)
                    break
        except OSError:
            continue
    return found


if __name__ == "__main__":
    unittest.main()
