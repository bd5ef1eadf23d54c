"""What a watch sees between its checks, and what it shows after one: a
save by a write or by a file renamed over the old one, a program's folder
made or renamed, and nothing else; a look held to the caps of what is
handed in, following no link; a file still being written waited out, for a
bounded time; the screen of made-up outcomes. No compiler runs."""
import contextlib
import io
import os
import shutil
import signal
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import cli, handed_in, model, project, watch
from runner.model import Case, Kind, Program, Status

PROGRAMS = project.programs()
LIMITS = project.LIMITS


class Looks(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.place = self.folder / "average_demo"
        self.place.mkdir()
        (self.place / "main.cpp").write_text("int main() {}\n")

    def look(self):
        return handed_in.look(self.folder, PROGRAMS)

    def changed(self, change) -> list:
        before = self.look()
        change()
        return watch.changed(before, self.look(), PROGRAMS)

    def test_a_save_changes_its_program_alone(self):
        main = self.place / "main.cpp"
        stamp = main.stat()

        def written():
            main.write_text("int main(){ }\n")
            # The same size and time of change as before: only the time of
            # its last change of state tells.
            os.utime(main, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))

        def renamed_over():
            aside = self.place / ".main.cpp.new"
            aside.write_text("int main() { }")
            os.utime(aside, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
            aside.replace(main)
        for change in (written, renamed_over, lambda: (self.place / "lib").mkdir() or
                       (self.place / "lib" / "sum.h").write_text("// sum\n"),
                       lambda: (self.place / "lib" / "sum.h").unlink(),
                       # A compile can tell a folder, even an empty one.
                       lambda: (self.place / "lib").rmdir(),
                       lambda: (self.place / "zz").mkdir()):
            self.assertEqual(self.changed(change), ["average_demo"])

    def test_a_folder_made_or_renamed_to_a_programs_name_is_a_change(self):
        self.assertEqual(self.changed(lambda: (self.folder / "Employee_demo").mkdir()), [])
        (self.folder / "Employee_demo" / "main.cpp").write_text("int main() {}\n")
        self.assertEqual(self.changed(lambda: (self.folder / "Employee_demo").rename(
            self.folder / "employee_demo")), ["employee_demo"])
        self.assertEqual(self.changed(lambda: shutil.rmtree(self.place)), ["average_demo"])

    def test_what_a_check_does_not_copy_is_no_change_of_a_program(self):
        # Folders three levels down are copied, as empty as they are.
        (self.place / "a" / "b" / "c").mkdir(parents=True)
        before = self.look()
        (self.place / "a.out").write_bytes(b"\x7fELF")
        (self.place / ".main.cpp.swp").write_text("")
        (self.place / "main.cpp~").write_text("")
        (self.folder / ".hidden").write_text("")
        (self.place / "a" / "b" / "c" / "d").mkdir()
        (self.place / "a" / "b" / "c" / "d" / "too_deep.h").write_text("")
        self.assertEqual(self.look(), before)

    def test_no_link_is_followed(self):
        outside = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, outside)
        (outside / "main.cpp").write_text("int main() {}\n")
        os.symlink(outside, self.folder / "employee_demo")
        os.symlink(outside, self.place / "lib")
        before = self.look()
        self.assertEqual(before["employee_demo"][0], "not a folder")
        self.assertIn(("lib", "link"), before["average_demo"])
        (outside / "main.cpp").write_text("int main() { return 0; }\n")
        self.assertEqual(self.look(), before)
        self.assertIsNone(handed_in.look(self.folder / "employee_demo", PROGRAMS))

    def test_a_look_stats_no_more_files_than_a_program_may_hold(self):
        for number in range(LIMITS["handed_in_files"] * 3):
            (self.place / f"part{number}.h").write_text("")
        stat = os.stat
        with mock.patch.object(handed_in.os, "stat", side_effect=stat) as stats:
            seen = self.look()
        self.assertLessEqual(stats.call_count, LIMITS["handed_in_files"] + 2)
        self.assertIn((f"more than {LIMITS['handed_in_files']} sources and headers",),
                      seen["average_demo"])
        with mock.patch.dict(LIMITS, handed_in_entries=10):
            self.assertIn(("average_demo/ holds more than 10 entries",),
                          self.look()["average_demo"])
            for number in range(10):
                (self.folder / f"other{number}").mkdir()
            self.assertEqual(self.look(), {"": (" holds more than 10 entries",)})

    def test_a_folder_that_is_gone_is_none_and_everything_changed_when_it_is_back(self):
        shutil.rmtree(self.folder)
        self.assertIsNone(self.look())
        self.folder.mkdir()
        self.assertEqual(watch.changed(None, self.look(), PROGRAMS), PROGRAMS)


