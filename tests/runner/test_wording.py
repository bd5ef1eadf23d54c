"""What a failed case says, in words: the one-line finding of each kind of
failure, the first difference of an output, blanks and line ends made
visible, the case that a report shows first, and a passing check in a few
lines. The outcomes are made up: no compiler runs."""
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import (build, checking, golden, model, project, report, results, runs, sessions,
                    toolchain)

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

    def test_the_pattern_is_named_as_the_compiler_of_the_check_fills_a_variable(self):
        expected = b"The value is: 0\n"
        for byte, printed in ((0xFE, b"The value is: -16843010\n"),
                              (0xAA, b"The value is: -1431655766\n"),
                              (0xAA, b"The value is: \xaa\xaa\n")):
            self.target.pattern = byte
            lines = self.verdict(expected, printed).lines
            self.assertIn(golden.pattern_note(byte), lines)
            self.assertIn(f"0x{byte:02X}", golden.pattern_note(byte))
        self.target.pattern = None
        self.assertFalse(golden.has_pattern_note(
            self.verdict(expected, b"The value is: -16843010\n").lines))
        self.target.pattern = 0xAA
        self.assertFalse(golden.has_pattern_note(
            self.verdict(expected, b"The value is: -16843010\n").lines))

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

    def test_a_stack_overflow_blames_a_function_only_where_its_frames_fill_the_stack(self):
        start = ("AddressSanitizer:DEADLYSIGNAL\n==2==ERROR: AddressSanitizer: stack-overflow on "
                 "address 0x7ffd (pc 0x55 bp 0x7ffd sp 0x7ffd T0)\n")
        own = "    #{} 0x559a in assign::show() const object_assign_demo/main.cpp:12\n"
        library = "    #{} 0x7f1a in std::ostream::flush() ../libstdc++/ostream.tcc:60\n"
        other = "    #{} 0x559b in assign::input(float) object_assign_demo/main.cpp:11\n"
        recursion = "the program ran out of stack: assign::show() const calls itself without end"
        overwritten = "A common cause: a read into a char array with no bound"
        table = [
            ("".join(own.format(n) for n in range(40)), recursion),
            # A stack pointer overwritten by a long name: no frame at all.
            ("AddressSanitizer:DEADLYSIGNAL\nAddressSanitizer: nested bug in the same thread\n",
             overwritten),
            (own.format(0) + other.format(1) + own.format(2), overwritten),
            ("".join(library.format(n) for n in range(40)), overwritten),
        ]
        self.target.files = {"customer_demo/main.cpp": b"char name[20];\nstd::cin >> name;\n"}
        for frames, said in table:
            with self.subTest(frames=frames[:80]):
                lines = "\n".join(self.verdict(b"x\n", b"", (start + frames).encode(), 1,
                                                program="object_assign_demo").lines)
                self.assertIn(said, lines)
                self.assertNotIn(overwritten if said is recursion else recursion, lines)

    def test_an_overwritten_stack_is_blamed_on_a_read_only_where_the_sources_hold_one(self):
        crash = b"AddressSanitizer:DEADLYSIGNAL\n==2==ERROR: AddressSanitizer: SEGV on address 0x0\n"
        crashed = "the program crashed on memory that something had overwritten"
        table = [
            (b"char name[20];\nstd::cin >> name;\n", crashed + ". A common cause: a read into a "
             "char array with no bound (std::cin >> name without std::setw(sizeof name)), which "
             "writes a long word past the end of the array: here `>> name`"),
            (b"char customer_name[20];\nint n;\nstd::cin >> n >> customer_name;\n",
             "here `>> customer_name`"),
            (b"char name[20];\nstd::cin >> std::setw(sizeof name) >> name;\n", crashed),
            (b"std::string name;\nstd::cin >> name;\n", crashed),
            # Only in a comment, there is no such read.
            (b"char name[20];\n// std::cin >> name;\n", crashed),
        ]
        for source, said in table:
            with self.subTest(source=source):
                self.target.files = {"customer_demo/main.cpp": source}
                lines = self.verdict(b"x\n", b"", crash, 1, program="customer_demo").lines
                notes = [line for line in lines if line.startswith(crashed)]
                self.assertEqual(len(notes), 1, lines)
                if said == crashed:
                    self.assertEqual(notes[0], crashed)
                else:
                    self.assertIn(said, notes[0])

    def test_an_exit_status_alone_is_said_so(self):
        verdict = self.verdict(b"x\n", b"x\n", status=1)
        self.assertEqual(verdict.finding, "exit status 1 (expected 0)")
        self.assertIn("exit status: 1 (expected 0): main returned 1 (or the program "
                      "called exit(1)), where the listing's main returns 0", verdict.lines)
        # A sanitizer's report ends a program with 1 too: that is no return of main.
        reported = self.verdict(b"x\n", b"", UBSAN.encode(), 1)
        self.assertIn("exit status: 1 (expected 0)", reported.lines)
        # A signal that ends no program unless it is caught is no signal's status.
        self.assertEqual(self.verdict(b"x\n", b"x\n", status=128 + 17).finding,
                         "exit status 145 (expected 0)")

    def test_a_run_ended_by_a_signal_names_it(self):
        verdict = self.verdict(b"x\n", b"", status=128 + 9)
        self.assertEqual(verdict.lines[1], "ended: it was killed by signal 9 (SIGKILL)")
        self.assertEqual(verdict.finding, "killed by signal 9 (SIGKILL)")
        self.assertFalse(any(line.startswith("exit status") for line in verdict.lines))
        # Under Wine a status is the program's own.
        self.target = golden.Target(Path("/nonexistent"), runs.Sandbox(), emulator=["wine"])
        self.assertEqual(self.verdict(b"x\n", b"x\n", status=128 + 9).lines[1],
                         "exit status: 137 (expected 0): main returned 137 (or the program "
                         "called exit(137)), where the listing's main returns 0")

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

    def test_a_run_that_the_filter_stopped_says_so_and_no_other_run_of_that_status(self):
        filtered = golden.Target(Path("/nonexistent"), runs.Sandbox(filter="/f.bpf"))
        for target, first in ((filtered, "stopped: " + golden.FILTER_SENTENCE),
                              (self.target, "ended: it was killed by signal 31 (SIGSYS)")):
            self.target = target
            verdict = self.verdict(b"x\n", b"x\n", status=golden.SIGSYS)
            self.assertEqual(verdict.lines[1], first)
        # Under Wine, with no filter, a status of 159 is the program's own.
        self.target = golden.Target(Path("/nonexistent"), runs.Sandbox(filter="/f.bpf"),
                                    emulator=["wine"])
        self.assertEqual(self.verdict(b"x\n", b"x\n", status=golden.SIGSYS).lines[1],
                         "exit status: 159 (expected 0): main returned 159 (or the program "
                         "called exit(159)), where the listing's main returns 0")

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

    def test_a_letter_that_shows_as_blanks_is_written_out_and_named_in_diff_and_finding(self):
        for printed, line, escape, named in (
                (b"is:\t5001\n", "+is:\\t5001", "\\t", "a tab where the listing has 3 blanks"),
                (b"is:\xc2\xa05001\n", "+is:\\u00a05001", "\\u00a0",
                 "a no-break space where the listing has 3 blanks"),
                (b"is: \r 5001\n", "+is: \\r 5001", "\\r",
                 "a blank, a carriage return and a blank where the listing has 3 blanks")):
            with self.subTest(printed=printed):
                verdict = self.verdict(b"is:   5001\n", printed)
                said = "\n".join(verdict.lines)
                self.assertIn(f"\n{line}\n", said)
                self.assertNotIn("\t", said + verdict.finding)
                self.assertNotIn("\r", said + verdict.finding)
                self.assertTrue(verdict.finding.endswith(f"was expected (line 1): {named}"),
                                verdict.finding)
                self.assertIn(f"written out in the lines above: {escape} is ", said)

    def test_a_case_that_fails_says_how_the_listing_does_what_it_holds(self):
        case = project.Case("employee_demo", "long_names", "what it holds",
                            self.folder / "case.out", how="it skips the rest")
        (self.folder / "case.out").write_bytes(b"a\n")
        (self.folder / "case.stdout").write_bytes(b"b\n")
        (self.folder / "case.stderr").write_bytes(b"")
        outcome = runs.Outcome(0, self.folder / "case.stdout", self.folder / "case.stderr")
        verdict = golden.judge(case, outcome, self.target)
        self.assertEqual(verdict.lines[-1], "how the listing does it: it skips the rest")
        (self.folder / "case.stdout").write_bytes(b"a\n")
        self.assertEqual(golden.judge(case, outcome, self.target).lines, [])


