"""What a failed case says, in words: the one-line finding of each kind of
failure, the first difference of an output, blanks and line ends made
visible, the case that a report shows first, and a passing check in a few
lines. The outcomes are made up: no compiler runs."""
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import checking, golden, model, project, report, runs, sessions

UBSAN = """average_demo/main.cpp:28:30: runtime error: division by zero
    #0 0x559f4d92994e in average::avrg() average_demo/main.cpp:28
    #1 0x7f1a5f845249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58
"""
ASAN = """=================================================================
==7==ERROR: AddressSanitizer: stack-buffer-overflow on address 0x7ffd at pc 0x55 bp 0x7f sp 0x7f
READ of size 3 at 0x7ffd thread T0
    #0 0x7f1 in __interceptor_strlen ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:389
    #3 0x55d in employee::show() const /cache/check/builds/0123456789abcdef0123456789abcdef01234567/work/employee_demo/main.cpp:39
    #4 0x55e in main employee_demo/main.cpp:56
SUMMARY: AddressSanitizer: stack-buffer-overflow ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:389 in __interceptor_strlen
"""
GDB = """Program received signal SIGFPE, Arithmetic exception.
0x000055555555528e in average::avrg (this=0x7fffffffe3d0) at average_demo/main.cpp:28
28	    d = static_cast<int>(sum / count);
#0  0x000055555555528e in average::avrg (this=0x7fffffffe3d0) at average_demo/main.cpp:28
#1  0x00005555555552c1 in average::show (this=0x7fffffffe3d0) at average_demo/main.cpp:34
#2  0x0000555555555312 in main () at average_demo/main.cpp:43
"""