class Settling(unittest.TestCase):
    def settle(self, shows):
        """What settled gives for a folder that shows shows(t) at t seconds
        of a clock of the test's own since the change was seen, and when."""
        clock = [0.0]

        def sleep(seconds):
            self.assertGreater(seconds, 0)
            clock[0] += seconds
        return watch.settled(shows(0.0), lambda: shows(clock[0]), sleep,
                             lambda: clock[0]), clock[0]

    def test_a_change_is_checked_once_it_looked_the_same_for_the_quiet_time(self):
        self.assertLess(watch.POLL_SECONDS, watch.QUIET_SECONDS)
        self.assertLess(watch.QUIET_SECONDS, watch.SETTLE_SECONDS)
        self.assertEqual(self.settle(lambda t: "a"), ("a", watch.QUIET_SECONDS))
        # Seen otherwise at the next two looks, then the same.
        two = 2 * watch.POLL_SECONDS
        self.assertEqual(self.settle(lambda t: "a" if t < watch.POLL_SECONDS else
                                     "b" if t < two else "c"), ("c", two + watch.QUIET_SECONDS))

    def test_a_file_written_in_two_parts_with_a_pause_is_taken_whole(self):
        # 200 bytes, a pause, the rest: the pause is shorter than the quiet time.
        for pause in (0.7, watch.POLL_SECONDS, watch.QUIET_SECONDS - 0.1):
            with self.subTest(pause=pause):
                seen, waited = self.settle(lambda t: "200 bytes" if t < pause else "whole")
                self.assertEqual(seen, "whole")
                self.assertGreaterEqual(waited, pause + watch.QUIET_SECONDS)

    def test_a_file_that_keeps_changing_is_waited_out_for_a_bounded_time(self):
        seen, waited = self.settle(lambda t: int(t / watch.POLL_SECONDS))
        self.assertLessEqual(waited, watch.SETTLE_SECONDS)
        self.assertEqual(seen, int(watch.SETTLE_SECONDS / watch.POLL_SECONDS))


def program(name: str, kind: Kind, failed: int = 0) -> Program:
    cases = [Case(f"case{number}", "what it holds", Status.FAIL if number < failed
                  else Status.PASS, lines=[f"{name}: line of case{number}"],
                  finding=f"finding of case{number}") for number in range(3)]
    return Program(name, kind, cases, reason=f"{name} does not compile" if kind is
                   Kind.DOES_NOT_COMPILE else "")