class Listings(unittest.TestCase):
    def test_what_a_case_says_of_how_the_listing_does_it_is_the_listings_own_code(self):
        found = 0
        for program in project.programs():
            listing = (project.ROOT / program / "main.cpp").read_text(encoding="utf-8")
            for case in project.cases_of(program):
                for code in re.findall(r"`([^`]*)`", case.how):
                    found += 1
                    self.assertIn(code, listing, f"{program}/{case.name}")
        self.assertGreaterEqual(found, 4)


class Start(unittest.TestCase):
    def test_the_start_names_the_standard_that_the_flags_build_with(self):
        def sentence(flags):
            return toolchain.Toolchain("check", Path("/c"), "g++", "GNU", "12.2.0", "Linux", "",
                                       flags).sentence()
        self.assertTrue(sentence(["-std=c++17", "-g"]).startswith(
            "each program is built by GCC 12.2.0 as C++17 (-std=c++17), with "))
        self.assertIn("as GNU C++20 (-std=gnu++20)", sentence(["-std=gnu++20"]))
        self.assertIn("as the compiler's default standard", sentence(["-g"]))

    def test_the_found_line_names_what_was_found_or_what_was_looked_for(self):
        empty = [model.Program(name, model.Kind.NOT_HANDED_IN) for name in project.programs()]
        one = [model.Program(name, model.Kind.PASSED if name == "average_demo" else
                             model.Kind.NOT_HANDED_IN) for name in project.programs()]
        for programs, required, said in (
                (empty, [], "check: found in mine: no program"),
                (empty, ["average_demo"], "check: found in mine: no average_demo/main.cpp"),
                (empty, ["average_demo", "employee_demo"],
                 "check: found in mine: no average_demo/main.cpp or employee_demo/main.cpp"),
                (one, [], "check: found in mine: average_demo")):
            with self.subTest(said=said):
                check = model.Check("mine", programs, required)
                self.assertEqual(report.start(check)[0], said)