class Fabricated(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.target = golden.Target(Path("/nonexistent"), runs.Sandbox())

    def verdict(self, expected: bytes, printed: bytes, errors: bytes = b"", status=0,
                where="", program="average_demo"):
        (self.folder / "case.out").write_bytes(expected)
        (self.folder / "case.stdout").write_bytes(printed)
        (self.folder / "case.stderr").write_bytes(errors)
        case = project.Case(program, "case", "what it holds", self.folder / "case.out")
        outcome = runs.Outcome(status, self.folder / "case.stdout", self.folder / "case.stderr")
        return golden.judge(case, outcome, self.target, where)

    def test_a_wrong_value_is_named_with_what_was_expected_and_its_line(self):
        verdict = self.verdict(b"Enter three values\nThe average of three numbers is: 23\n",
                               b"Enter three values\nThe average of three numbers is: 23.3333\n")
        self.assertEqual(verdict.finding,
                         "printed `23.3333` where `23` was expected (line 2)")

    def test_standard_error_is_said_in_words_not_with_the_case_again(self):
        verdict = self.verdict(b"x\n", b"x\n", b"sum: 70\n")
        self.assertEqual(verdict.finding, "wrote to standard error: sum: 70")
        verdict = self.verdict(b"x\n", b"x\n", b"one\ntwo\nthree\n")
        self.assertEqual(verdict.finding, "wrote to standard error: one (and 2 more lines)")

    def test_a_sanitizer_finding_names_the_learners_frame_not_the_librarys(self):
        verdict = self.verdict(b"x\n", b"", ASAN.encode(), 1, program="employee_demo")
        self.assertEqual(verdict.finding, "AddressSanitizer: stack-buffer-overflow in "
                         "employee::show() const employee_demo/main.cpp:39")
        self.assertNotIn("/cache/check/builds", "\n".join(verdict.lines))
        verdict = self.verdict(b"x\n", b"", UBSAN.encode(), 1)
        self.assertEqual(verdict.finding, "UndefinedBehaviorSanitizer: division by zero at "
                         "average_demo/main.cpp:28")

    def test_an_exit_status_alone_is_said_so(self):
        verdict = self.verdict(b"x\n", b"x\n", status=1)
        self.assertEqual(verdict.finding, "exit status 1 (expected 0)")
        self.assertIn("exit status: 1 (expected 0)", verdict.lines)

    def test_a_crash_shows_the_learners_frame_from_gdb_or_says_it_is_not_known(self):
        where = golden.parse_backtrace(GDB, "average_demo")
        self.assertEqual(where, "in average::avrg at average_demo/main.cpp:28 (from a second "
                         "run under gdb)")
        verdict = self.verdict(b"x\n", b"", status=128 + 8, where=where)
        self.assertIn("crashed: it was killed by signal 8 (SIGFPE, an arithmetic error such as "
                      "an integer division by zero)", verdict.lines)
        self.assertIn(f"where: {where}", verdict.lines)
        self.assertTrue(verdict.finding.startswith("crashed with signal 8 (SIGFPE) in "
                                                   "average::avrg average_demo/main.cpp:28"))
        with mock.patch.object(golden.shutil, "which", return_value=None):
            said = golden.backtrace(None, self.target, self.folder, b"")
        self.assertIn("its line is not known: gdb is not installed", said)
        self.assertIn("not known", golden.parse_backtrace("#0 0x1 in raise () from libc.so.6",
                                                          "average_demo"))

    def test_trap_mode_says_what_it_stops_on_and_that_the_line_is_not_known(self):
        self.target.traps = True
        verdict = self.verdict(b"x\n", b"", status=132)
        self.assertEqual(verdict.lines[1], "stopped: " + golden.TRAP_SENTENCE)
        for words in ("signed overflow", "division by zero", "write past an array",
                      "nor on what line"):
            self.assertIn(words, golden.TRAP_SENTENCE)

    def test_trailing_blanks_show_between_bars_and_are_named(self):
        verdict = self.verdict(b"Enter the account number:\nok\n",
                               b"Enter the account number: \nok\n")
        said = "\n".join(verdict.lines)
        self.assertIn("-|Enter the account number:|", said)
        self.assertIn("+|Enter the account number: |", said)
        self.assertIn("ends with a blank that the expected line does not have", verdict.finding)

    def test_a_line_that_ends_with_a_blank_but_differs_otherwise_shows_no_bars(self):
        verdict = self.verdict(b"The name is: \n", b"The name is: Ann\n")
        self.assertIn("-The name is: \n+The name is: Ann", "\n".join(verdict.lines))

    def test_a_control_character_is_written_out(self):
        verdict = self.verdict(b"x\n", b"x\x01\x1b]52\n")
        self.assertNotIn("\x1b", "\n".join(verdict.lines) + verdict.finding)
        self.assertIn("\\x01", verdict.finding)


class FirstDifference(unittest.TestCase):
    TABLE = [
        (b"A\n", b"A", "line 1, `A`, has no line end, where the expected line has one"),
        (b"A", b"A\n", "line 1 ends with a line end that is not expected"),
        (b"A\n", b"A\nB\n", "printed `B` (line 2) where the output should have ended"),
        (b"A\nB\n", b"A\n", "printed nothing more where `B` was expected (line 2)"),
        (b"A\n", b"", "printed nothing where `A` was expected (line 1)"),
        (b"Value stored in a is: 20\n", b"Value stored in a: 20\n",
         "printed `a:` where `a is:` was expected (line 1)"),
        (b"a:\n", b"a:\t\n", "line 1, |a:\t|, ends with a tab that the expected line does not have "
         "(|a:| expected)"),
        (b"a: \n", b"a:\n", "line 1, |a:|, does not end with a blank as the expected line does "
         "(|a: | expected)"),
        (b"a\n", b"a\r\n", "line 1 ends with CR LF where LF was expected"),
    ]

    def test_table(self):
        for expected, printed, said in self.TABLE:
            with self.subTest(expected=expected, printed=printed):
                self.assertEqual(golden.describe_output(expected, printed), said)


class Sessions(unittest.TestCase):
    def test_a_session_that_waited_says_for_what_and_why(self):
        said = ("session failed: waited 5 s for\n  |Enter three values\nthe screen showed:\n"
                "  (nothing)\nnext it types [^D].\nThe program was still running, waiting for "
                "input: its prompt was not flushed before")
        self.assertEqual(sessions.finding(said), "waited 5 s for `Enter three values`: the "
                         "program was waiting for input")

    def test_a_session_that_waited_on_a_program_that_reads_nothing_blames_no_prompt(self):
        said = ("session failed: waited 5 s for\n  |Enter three values\nthe screen showed:\n"
                "  (nothing)\nnext it types [10] and Enter.\nThe program was still running, and "
                "not waiting for input: a loop that never ends?")
        self.assertEqual(sessions.finding(said), "waited 5 s for `Enter three values`: the "
                         "program was still running, and not waiting for input")

    def test_other_text_on_the_screen_shows_between_bars(self):
        said = ("session failed: the screen showed other text than expected\nexpected:\n"
                "  |Enter:\n  |ok\nthe screen showed:\n  |Enter: \n  |ok   (no line end)")
        self.assertEqual(sessions.finding(said),
                         "the screen showed |Enter: | where |Enter:| was expected")
        self.assertEqual(sessions.finding("session failed: exit status 3, expected 0"),
                         "exit status 3 (expected 0)")


def case(name, finding="printed `1` where `2` was expected (line 1)", status="fail"):
    status = model.Status(status)
    failed = status is model.Status.FAIL
    return model.Case(name, "h", status, ["case: h", finding] if failed else [],
                      finding if failed else "")


class Report(unittest.TestCase):
    def program(self, cases, messages=""):
        return model.ran("average_demo", cases, messages)

    def test_the_case_shown_first_is_the_one_that_tells_most(self):
        cases = [case("above_range"), case("sample"), case("word"),
                 case("empty_input", "UndefinedBehaviorSanitizer: division by zero at x:1")]
        self.assertEqual([each.name for each in report.ordered(self.program(cases))],
                         ["empty_input", "sample", "above_range", "word"])
        cases = [case("stray_input_and_arguments"), case("output")]
        self.assertEqual(report.ordered(self.program(cases))[0].name, "output")
        cases = [case("b"), case("a", "stopped: it ran for more than 10 s")]
        self.assertEqual(report.ordered(self.program(cases))[0].name, "a")

    def test_each_other_case_is_one_line(self):
        cases = [case("sample"), case("word", "wrote to standard error: sum: 5")]
        lines = report.program_report(self.program(cases), "report.txt")
        self.assertIn("  average_demo/word: wrote to standard error: sum: 5", lines)

    def test_a_passing_check_is_short(self):
        programs = [model.ran(name, [case("sample", status="pass")])
                    for name in project.programs()]
        # What holds a run is the runner's first note, one line.
        check = model.Check("mine", programs, checks="each program is built with ...",
                            notes=["each run is confined with bubblewrap: ..."])
        lines = report.whole(check, "report.txt")
        self.assertEqual(len(lines), 3 + 8 + 1, lines)
        self.assertNotIn("", lines)
        self.assertEqual(lines[-1], "The check passes: all 8 cases ran and passed.")

    def test_an_undefined_reference_does_not_link_and_gets_its_hint_under_it(self):
        messages = ("/usr/bin/ld: /tmp/cc.o: warning: relocation against `_ZN1a' in read-only "
                    "section `.text'\nstatic_data_demo/main.cpp:11: undefined reference to "
                    "`static_demo::a'\ncollect2: error: ld returned 1 exit status\nhint: H")
        program = model.not_run("average_demo", model.Kind.DOES_NOT_COMPILE,
                                checking.failure(messages, "average_demo"),
                                [case("output", status="error")], messages)
        lines = report.program_report(program, "r")
        self.assertEqual(lines[0], "== average_demo: does not link, so none of its 1 cases ran")
        self.assertEqual(lines[-1], "hint: H")
        self.assertFalse(any("relocation against" in line for line in lines))
        self.assertEqual(checking.failure("x.cpp:1:1: error: expected ';'\nundefined reference",
                                          "average_demo"), "average_demo does not compile")

    def test_a_check_of_which_nothing_ran_says_why_in_words(self):
        refused = model.not_run("average_demo", model.Kind.REFUSED, "average_demo/main.cpp is a "
                                "link, which the check does not follow, so average_demo is not "
                                "checked", [case("sample", status="error")] * 3)
        check = model.Check("mine", [refused] + [
            model.not_run(name, model.Kind.NOT_HANDED_IN, f"{name} was not handed in", [])
            for name in project.programs() if name != "average_demo"])
        lines = report.whole(check, "r")
        self.assertEqual(lines[-1], "The check fails: none of its 3 cases ran, in average_demo "
                                    "(refused).")
        self.assertIn("average_demo/main.cpp is a link, which the check does not follow, so "
                      "average_demo is not checked.", lines)
        self.assertFalse(check.passes)
        self.assertIs(check.status, model.Status.ERROR)

    def test_the_file_named_for_all_of_them_holds_every_failed_case(self):
        cases = [case(f"c{number}") for number in range(12)]
        text = report.all_failed(model.Check("mine", [self.program(cases)]))
        for number in range(12):
            self.assertIn(f"average_demo/c{number} failed: printed", text)


if __name__ == "__main__":
    unittest.main()