class Screen(unittest.TestCase):
    def check(self, *programs: Program) -> model.Check:
        given = {each.name: each for each in programs}
        return model.Check("mine", [given.get(name) or Program(name, Kind.NOT_HANDED_IN)
                                    for name in PROGRAMS],
                           hints=["Average/ looks like average_demo, but is not checked: name it "
                                  "average_demo/"],
                           notes=["each run is confined"], checks="built by a compiler")

    def test_it_counts_the_programs_that_pass_and_names_those_not_written_yet(self):
        lines = watch.screen(self.check(program("average_demo", Kind.PASSED)), PROGRAMS, "r.txt")
        self.assertEqual(lines[:2], ["check: built by a compiler", "check: each run is confined"])
        self.assertTrue(lines[2].startswith(f"1 of {len(PROGRAMS)} programs passes; not written "
                                            "yet: local_class_demo, "), lines[2])
        self.assertEqual(lines[3:5], ["  average_demo: all 3 cases pass", ""])
        self.assertEqual(lines[-1], "Average/ looks like average_demo, but is not checked: name "
                                    "it average_demo/.")
        self.assertFalse(any(line.startswith("==") for line in lines))

    def test_a_program_laid_out_wrongly_or_the_one_watched_alone_gets_its_line(self):
        hint = "Average/ looks like average_demo, but is not checked: name it average_demo/"
        found = self.check(Program("average_demo", Kind.LAID_OUT_WRONGLY, reason=hint))
        found.blocking = [hint]
        lines = watch.screen(found, PROGRAMS, "r.txt")
        self.assertIn("laid out wrongly: average_demo", lines[2])
        # Its own line says so in the summary's words, and the hint says how.
        self.assertIn("  average_demo: laid out wrongly, so none of its 0 cases ran", lines)
        self.assertEqual(lines[-1], hint + ".")
        self.assertNotIn("  employee_demo: not handed in, so none of its 0 cases ran", lines)
        alone = model.Check("mine", [Program("average_demo", Kind.NOT_HANDED_IN)])
        self.assertEqual(watch.screen(alone, [], "r.txt"),
                         ["check: ", "  average_demo: not handed in, so none of its 0 cases ran"])

    def test_the_report_shown_is_of_the_program_just_checked_else_of_the_first_that_fails(self):
        found = self.check(program("employee_demo", Kind.FAILED, 2),
                           program("average_demo", Kind.DOES_NOT_COMPILE))
        for checked, shown in ((["average_demo"], "average_demo"),
                               (["customer_demo"], "employee_demo"), (PROGRAMS, "employee_demo")):
            lines = watch.screen(found, checked, "r.txt")
            self.assertEqual([line for line in lines if line.startswith("==")],
                             [f"== {shown}: {watch.state(model.find(found, shown))}"])
        lines = watch.screen(found, ["customer_demo"], "r.txt")
        self.assertIn("  employee_demo: 2 of 3 cases fail", lines)
        self.assertIn("  average_demo: does not compile, so none of its 3 cases ran", lines)
        self.assertIn("employee_demo/case0 failed:", lines)
        self.assertIn("employee_demo: line of case0", lines)
        self.assertIn("  employee_demo/case1: finding of case1", lines)
        self.assertTrue(lines[2].startswith(f"0 of {len(PROGRAMS)} programs pass; "), lines)