class FirstDifference(unittest.TestCase):
    TABLE = [
        (b"A\n", b"A", "line 1, `A`, has no line end, where the expected line has one"),
        (b"A", b"A\n", "line 1 ends with a line end that is not expected"),
        (b"A\n", b"A\nB\n", "printed `B` (line 2) where the output should have ended"),
        (b"A\nB\n", b"A\n", "printed nothing more where `B` was expected (line 2)"),
        (b"A\n", b"", "printed nothing where `A` was expected (line 1)"),
        (b"Value stored in a is: 20\n", b"Value stored in a: 20\n",
         "printed `a:` where `a is:` was expected (line 1)"),
        (b"a:\n", b"a:\t\n", "line 1, |a:\\t|, ends with a tab that the expected line does not "
         "have (|a:| expected)"),
        (b"a: \n", b"a:\n", "line 1, |a:|, does not end with a blank as the expected line does "
         "(|a: | expected)"),
        (b"a\n", b"a\r\n", "line 1 ends with CR LF where LF was expected"),
        # No quote is ever empty.
        (b"A\n\nB\n", b"A\n", "printed nothing more where an empty line was expected (line 2)"),
        (b"A\nB\n", b"A\n\n", "printed an empty line where `B` was expected (line 2)"),
        (b"A\n\n", b"A\nB\n", "printed `B` where an empty line was expected (line 2)"),
        (b"A\n  \n", b"A\n\n", "line 2 holds nothing where the expected line holds 2 blanks"),
        (b"x\n", b"   \n", "printed a line of 3 blanks where `x` was expected (line 1)"),
        (b"Enter:\n", b"Enter:\xe2\x80\x8b\n", "printed `Enter:\\u200b` where `Enter:` was "
         "expected (line 1): a zero width space that the listing does not have"),
        # What follows the last expected line, however little it shows.
        (b"A\nB\n", b"A\nB\n\n", "printed an empty line (line 3) where the output should have "
         "ended: one line end more than expected"),
        (b"A\nB\n", b"A\nB\n\r\n", "printed `\\r` (line 3) where the output should have ended"),
    ]

    def test_table(self):
        for expected, printed, said in self.TABLE:
            with self.subTest(expected=expected, printed=printed):
                self.assertEqual(golden.describe_output(expected, printed), said)


