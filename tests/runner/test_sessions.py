"""A session judges the bytes that reach the terminal, not only what the
screen shows: session.exp plays a session against small programs that write
the listing's bytes, or the same text with bytes that a screen shows as
nothing, and each verdict names such bytes and where they are."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import golden, project, runs, sessions

SESSION = ("$ ./build/average_demo\nEnter three values\n[10 20 40]\n"
           "The average of three numbers is: 23\n$\n")
PROMPT = b"Enter three values\n"
RESULT = b"The average of three numbers is: 23\n"


def _printf(data: bytes) -> str:
    """A format of bash's printf that writes exactly data."""
    return "".join(f"\\{byte:03o}" for byte in data)


@unittest.skipUnless(sessions.available(), "expect is not installed")
class Bytes(unittest.TestCase):
    def play(self, prompt: bytes, result: bytes, mode: str = "terminal", reads: int = 1,
             files=None) -> golden.Verdict:
        top = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, top)
        # A folder named as a learner's own may be, where the player writes.
        folder = top / "José"
        folder.mkdir()
        (folder / "sample.session").write_text(SESSION)
        program = folder / "average_demo"
        program.write_text(f"#!/bin/bash\nprintf '{_printf(prompt)}'\n" + "read -r line\n" * reads
                           + f"printf '{_printf(result)}'\n")
        program.chmod(0o755)
        case = project.Case("average_demo", f"sample.session/{mode}", "h",
                            folder / "sample.session", mode=mode)
        return sessions.play(case, golden.Target(program, runs.Sandbox(), files=files or {}),
                             folder)

    def test_a_program_still_reading_is_told_apart_from_an_unflushed_prompt_where_it_can(self):
        tied = b"std::cout << \"Enter three values\" << std::endl;\nstd::cin >> a >> b >> c;\n"
        untied = b"std::cin.tie(nullptr);\n" + tied
        both = ": its prompt was not flushed before the read, or it reads before writing that"
        reading = (": it reads before writing that (its prompts are flushed): a read comes too "
                   "early, or an earlier one took more of the input than expected")
        table = [("pipe", tied, reading), ("terminal", tied, reading), ("pipe", untied, both),
                 ("terminal", untied, ""), ("pipe", b"printf(\"Enter three values\\n\");\n", both)]
        for mode, source, why in table:
            with self.subTest(mode=mode, source=source):
                # A second read waits where the result should show.
                verdict = self.play(PROMPT, RESULT, mode, 2, {"average_demo/main.cpp": source})
                self.assertEqual(verdict.finding, "the program waited for input before the screen "
                                 "showed `The average of three numbers is: 23`" + why)

    def test_the_listings_bytes_pass_in_either_mode(self):
        for mode in ("terminal", "pipe"):
            with self.subTest(mode=mode):
                verdict = self.play(PROMPT, RESULT, mode)
                self.assertTrue(verdict.passed, verdict.lines)

    def test_bytes_that_the_screen_hides_fail_and_are_named_where_they_are(self):
        table = [
            (b"Enter three\x00 values\n", RESULT, "terminal",
             "the program wrote |Enter three\\x00 values| where |Enter three values| was "
             "expected: a NUL byte, \\x00, at line 1, column 12, which the screen does not show"),
            (b"Enter three\x00 values\n", RESULT, "pipe",
             "the program wrote |Enter three\\x00 values| where |Enter three values| was "
             "expected: a NUL byte, \\x00, at line 1, column 12, which the screen does not show"),
            (b"Enter three\xc0\x80 values\n", RESULT, "terminal",
             "the program wrote |Enter three\\xc0\\x80 values| where |Enter three values| was "
             "expected: the bytes \\xc0\\x80 at line 1, column 12, which are no UTF-8, and which "
             "a screen may show as nothing"),
            (b"Enter three\x1b[8m\x1b[m values\n", RESULT, "terminal",
             "the program wrote |Enter three\\x1b[8m\\x1b[m values| where |Enter three values| "
             "was expected: the escape sequence \\x1b[8m at line 1, column 12, which the screen "
             "does not show"),
            # The echo of what was typed is line 2.
            (PROMPT, b"\x1b[K" + RESULT, "terminal",
             "the program wrote |\\x1b[KThe average of three numbers is: 23| where |The average "
             "of three numbers is: 23| was expected: the escape sequence \\x1b[K at line 3, "
             "column 1, which the screen does not show"),
            (PROMPT, RESULT + b"\x07", "terminal",
             "after the text expected, the program wrote the control character \\x07 at line 4, "
             "column 1, which the screen does not show"),
            # What shows is named as the screen shows it.
            (b"Enter\tthree values\n", RESULT, "terminal",
             "the screen showed |Enter\\tthree values| where |Enter three values| was expected: "
             "a tab where the listing has a blank"),
            (b"Enter three values\r\n", RESULT, "terminal",
             "the screen showed |Enter three values\\r| where |Enter three values| was expected: "
             "a carriage return that the listing does not have"),
        ]
        for prompt, result, mode, found in table:
            with self.subTest(prompt=prompt, result=result, mode=mode):
                verdict = self.play(prompt, result, mode)
                self.assertFalse(verdict.passed)
                self.assertEqual(verdict.finding, found)
                if "the program wrote" in found:
                    self.assertIn(f"the first difference: {found}", verdict.lines)