class Checks(unittest.TestCase):
    """The checks of a watch, with made-up outcomes in place of the check's."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.out = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.addCleanup(shutil.rmtree, self.out)
        for name in ("average_demo", "employee_demo"):
            (self.folder / name).mkdir()
            (self.folder / name / "main.cpp").write_text("int main() {}\n")
        self.given = []  # the programs given to each check, in turn
        self.copied = []  # and the main.cpp of each, as the check's copy holds it
        self.screen = io.StringIO()
        self.watch = watch.Watch(self.folder, "mine", PROGRAMS, self.out, str, lambda: None,
                                 self.screen)

    def checked(self, handed, setting, out, known):
        given = handed[0].programs
        self.given.append(sorted(given))
        self.copied.append({name: (copy.folder / "main.cpp").read_text()
                            for name, copy in given.items()})
        return [model.Check("mine", [program(name, Kind.PASSED) if name in given else
                                     Program(name, Kind.NOT_HANDED_IN) for name in known])]

    def check(self, saved, take=handed_in.take):
        with mock.patch.object(watch.checking, "check", self.checked), \
                mock.patch.object(watch.handed_in, "take", take):
            self.watch.check(saved, self.watch.look(), saved)

    def test_a_program_is_checked_again_when_saved_or_when_its_copy_differs(self):
        self.check(PROGRAMS)
        self.assertEqual(self.given, [["average_demo", "employee_demo"]])
        self.check(["average_demo"])
        # Changed with no look between: its copy tells.
        (self.folder / "employee_demo" / "main.cpp").write_text("int main() { }\n")
        self.check([])
        self.assertEqual(self.given[1:], [["average_demo"], ["employee_demo"]])
        found = model.load_check(self.out)
        self.assertEqual([each.name for each in found.programs if each.passed],
                         ["employee_demo", "average_demo"])
        self.assertIn(f"2 of {len(PROGRAMS)} programs pass", self.screen.getvalue())
        self.assertNotIn(watch.CLEAR, self.screen.getvalue())

    def test_a_check_whose_copy_was_made_during_a_save_is_dropped(self):
        self.check(PROGRAMS)
        first = self.watch.seen

        take = handed_in.take

        def saved_meanwhile(*arguments):
            taken = take(*arguments)
            (self.folder / "average_demo" / "main.cpp").write_text("int main() { }\n")
            return taken
        self.check(["average_demo"], saved_meanwhile)
        self.assertEqual(len(self.given), 1)
        self.assertIs(self.watch.seen, first)
        self.assertEqual(watch.changed(self.watch.seen, self.watch.look(), PROGRAMS),
                         ["average_demo"])
        for _ in range(watch.DROPPED_AT_MOST):
            self.check(["average_demo"], saved_meanwhile)
        self.assertEqual(self.given[1:], [["average_demo"]])


    def watched(self, events, until: float) -> str:
        """What the watch shows when it runs on a clock of the test's own,
        which each of its sleeps moves on, doing each of events, (seconds,
        what), once the clock has passed its time, until it passes until."""
        class Ended(Exception):
            pass
        clock = [0.0]
        pending = sorted(events, key=lambda event: event[0])

        def sleep(seconds):
            clock[0] += seconds
            while pending and pending[0][0] <= clock[0]:
                pending.pop(0)[1]()
            if clock[0] > until:
                raise Ended
        self.watch.sleep, self.watch.clock = sleep, lambda: clock[0]
        setting = mock.Mock()
        setting.model.return_value = model.Check("mine", checks="built by a compiler")
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            self.addCleanup(signal.signal, signal_number, signal.getsignal(signal_number))
        with mock.patch.object(watch.toolchain, "configure"), \
                mock.patch.object(watch.checking, "setting", return_value=setting), \
                mock.patch.object(watch.checking, "check", self.checked), \
                self.assertRaises(Ended):
            self.watch.run("check", self.out)
        self.assertEqual(pending, [])
        return self.screen.getvalue()

    def test_a_folder_that_vanishes_is_said_and_checked_again_when_it_is_back(self):
        said = self.watched([(0.5, lambda: shutil.rmtree(self.folder)), (1.0, lambda: (
            shutil.copytree(self.out / "handed-in", self.folder)))], 5)
        gone = said.index("check --watch: mine is gone; the watch waits for it to come back")
        self.assertIn(f"2 of {len(PROGRAMS)} programs pass", said[:gone])
        self.assertIn("check --watch: mine is back: checking again ...", said[gone:])
        self.assertIn(f"2 of {len(PROGRAMS)} programs pass", said[gone:])
        self.assertEqual(self.given, [["average_demo", "employee_demo"]] * 2)

    def test_a_file_written_in_two_parts_with_a_pause_is_checked_once_whole(self):
        main = self.folder / "average_demo" / "main.cpp"
        whole = (project.ROOT / "average_demo" / "main.cpp").read_text()
        self.assertGreater(len(whole), 400)
        # 200 bytes, then a pause of 0.7 s, then the rest.
        said = self.watched([(1.0, lambda: main.write_text(whole[:200])),
                             (1.7, lambda: main.open("a").write(whole[200:]))], 20)
        self.assertEqual(said.count("average_demo changed: checking again ..."), 1, said)
        self.assertEqual(self.given, [["average_demo", "employee_demo"], ["average_demo"]])
        self.assertEqual(self.copied[1], {"average_demo": whole})


class CommandLine(unittest.TestCase):
    def said(self, *arguments):
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
            status = cli.main(list(arguments))
        return status, errors.getvalue()

    def test_help_names_the_watch(self):
        self.assertIn("python3 check.py --watch ", cli.USAGE)

    def test_a_watch_of_a_class_or_into_a_programs_folder_is_a_mistake(self):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        self.assertEqual(self.said("--watch", "--class", str(folder)),
                         (2, "--watch checks one folder again as it changes, not a class: see "
                             "python3 check.py --help.\n"))
        status, said = self.said("--watch", "--out", str(folder / "average_demo" / "results"),
                                 str(folder))
        self.assertEqual(status, 2)
        self.assertIn("lies in a program's folder, which the watch looks at", said)
        self.assertFalse((folder / "average_demo").exists())
        status, said = self.said("--watch", str(folder), str(folder), str(folder))
        self.assertEqual((status, said), (2, "Give one folder to check: see python3 check.py "
                                             "--help.\n"))
        # Neither prints a check's report, which --verbose gives uncut.
        for each in ("--watch", "--class"):
            self.assertEqual(self.said(each, "--verbose", str(folder)),
                             (2, "--verbose is for the report of a check of one folder, which "
                                 "--watch and --class do not print: see python3 check.py "
                                 "--help.\n"))


if __name__ == "__main__":
    unittest.main()