class Sessions(unittest.TestCase):
    def test_no_finding_quotes_an_empty_text_or_stops_mid_sentence(self):
        screen = ("\n  |Enter three values\n  |The average of three numbers is: 0\nthe screen "
                  "showed:\n  |Enter three values\n  |The average of three numbers is: 0   (no "
                  "line end)\nnext it types nothing more: the program should then end.")
        table = [
            ("session failed: the program ended while the screen should show" + screen,
             "the program ended before the screen showed the line end after `The average of "
             "three numbers is: 0`"),
            ("session failed: the program ended while the screen should show\n  |A\n  |\n"
             "the screen showed:\n  |A\nnext it types [x].",
             "the program ended before the screen showed an empty line"),
            ("session failed: the program waited for input while the screen should show\n"
             "  |Enter three values\nthe screen showed:\n  (nothing)\nnext it types [^D].\n"
             "The program was still running, waiting for input, before the screen showed all "
             "that\nit should. Either its prompt was not flushed before the read",
             "the program waited for input before the screen showed `Enter three values`: its "
             "prompt was not flushed before the read, or it reads before writing that"),
            ("session failed: after the last expected text the screen showed more:\n  |",
             "after the last expected text the screen showed more: a line end"),
            ("session failed: the program wrote other text than expected\nexpected:\n  |A\n"
             "  |B\nthe screen showed:\n  |A\n  |\n  |B",
             "the screen showed an empty line where |B| was expected"),
            ("session failed: the program wrote other text than expected\nexpected:\n"
             "  |The account number is:   0\nthe screen showed:\n  |The account number is:\t0",
             "the screen showed |The account number is:\\t0| where |The account number is:   "
             "0| was expected: a tab where the listing has 3 blanks"),
        ]
        for said, found in table:
            with self.subTest(said=said):
                self.assertEqual(sessions.finding(said), found)
                self.assertNotIn("``", found)
                self.assertNotIn("||", found)

    def test_what_the_screen_showed_is_written_out_as_a_diff_is(self):
        said = "expected:\n  |a:   0\nthe screen showed:\n  |a:\t0\r   (no line end)"
        self.assertEqual(sessions.visible_bars(said), "expected:\n  |a:   0\nthe screen "
                         "showed:\n  |a:\\t0\\r   (no line end)")

    def test_a_session_that_waited_says_for_what_and_why(self):
        said = ("session failed: waited 5 s for\n  |Enter three values\nthe screen showed:\n"
                "  (nothing)\nnext it types [^D].\nThe program was still running, waiting for "
                "input, before the screen showed all that\nit should. Either its prompt was not "
                "flushed before")
        self.assertEqual(sessions.finding(said), "waited 5 s for `Enter three values`: the "
                         "program was waiting for input")

    def test_a_session_that_waited_on_a_program_that_reads_nothing_blames_no_prompt(self):
        said = ("session failed: waited 5 s for\n  |Enter three values\nthe screen showed:\n"
                "  (nothing)\nnext it types [10] and Enter.\nThe program was still running, and "
                "not waiting for input: a loop that never ends?")
        self.assertEqual(sessions.finding(said), "waited 5 s for `Enter three values`: the "
                         "program was still running, and not waiting for input")

    def test_other_text_on_the_screen_shows_between_bars(self):
        said = ("session failed: the program wrote other text than expected\nexpected:\n"
                "  |Enter:\n  |ok\nthe screen showed:\n  |Enter: \n  |ok   (no line end)")
        self.assertEqual(sessions.finding(said),
                         "the screen showed |Enter: | where |Enter:| was expected")
        self.assertEqual(sessions.finding("session failed: exit status 3, expected 0"),
                         "exit status 3 (expected 0)")