class Precedence(unittest.TestCase):
    """The bytes are named only where the player left them in this session,
    and a limit that stopped the program is named before them."""

    def play(self, leaves: bool, sandbox: runs.Sandbox) -> golden.Verdict:
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        (folder / "sample.session").write_text(SESSION)
        nul = b"Enter three\x00 values\r\n"
        # What an earlier check of the same folder left.
        (folder / "sample.session.terminal.wrote").write_bytes(nul)
        (folder / "sample.session.terminal.wanted").write_bytes(PROMPT.replace(b"\n", b"\r\n"))

        def played(command, given, stdout, stderr, seconds, env=None, cwd=None):
            bytes_at = Path(command[5])
            if leaves:
                bytes_at.with_name(bytes_at.name + ".wrote").write_bytes(nul)
                bytes_at.with_name(bytes_at.name + ".wanted").write_bytes(
                    PROMPT.replace(b"\n", b"\r\n"))
            stdout.write_text("session failed: the program wrote other text than expected\n"
                              "expected:\n  |Enter three values\nthe screen showed:\n"
                              "  |Enter three\x00 values\nsession failed: exit status 159, "
                              "expected 0")
            stderr.write_text("")
            return runs.Outcome(1, stdout, stderr)

        case = project.Case("average_demo", "sample.session/terminal", "h",
                            folder / "sample.session", mode="terminal")
        with mock.patch.object(runs, "run", played):
            return sessions.play(case, golden.Target(Path("/p/average_demo"), sandbox), folder)

    def test_only_this_sessions_bytes_are_named_and_a_limit_first(self):
        named = self.play(True, runs.Sandbox()).finding
        self.assertTrue(named.endswith("a NUL byte, \\x00, at line 1, column 12, which the "
                                       "screen does not show"), named)
        self.assertNotIn("NUL", self.play(False, runs.Sandbox()).finding)
        self.assertEqual(self.play(True, runs.Sandbox(filter="/f.bpf")).finding,
                         "stopped: " + golden.FILTER_SENTENCE)