class FilteredSessions(unittest.TestCase):
    """A session whose program the filter stopped says so first, whatever
    session.exp saw of the screen."""

    def play(self, said: str, sandbox: runs.Sandbox) -> golden.Verdict:
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        (folder / "sample.session").write_text("$ ./build/average_demo\n$\n")

        def played(command, given, stdout, stderr, seconds, env=None, cwd=None):
            stdout.write_text(said)
            stderr.write_text("")
            return runs.Outcome(1, stdout, stderr)

        case = project.Case("average_demo", "sample.session/terminal", "h",
                            folder / "sample.session", mode="terminal")
        with mock.patch.object(runs, "run", played):
            return sessions.play(case, golden.Target(Path("/p/average_demo"), sandbox), folder)

    def test_an_ended_program_or_its_exit_status_is_told_apart(self):
        ended = ("session failed: the program ended while the screen should show\n"
                 "  |Enter three values\nthe screen showed:\n  (nothing)\n"
                 "next it types [10] and Enter.\nThe program exited with status {}.")
        for said in (ended.format(159), "session failed: exit status 159, expected 0"):
            with self.subTest(said=said):
                verdict = self.play(said, runs.Sandbox(filter="/f.bpf"))
                self.assertEqual(verdict.finding, "stopped: " + golden.FILTER_SENTENCE)
                self.assertIn(said, verdict.lines[1])
                self.assertNotEqual(self.play(said, runs.Sandbox()).finding, verdict.finding)
        self.assertEqual(self.play(ended.format(1), runs.Sandbox(filter="/f.bpf")).finding,
                         "the program ended before the screen showed `Enter three values`")
        # What the program wrote is shown between bars, and names no status.
        shown = ("session failed: the program wrote other text than expected\nexpected:\n"
                 "  |Enter:\nthe screen showed:\n  |The program exited with status 159.")
        self.assertNotIn("stopped", self.play(shown, runs.Sandbox(filter="/f.bpf")).finding)
        self.assertIn("  |The program exited with status 159.",
                      self.play(shown, runs.Sandbox()).lines[1])
        # A signal's status is named as that signal.
        verdict = self.play(ended.format(137), runs.Sandbox())
        self.assertTrue(verdict.lines[1].endswith(
            "\nThe program was killed by signal 9 (SIGKILL)."), verdict.lines[1])
        self.assertEqual(self.play("session failed: exit status 137, expected 0",
                                   runs.Sandbox()).finding, "killed by signal 9 (SIGKILL)")


def case(name, finding="printed `1` where `2` was expected (line 1)", status="fail"):
    status = model.Status(status)
    failed = status is model.Status.FAIL
    return model.Case(name, "h", status, ["case: h", finding] if failed else [],
                      finding if failed else "")


class Report(unittest.TestCase):
    def program(self, cases, messages=""):
        return model.ran("average_demo", cases, messages)

    def test_the_case_shown_first_is_the_one_that_tells_most(self):
        # The ordinary sample, where it fails, even beside a sanitizer's
        # finding in an edge case: a sum past the range of int, and 23.3333.
        cases = [case("above_range"), case("sample"), case("word"),
                 case("largest_sum", "UndefinedBehaviorSanitizer: signed integer overflow: "
                                     "2147483647 + 1 cannot be represented in type 'int' at x:1")]
        self.assertEqual([each.name for each in report.ordered(self.program(cases))],
                         ["sample", "largest_sum", "above_range", "word"])
        cases = [case("above_range"), case("word"),
                 case("empty_input", "UndefinedBehaviorSanitizer: division by zero at x:1")]
        self.assertEqual([each.name for each in report.ordered(self.program(cases))],
                         ["empty_input", "above_range", "word"])
        cases = [case("stray_input_and_arguments"), case("output")]
        self.assertEqual(report.ordered(self.program(cases))[0].name, "output")
        cases = [case("b"), case("a", "stopped: it ran for more than 10 s")]
        self.assertEqual(report.ordered(self.program(cases))[0].name, "a")
        # A case whose first difference has a hint names the fault, where
        # another edge case would show only a wrong value; the sample, where
        # it fails, still comes first.
        hinted = case("two_word_name")
        hinted.lines.append("hint: a getline reads the whole line")
        cases = [case("blanks"), hinted, case("word", "AddressSanitizer: stack-overflow in f x:1")]
        self.assertEqual([each.name for each in report.ordered(self.program(cases))],
                         ["word", "two_word_name", "blanks"])
        self.assertEqual([each.name for each in report.ordered(self.program(cases + [
            case("sample")]))], ["sample", "word", "two_word_name", "blanks"])

    def test_a_case_that_printed_the_pattern_is_shown_first_or_named_under_the_first(self):
        pattern = model.Case("empty_input", "h", model.Status.FAIL,
                             ["case: h", "+x: -16843010", golden.pattern_note(0xFE)],
                             "printed `-16843010` where `0` was expected (line 2)")
        cases = [case("below_range"), case("word"), pattern]
        self.assertEqual([each.name for each in report.ordered(self.program(cases))],
                         ["empty_input", "below_range", "word"])
        cases = [case("sample", "AddressSanitizer: stack-buffer-overflow in main x:1"), pattern]
        lines = report.program_report(self.program(cases), "r")
        self.assertEqual(lines[lines.index("average_demo/sample failed:") + 3],
                         "average_demo/empty_input printed the pattern that the check fills a "
                         "variable with before the program sets it: a field that nothing had set "
                         "may be the cause here too")
        lines = report.program_report(self.program([case("sample"), case("word")]), "r")
        self.assertFalse(any("pattern" in line for line in lines))

    def test_a_program_laid_out_wrongly_fails_the_check_and_the_last_line_says_what_to_rename(self):
        hint = "Average_demo/ looks like average_demo, but is not checked: name it average_demo/"
        programs = [model.ran(name, [case("sample", status="pass")])
                    for name in project.programs()[:5]]
        programs += [model.not_run(name, model.Kind.NOT_HANDED_IN, f"{name} was not handed in",
                                   [case("sample", status="error")])
                     for name in project.programs()[5:7]]
        programs.append(model.not_run("average_demo", model.Kind.LAID_OUT_WRONGLY, hint,
                                      [case("sample", status="error")] * 2))
        check = model.Check("mine", programs, hints=["x.cpp is not compiled: H", hint],
                            blocking=[hint])
        lines = report.whole(check, "r")
        self.assertFalse(check.passes)
        self.assertEqual(lines[-4:], [
            "x.cpp is not compiled: H.",
            "The check fails: average_demo is laid out wrongly, so it is not checked; the 5 "
            "cases that ran all passed.",
            "5 of 8 programs pass; laid out wrongly: average_demo; not written yet: "
            "customer_demo, object_assign_demo.",
            f"{hint}."])
        self.assertFalse(any(line.startswith("== average_demo") for line in lines))
        # Where its block is shown, as in a class's page, it says so in the
        # verdict's words, and what to rename.
        self.assertEqual(report.program_report(programs[-1], "r"), [
            "== average_demo: laid out wrongly, so none of its 2 cases ran", f"{hint}."])
        self.assertEqual(report.program_report(programs[-2], "r"), [
            f"== {programs[-2].name}: not handed in, so none of its 1 cases ran"])
        tests = results.of(check)["tests"]
        self.assertEqual([test["status"] for test in tests if test["name"].startswith(
            "average_demo/")], ["error", "error"])
        self.assertIn(hint, tests[-1]["message"])
        self.assertEqual(results.of(check)["status"], "fail")
        # Failed cases and a program laid out wrongly are said in one verdict.
        programs[0] = model.ran(programs[0].name, [case("sample")])
        self.assertEqual(report.end(check)[-3], "The check fails: 1 of 5 cases fail, in "
                         f"{programs[0].name} (1); average_demo is laid out wrongly, so it is not "
                         "checked.")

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
        self.assertEqual(len(lines), 3 + 8 + 2, lines)
        self.assertNotIn("", lines)
        self.assertEqual(lines[-2:], ["The check passes: all 8 cases ran and passed.",
                                      "8 of 8 programs pass."])
        # Programs not written yet are no failure.
        for program in check.programs[1:]:
            program.kind = model.Kind.NOT_HANDED_IN
        self.assertTrue(check.passes)
        self.assertEqual(report.whole(check, "r")[-2:], [
            "The check passes: all 1 cases ran and passed.",
            f"1 of 8 programs passes; not written yet: {', '.join(project.programs()[1:])}."])
        # A check of one program alone says nothing of the others.
        self.assertEqual(report.end(model.Check("mine", check.programs[:1], ["x"])),
                         ["The check passes: all 1 cases ran and passed."])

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
        self.assertEqual(lines[-2], "The check fails: none of its 3 cases ran, in average_demo "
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


def flood(count, line):
    return "\n".join(line.format(number) for number in range(count))


class Screen(unittest.TestCase):
    """A printed report fits a terminal of 80x24, with the finding and its
    hint on it: long blocks cut, repeated frames folded, a flood of the
    compiler's messages cut to the first error."""
    ROWS = report.SCREEN_ROWS - 2  # the results' line, and the prompt

    def check(self, *programs):
        given = {program.name: program for program in programs}
        return model.Check("mine", [given.get(name) or model.Program(name, model.Kind.NOT_HANDED_IN)
                                    for name in project.programs()],
                           checks="each program is built by GCC ...", brief="GCC 12.2.0, C++17",
                           notes=["each run is confined with bubblewrap: " + "it sees ... " * 20])

    def test_the_start_is_one_short_line_that_says_what_a_learner_must_not_miss(self):
        tools = toolchain.Toolchain("check", Path("/c"), "g++", "GNU", "12.2.0", "Linux", "",
                                    ["-std=c++17"], {"address": ["-fsanitize=address"]})
        for confine, played, said in [
                ("/usr/bin/bwrap", True, "GCC, C++17, sanitizers, runs confined"),
                ("", False, "GCC, C++17, sanitizers, runs not confined, no sessions")]:
            setting = checking.Setting(tools, runs.Sandbox(confine=confine), played)
            check = setting.model("mine", [])
            self.assertEqual(report.start(check, verbose=False),
                             [f"check: {said} (more: --verbose)"])
            self.assertLessEqual(len(report.start(check, verbose=False)[0]), 80 + 20 * (not confine))
            # In full, as report.txt and --verbose give it.
            self.assertIn(f"check: {tools.sentence()}", report.start(check))

    def test_table(self):
        frames = flood(90, "    #{} 0x55d in employee::id() const employee_demo/main.cpp:12")
        overflow = ("==2==ERROR: AddressSanitizer: stack-overflow on address 0x7ffd\n" + frames
                    + "\n    #90 0x55e in main employee_demo/main.cpp:56\nSUMMARY: ...")
        diff = "--- expected\n+++ actual\n@@ -1,40 +1,40 @@\n" + flood(
            3, " same {}") + "\n-The average: 23\n+The average: 23.3333\n" + flood(40, " more {}")
        difference = "the first difference: printed `23.3333` where `23` was expected (line 4)"
        note = "the program called itself without end: " + "words " * 30
        ran = [model.Case("sample", "h", model.Status.FAIL,
                          ["case: " + "a description " * 20, "exit status: 1 (expected 0)",
                           "standard error, expected empty:\n" + overflow, note,
                           "standard output differs from tests/average_demo/sample.out:", diff,
                           difference, "how the listing does it: " + "it does " * 60],
                          "AddressSanitizer: stack-overflow in employee::id() const x:12")]
        ran += [case(f"edge{number}") for number in range(30)]
        errors = flood(40, "average_demo/main.cpp:{}:5: error: 'cout' was not declared in this "
                           "scope\n    5 |     cout << x;\n      |     ^~~~")
        utf16 = ("average_demo/main.cpp:1:1: error: stray '\\377' in program\n    1 | <ff><fe>"
                 + "/<U+0000>" * 100 + "\n      | ^~~~\n" + flood(120, "average_demo/main.cpp:{}:2: warning: null character(s) ignored"))
        cases = [case("sample", status="error")]
        table = [
            ("a frame repeated", model.ran("employee_demo", ran),
             [difference, note, "employee_demo/sample failed:"], "(93 lines in report.txt)"),
            ("a flood of errors", model.not_run(
                "average_demo", model.Kind.DOES_NOT_COMPILE, "average_demo does not compile",
                cases, errors + "\nhint: H"),
             ["average_demo/main.cpp:0:5: error: 'cout' was not declared in this scope",
              "hint: H"], "lines of the compiler's left out here"),
            ("a source in UTF-16", model.not_run(
                "average_demo", model.Kind.DOES_NOT_COMPILE, "average_demo does not compile",
                cases, utf16 + "\nhint: U"),
             ["average_demo/main.cpp:1:1: error: stray '\\377' in program", "hint: U",
              ("    1 | <ff><fe>" + "/<U+0000>" * 100)[:report.SCREEN_COLUMNS - 4] + " ..."],
             "120 more lines"),
        ]
        for name, program, needed, folded in table:
            with self.subTest(name):
                lines = report.whole(self.check(program), "r/report.txt", self.ROWS, False)
                self.assertLessEqual(report.screen_rows(lines), self.ROWS, "\n".join(lines))
                for line in needed:
                    self.assertIn(line, lines)
                self.assertTrue(any(folded in line for line in lines), lines)
                # Uncut, as a class's page and report.txt have it.
                self.assertGreater(report.screen_rows(report.whole(self.check(program), "r")),
                                   3 * self.ROWS)

    def test_a_stack_of_the_same_frame_is_one_frame_and_a_count(self):
        frames = [f"    #{number} 0x55{number} in f (n={number}) at main.cpp:12"
                  for number in range(1, 60)] + ["    #60 0x55 in main () at main.cpp:20"]
        self.assertEqual(report.folded(["    #0 0x5 in g () at main.cpp:3"] + frames), [
            "    #0 0x5 in g () at main.cpp:3", frames[0],
            "    ... the same frame 58 times more, #2 to #59", frames[-1]])
        parts = report.case_parts(["case: h", "standard error, expected empty:\n"
                                   + "\n".join(frames)], "F")
        self.assertEqual(len(parts[1].lines), 3)
        # Two alike are no run.
        self.assertEqual(report.folded(frames[:2] + frames[-1:]), frames[:2] + frames[-1:])

    def test_a_second_failing_program_takes_two_lines_where_the_first_fills_the_screen(self):
        long = [model.Case("sample", "h", model.Status.FAIL,
                           ["case: h", "the first difference: D", "how the listing does it: "
                            + "it does " * 80], "D")]
        first = model.ran("employee_demo", long)
        second = model.ran("customer_demo", long + [case("other")])
        lines = report.whole(self.check(first, second), "r", self.ROWS, False)
        self.assertLessEqual(report.screen_rows(lines), self.ROWS, "\n".join(lines))
        self.assertIn("the first difference: D", lines)
        self.assertIn("  customer_demo/sample: D", lines)


class CompileLimits(unittest.TestCase):
    """A compile stopped by a limit is said so, and not as a crash of the
    compiler: what each compiler said, as recorded, and the sentence."""
    WARNING = "average_demo/main.cpp:3:5: warning: unused variable 'x' [-Wunused-variable]"
    TABLE = [
        # GCC, whose assembler wrote past the limit
        (1, f"{WARNING}\nc++: internal compiler error: File size limit exceeded signal "
            "terminated program as\nPlease submit a full bug report, with preprocessed source "
            "(by using -freport-bug).\nSee <file:///usr/share/doc/gcc-12/README.Bugs> for "
            "instructions.", "file", WARNING),
        # GCC, whose linker did
        (1, "collect2: fatal error: ld terminated with signal 25 [File size limit exceeded]\n"
            "compilation terminated.", "file", "collect2: fatal error: ld terminated with signal "
            "25 [File size limit exceeded]\ncompilation terminated."),
        # Clang
        (1, "PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and "
            "include the crash backtrace, preprocessed source, and associated run script.\n"
            "Stack dump:\n0.\tProgram arguments: /usr/lib/llvm-14/bin/clang -cc1\n #0 "
            "0x00007fb1692a5291 llvm::sys::PrintStackTrace(llvm::raw_ostream&, int)\nfatal "
            "error: error in backend: IO failure on output stream: File too large", "file", ""),
        # GCC, whose assembly filled the compile's /tmp
        (1, "average_demo/main.cpp:16:65: fatal error: error writing to /tmp/cccaLF8M.s: No "
            "space left on device\ncompilation terminated.", "scratch", None),
        (1, "cc1plus: out of memory allocating 65536 bytes after a total of 2147479552 bytes",
         "memory", None),
        (None, "", "time", None),
        # A header that does not exist, named as an error is
        (1, "average_demo/main.cpp:1:10: fatal error: File too large: No such file or directory",
         "", None),
    ]
    SAID = {"file": f"the compile wrote a file of more than {project.LIMITS['compile_file_mib']} "
                    "MiB (a very large array or object?)",
            "scratch": "the compile's temporary files took more than "
                       f"{project.LIMITS['compile_scratch_mib']} MiB (a very large array or "
                       "object?)",
            "memory": f"the compile used more than {project.LIMITS['compile_memory_mib']} MiB "
                      "of memory",
            "time": f"the compile took more than {project.LIMITS['compile_seconds']} s",
            "": ""}

    def test_table(self):
        for status, messages, limit, kept in self.TABLE:
            with self.subTest(messages=messages[:60]):
                outcome = runs.Outcome(status, Path("/nonexistent"), Path("/nonexistent"))
                stopped = build._stopped(outcome, messages, confined=True)
                self.assertEqual(stopped, self.SAID[limit])
                if kept is not None:
                    self.assertEqual(build._before_crash_report(messages), kept)
                self.assertNotIn("compiler error", build._before_crash_report(messages))


if __name__ == "__main__":
    unittest.main()