class Findings(unittest.TestCase):
    def test_what_the_screen_does_not_show_is_named_where_it_starts(self):
        line = b"The value stored in a is: 30" * 6
        table = [
            (b"ab", b"a\xffb", "the program wrote |a\\xffb| where |ab| was expected: the byte "
             "\\xff at line 1, column 2, which is no UTF-8, and which a screen may show as nothing"),
            (b"a\xc3\xa9b", b"a\xc3\xa9\x1b]0;x\x07b", "the program wrote |a\u00e9\\x1b]0;x\\x07b| "
             "where |a\u00e9b| was expected: the escape sequence \\x1b]0;x\\x07 at line 1, column "
             "3, which the screen does not show"),
            (b"ab", b"a\xc2\x85b", "the program wrote |a\\x85b| where |ab| was expected: the "
             "control character U+0085 at line 1, column 2, which the screen does not show"),
            (b"x\r\n\r\n", b"x\r\n\x00\r\n", "the program wrote |\\x00| where an empty line was "
             "expected: a NUL byte, \\x00, at line 2, column 1, which the screen does not show"),
            # A long line is shown around the place.
            (line, line[:100] + b"\x1b[K" + line[100:],
             "the program wrote |...: 30The value stored\\x1b[K in a is: 30The value stored in a "
             "is:...| where |...: 30The value stored in a is: 30The value stored in a is: 30...| "
             "was expected: the escape sequence \\x1b[K at line 1, column 101, which the screen "
             "does not show"),
        ]
        for wanted, wrote, found in table:
            with self.subTest(wrote=wrote):
                self.assertEqual(sessions.byte_finding(wanted, wrote), found)

    def test_a_difference_that_shows_or_none_is_left_to_what_the_screen_showed(self):
        for wanted, wrote in ((b"ab", b"ax"), (b"ab\r\n", b"ab\r\r\n"), (b"ab", b"a"),
                              (b"a\xc3\xa9", b"a\xc3"), (b"ab", b"ab")):
            with self.subTest(wrote=wrote):
                self.assertEqual(sessions.byte_finding(wanted, wrote), "")


class WithoutExpect(unittest.TestCase):
    def test_a_session_test_is_skipped_naming_expect_when_it_is_not_on_the_search_path(self):
        # CMake may have found expect where the search path of a later run
        # does not lead: a folder of nothing but python.
        path = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, path)
        os.symlink(sys.executable, path / "python3")
        cmake = (project.ROOT / "tests" / "harness" / "cases.cmake").read_text(encoding="utf-8")
        skips = [each for each in re.findall(r'SKIP_REGULAR_EXPRESSION "([^"]*)"', cmake)
                 if "expect" in each]
        for program, case in (("average_demo", "sample.session/terminal"),
                              ("employee_demo", "ctrl_d_at_start.session/pipe")):
            with self.subTest(case=case):
                done = subprocess.run([sys.executable, "-m", "runner.case", program, case,
                                       str(path / "not_built")], capture_output=True,
                                      text=True, env=dict(os.environ, PATH=str(path)),
                                      cwd=project.ROOT, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(done.stdout, sessions.NOT_ON_PATH + "\n")
                self.assertIn("Debian package expect", done.stdout)
                # Every way CMake marks a session skipped takes these words.
                self.assertTrue(skips)
                for skip in skips:
                    self.assertRegex(done.stdout, skip)


if __name__ == "__main__":
    unittest.main()


class PromptsFlushed(unittest.TestCase):
    def test_only_sources_that_write_and_read_through_tied_streams_flush_every_prompt(self):
        table = [
            (b"std::cout << x << std::endl;\nstd::cin.getline(name, 30);\nstd::cin.read(b, 4);\n",
             True),
            # Only in a comment or a literal, it is not called.
            (b"// std::cin.tie(nullptr);\nstd::cout << \"printf\";\nstd::cin >> a;\n", True),
            (b"std::ios::sync_with_stdio(false);\nstd::cin >> a;\n", False),
            (b"std::cin.tie(nullptr);\n", False),
            (b"std::printf(\"%d\\n\", a);\nstd::cin >> a;\n", False),
            (b"scanf(\"%d\", &a);\n", False),
            (b"::write(1, \"x\", 1);\n", False),
            (b"std::clog << x;\n", False),
            (b"std::cout << std::string(70000, 'x');\n" + b"int a;\n" * 12000, False),
            (b"", False),
        ]
        for source, flushed in table:
            with self.subTest(source=source[:60]):
                files = {"average_demo/main.cpp": source} if source else {}
                self.assertEqual(sessions.prompts_flushed(files), flushed)
