"""Golden cases: a program run on the input of tests/PROGRAM/CASE.in (or none)
passes when it ends within its limits, exits with status 0, writes nothing
to standard error and writes to standard output exactly the bytes of
CASE.out, with the line ends of its system. What a failed case says is made
here, a line at a time, starting with what the case holds a program to."""
import itertools
import os
import re
import shutil
import signal
import subprocess
import unicodedata
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from . import hints, runs, toolchain
from .project import LIMITS, Case
from .results import OUTPUT_CHARACTERS

SHOWN_BYTES = 4096
ERRORS_READ = 65536
# A check fills each local variable with a pattern before the program sets
# it, a byte that its compiler chooses: every byte 0xFE with GCC, so that
# an int reads -16843010, and 0xAA with Clang, where it reads -1431655766.
PATTERN_NOTE = "the program printed the pattern that the check fills a variable with"


def pattern_int(byte: int) -> str:
    """An int whose four bytes are all byte, as a program prints it."""
    return str(int.from_bytes(bytes([byte]) * 4, "little", signed=True))


def pattern_note(byte: int) -> str:
    return (f"{PATTERN_NOTE} before the program sets it (bytes 0x{byte:02X}, shown as ?, or the "
            f"int {pattern_int(byte)}): it printed a field that nothing had set")


def has_pattern_note(lines: List[str]) -> bool:
    return any(line.startswith(PATTERN_NOTE) for line in lines)
# What shows as blanks, or as nothing, where a program printed it: written
# out in a diff and in a finding as C++ writes it in a string, and named.
ESCAPES = {"\t": "\\t", "\r": "\\r", "\v": "\\v", "\f": "\\f"}
LETTER_NAMES = {" ": "a blank", "\t": "a tab", "\r": "a carriage return", "\v": "a vertical tab",
                "\f": "a form feed"}
# Trap mode stops a program with an illegal instruction: signal 4 on Linux
# and macOS (132 through bubblewrap), an exception status on Windows, 29
# under Wine.
TRAP_STATUSES = (132, 29, 3221225501, -1073741795)
SIGXCPU = 128 + 24
# How a run ends that the seccomp filter stopped: killed by SIGSYS, which
# bubblewrap passes on as 128 + 31; and what the case then says.
SIGSYS = 128 + 31
FILTER_SENTENCE = ("it tried to start another process (system, popen or fork) or to take memory "
                   "that no process maps (shmget, memfd_create), which a checked program may "
                   "not do")
# The signals that end a crashed program, and what each most often means.
CRASHES = {4: "SIGILL, an illegal instruction", 6: "SIGABRT: the program aborted, such as on "
           "an exception that nothing caught", 7: "SIGBUS, a bad memory access",
           8: "SIGFPE, an arithmetic error such as an integer division by zero",
           11: "SIGSEGV, a read or write of memory that the program does not own"}
# How a finding that tells most begins: a limit, a crash, another signal or
# a sanitizer's report. A report shows such a case first.
TELLING = ("stopped:", "crashed", "killed by signal", "AddressSanitizer",
           "UndefinedBehaviorSanitizer")
# A Windows program whose Wine server ends goes on to its next call to the
# server and exits there, with status 0: what it wrote is only a start.
SERVER_SENTENCE = ("Wine's server, which every Windows program of the check runs with, ended "
                   "during the run: a program whose server has ended stops at its next call to "
                   "it, with status 0 and only part of its output, so this run tells nothing "
                   "of the program (run the check again)")
LEFT_SENTENCE = (f"it ended, but a process that it started still ran, and could still write "
                 f"its output, when the run's {LIMITS['run_seconds']} s were over: what that "
                 "process would write is not known, so the output is not judged whole")
TRAP_SENTENCE = ("the program stopped on undefined behaviour: built in trap mode, it stops on a "
                 "signed overflow, a division by zero or a write past an array whose size the "
                 "compiler knows, and does not say which, nor on what line")
# A frame of a sanitizer's report, or of gdb's backtrace: its function and
# its file and line.
SANITIZER_FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.+?) (\S+?):(\d+)(?::\d+)?$")
GDB_FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(.+?) \(.*\) at (\S+?):(\d+)$")
# The folder that a check compiles a program in, as a path in the messages
# of a compiler or a sanitizer: what follows it is the learner's own path.
BUILD_FOLDER = re.compile(r"(?:/[^\s'`\"():]*)?/builds/[0-9a-f]{40}/work/")


def own_paths(text: str) -> str:
    """Text with the paths of the check's copy of a program's files made
    the learner's own: average_demo/main.cpp, not a path in the cache."""
    return BUILD_FOLDER.sub("", text)


@dataclass
class Verdict:
    name: str  # PROGRAM/CASE
    passed: bool
    lines: List[str] = field(default_factory=list)  # what a failed case says
    finding: str = ""  # the line that says most, for a list of failed cases
    output: str = ""  # the start of what the program wrote
    code: str = ""  # what the case is: its line of cases.txt and its input
    output_cut: bool = False  # the program wrote more than output holds
    ran_out: bool = False  # it ran into its time limit
    doing: str = ""  # what it was doing then, one of runs.DOING, or "" where that is not known

    @property
    def status(self) -> str:
        return "pass" if self.passed else "fail"


@dataclass
class Target:
    """How a program is run here: its file, what holds it to its limits,
    what runs it, and its line end."""
    file: Path
    sandbox: runs.Sandbox
    emulator: List[str] = field(default_factory=list)  # Wine, for a Windows program
    line_end: bytes = b"\n"
    traps: bool = False  # built in trap mode
    env: Optional[dict] = None
    files: Dict[str, bytes] = field(default_factory=dict)  # the program's own, for hints
    pattern: Optional[int] = None  # the byte that fills a variable before it is set
    server: Tuple[int, ...] = ()  # the Wine server that the check holds, as toolchain tells it

    def launcher(self, start: Path, forks: bool = False) -> List[str]:
        """What runs the program within its limits, in start, a folder of
        its own, where it is not confined; with forks, it may start
        processes (gdb must)."""
        return self.sandbox.run_launcher(start, self.file.parent, forks) + self.emulator

    def command(self, arguments: List[str], start: Path) -> List[str]:
        return self.launcher(start) + [str(self.file)] + arguments


def test_code(case: Case) -> str:
    code = f"{case.name}: {case.holds}"
    if case.input:
        code += "\ninput:\n" + case.input.read_bytes().decode("utf-8", errors="replace")
    if case.arguments:
        code += "\narguments: " + " ".join(repr(argument) for argument in case.arguments)
    if case.is_session:
        code += f"\nsession, played with its output through a {case.mode}:\n"
        code += case.expected.read_bytes().decode("utf-8", errors="replace")
    return code


# A crash's second run, under gdb, may take this many times a run's limit.
BACKTRACE_TIMES = 3
# As many frames of one function on top of a stack that overflowed show that
# it calls itself.
REPEATS_SEEN = 3


def most_seconds(case: Case) -> float:
    """The most that a case that is not a session may take: its run and, where
    it crashes, its second run under gdb."""
    return LIMITS["run_seconds"] * (1 + BACKTRACE_TIMES)


def run(case: Case, target: Target, scratch: Path) -> Verdict:
    given = case.input.read_bytes() if case.input else b""
    # Under Wine what the program starts is not stopped: its run lasts until
    # none of them holds its outputs, so that what they wrote is judged too.
    outcome = runs.run(target.command(case.arguments, scratch / f"{case.name}.start"), given,
                       scratch / f"{case.name}.stdout",
                       scratch / f"{case.name}.stderr", LIMITS["run_seconds"], env=target.env,
                       whole=bool(target.emulator))
    # Looked at once the run has ended: a server that ended before then may
    # have ended it.
    lost = toolchain.server_lost(target.server)
    where = ""
    signal_number = crash_signal(outcome, target)
    if signal_number:
        errors = own_paths(outcome.read("stderr", ERRORS_READ).decode("utf-8", errors="replace"))
        if not learner_frame(errors, case.program):
            where = backtrace(case, target, scratch, given)
    return judge(case, outcome, target, where, lost)


def crash_signal(outcome: runs.Outcome, target: Target) -> int:
    """The signal that ended a run that crashed, or 0."""
    status = outcome.status
    if status is None or target.emulator or status - 128 not in CRASHES:
        return 0
    if target.traps and status in TRAP_STATUSES:
        return 0
    return status - 128


def signal_name(status: Optional[int], target: Target) -> str:
    """The name of the signal that an exit status of 128 + N says ended a
    program, or "": as the system numbers its signals, which an emulator
    does not. A signal that ends no program unless it is caught is a
    status of the program's own."""
    if status is None or target.emulator or not 128 < status < 256:
        return ""
    try:
        name = signal.Signals(status - 128).name
    except ValueError:
        return ""
    return "" if name in _NOT_ENDING else name


_NOT_ENDING = {"SIGCHLD", "SIGCONT", "SIGURG", "SIGWINCH", "SIGSTOP", "SIGTSTP", "SIGTTIN",
               "SIGTTOU"}


def learner_frame(text: str, program: str) -> str:
    """The first frame of a sanitizer's report that lies in the program's own
    files, as "in FUNCTION at FILE:LINE"."""
    for line in text.split("\n"):
        match = SANITIZER_FRAME.match(line) or GDB_FRAME.match(line.strip())
        if match and match.group(2).startswith(f"{program}/"):
            return f"in {match.group(1)} at {match.group(2)}:{match.group(3)}"
    return ""


def backtrace(case: Case, target: Target, scratch: Path, given: bytes) -> str:
    """Where a crash with no frame of its own happened, from a second run of
    the case under gdb, within the same limits and confined the same way:
    "in FUNCTION at FILE:LINE", or why the line is not known."""
    gdb = shutil.which("gdb")
    if not gdb:
        return ("its line is not known: gdb is not installed (install the Debian package gdb "
                "to see it)")
    command = (target.launcher(scratch / f"{case.name}.gdb.start", forks=True)
               + [gdb, "-q", "-nx", "-batch", "-ex", "run", "-ex", "bt", "--args",
                  str(target.file)] + case.arguments)
    outcome = runs.run(command, given, scratch / f"{case.name}.gdb.stdout",
                       scratch / f"{case.name}.gdb.stderr",
                       LIMITS["run_seconds"] * BACKTRACE_TIMES, env=target.env)
    said = own_paths((outcome.read("stdout", ERRORS_READ) + b"\n"
                      + outcome.read("stderr", ERRORS_READ)).decode("utf-8", errors="replace"))
    return parse_backtrace(said, case.program)


def parse_backtrace(said: str, program: str) -> str:
    frames = [GDB_FRAME.match(line.strip()) for line in said.split("\n")
              if line.startswith("#")]
    for match in frames:
        if match and match.group(2).startswith(f"{program}/"):
            return (f"in {match.group(1)} at {match.group(2)}:{match.group(3)} (from a second "
                    "run under gdb)")
    return "its line is not known: run under gdb, it stopped in no line of the program's own files"


def _stopped(outcome: runs.Outcome, errors: str, target: Target) -> str:
    """Which limit stopped the run, told by what it wrote and not by how it
    ended: the runner kills a run that writes more than it keeps."""
    limit = LIMITS["run_output_mib"] * 1024 * 1024
    if outcome.size("stdout") > limit:
        return f"it wrote more than {LIMITS['run_output_mib']} MiB to standard output (a loop that never ends?)"
    if outcome.size("stderr") > limit:
        return f"it wrote more than {LIMITS['run_output_mib']} MiB to standard error (a loop that never ends?)"
    if (outcome.memory_exceeded  # runs.py's watch of its resident memory stopped it
            or "hard rss limit exhausted" in errors or "std::bad_alloc" in errors):
        return f"it used more than the {LIMITS['run_memory_mib']} MiB of memory that a run may have"
    if stopped_by_filter(outcome.status, target):
        return FILTER_SENTENCE
    if outcome.left_running:
        return LEFT_SENTENCE
    if target.traps and outcome.status in TRAP_STATUSES:
        return TRAP_SENTENCE
    if ran_out(outcome):
        doing = DOING_WORDS.get(doing_of(outcome))
        return (f"it ran for more than {LIMITS['run_seconds']} s"
                + (f": {doing}" if doing else " (a loop that never ends, or a read that waits "
                   "for input that never comes?)"))
    return ""


# What a run that ran into its time limit was doing then, in words.
DOING_WORDS = {runs.BUSY: "it was busy computing when its time ran out (a loop that never ends?)",
               runs.READING: "it was waiting for input after its input had ended",
               runs.BLOCKED: "it was waiting, neither computing nor reading its input, when its "
                             "time ran out (a sleep, or a wait for what never comes?)"}


def ran_out(outcome: runs.Outcome) -> bool:
    """Whether a run ran into its time limit: of wall time, or of processor
    time, which stops it with SIGXCPU."""
    return outcome.timed_out or outcome.status == SIGXCPU


def doing_of(outcome: runs.Outcome) -> str:
    """What a run that ran into its time limit was doing: one stopped for its
    processor time was computing."""
    return runs.BUSY if outcome.status == SIGXCPU else outcome.doing


def stopped_by_filter(status: Optional[int], target: Target) -> bool:
    """Whether a run that ended with status was stopped by the seccomp
    filter: it held the run, and the run was killed by SIGSYS."""
    return bool(target.sandbox.filter) and not target.emulator and status == SIGSYS


def shorten_report(errors: str, program: str) -> str:
    """A sanitizer's report without what a learner cannot act on: the frames
    outside the program's own folder, the dump of shadow memory and the hint
    that it may be wrong, which holds for no program here."""
    kept, left_out, in_dump = [], 0, False
    for line in errors.split("\n"):
        if line.startswith("Shadow bytes around the buggy address"):
            in_dump = True
        elif in_dump and not line.startswith(("  0x", "=>0x")):
            in_dump = False
        frame = line.lstrip().startswith("#") and " 0x" in line
        if (in_dump or (frame and f" {program}/" not in line)
                or line.startswith("HINT: this may be a false positive")
                or line.lstrip().startswith("(longjmp and C++ exceptions")):
            left_out += 1
            continue
        kept.append(line)
    text = "\n".join(kept)
    if left_out:
        text = (text.rstrip("\n") + f"\n({left_out} lines of the standard library's frames and of "
                "shadow memory left out)\n")
    return text


def sanitizer_finding(errors: str, program: str) -> str:
    """A sanitizer's report in one line: which sanitizer, what it found, and
    the first frame in the program's own files."""
    found = re.search(r"ERROR: (AddressSanitizer): ([\w-]+)", errors)
    if found:
        where = learner_frame(errors[found.end():], program)
        return (f"{found.group(1)}: {found.group(2)} "
                + (where or "in no line of the program's own files")).replace(" at ", " ", 1)
    found = re.search(r"^(\S+?):(\d+):\d+: runtime error: (.*)$", errors, re.M)
    if found:
        what = re.sub(r"0x[0-9a-f]+", "0x...", found.group(3))
        return f"UndefinedBehaviorSanitizer: {what} at {found.group(1)}:{found.group(2)}"
    found = re.search(r"runtime error: (.*)", errors)
    if found:
        return f"UndefinedBehaviorSanitizer: {re.sub(r'0x[0-9a-f]+', '0x...', found.group(1))}"
    return ""


def judge(case: Case, outcome: runs.Outcome, target: Target, where: str = "",
          lost: bool = False) -> Verdict:
    """The verdict of a run; where says where a crash with no frame of its
    own happened, from a second run under gdb; lost, that the Wine server
    of the run ended before the run was over."""
    lines: List[str] = []
    findings: List[str] = []  # a line each, the one that tells most first
    errors_size = outcome.size("stderr")
    errors = own_paths(outcome.read("stderr", ERRORS_READ).decode("utf-8", errors="replace"))
    if target.line_end == b"\r\n":
        errors = errors.replace("\r\n", "\n")
    stopped = SERVER_SENTENCE if lost else _stopped(outcome, errors, target)
    signal_number = crash_signal(outcome, target)
    killed = signal_name(outcome.status, target)
    if stopped:
        lines.append(f"stopped: {stopped}")
        findings.append(lines[-1])
    elif signal_number:
        lines.append(f"crashed: it was killed by signal {signal_number} "
                     f"({CRASHES[signal_number]})")
        where = where or learner_frame(errors, case.program)
        if where:
            lines.append(f"where: {where}")
        short = CRASHES[signal_number].split(",")[0].split(":")[0]
        findings.append(f"crashed with signal {signal_number} ({short}) "
                        + (where.replace(" at ", " ", 1) if where.startswith("in ") else
                           "; " + where))
    elif killed:
        named = f"signal {outcome.status - 128} ({killed})"
        lines.append(f"ended: it was killed by {named}")
        findings.append(f"killed by {named}")
    elif outcome.status != 0:
        lines.append(f"exit status: {outcome.status} (expected 0)"
                     # A sanitizer that found a fault ends the program with 1 too.
                     + ("" if errors_size else f": main returned {outcome.status} (or the "
                        f"program called exit({outcome.status})), where the listing's main "
                        "returns 0"))
    trapped = stopped == TRAP_SENTENCE
    if trapped and errors_size:
        lines.append(f"what it wrote to standard error, {errors_size} bytes (a crash dump under "
                     f"Wine), is in {outcome.stderr}")
    elif errors_size:
        itself = _repeated_frame(errors, case.program)
        found = sanitizer_finding(errors, case.program)
        if found:
            findings.append(found)
            errors = shorten_report(errors, case.program)
        else:
            findings.append("wrote to standard error: " + _first_line(errors))
        if len(errors) > SHOWN_BYTES:
            errors = (errors[:SHOWN_BYTES]
                      + f"\n{MORE_ERRORS}{errors_size} bytes in all{IN_RUN_FILE}{outcome.stderr}")
        lines.append("standard error, expected empty:\n" + visible_text(errors.rstrip("\n")))
        lines.extend(_error_notes(errors, target, itself))
    expected = case.expected.read_bytes().replace(b"\n", target.line_end)
    actual = outcome.read("stdout", SHOWN_BYTES * 64)
    if actual != expected or outcome.size("stdout") != len(expected):
        shown = _differences(case, expected, outcome, target)
        first = describe_output(expected, actual, target.line_end)
        lines.append(DIFFERS_FROM.format(_shown_path(case.expected)))
        lines.append(shown.rstrip("\n"))
        notes = _output_notes(shown, expected, actual, target, case.expected.read_bytes())
        lines.extend(notes or [f"the first difference: {first}"])
        lines.extend(escapes_note(shown))
        lines.extend(hints.MARK + note
                     for note in hints.case_notes(expected, actual, target.files, target.line_end))
        findings.append(first)
    if outcome.status not in (0, None) and not signal_number and not stopped and not killed:
        findings.append(f"exit status {outcome.status} (expected 0)")
    if lines:
        lines.insert(0, f"case: {case.holds}")
        if case.how:
            lines.append(f"how the listing does it: {case.how}")
    finding = findings[0] if findings else (lines[1] if len(lines) > 1 else "")
    # As much of the output as results.json shows, and whether there was more.
    text = actual.decode("utf-8", errors="replace")
    limited = ran_out(outcome)
    return Verdict(case.full_name, not lines, lines, finding, text[:OUTPUT_CHARACTERS],
                   test_code(case), len(text) > OUTPUT_CHARACTERS
                   or outcome.size("stdout") > len(actual), limited,
                   doing_of(outcome) if limited else "")


def visible_text(text: str) -> str:
    """A program's text with its control characters, but for tabs and line
    ends, written out: shown raw, a byte such as 0x1b could move the
    terminal's cursor or set its title."""
    return "".join(letter if letter in "\t\n" or letter >= " " and letter != "\x7f"
                   else f"\\x{ord(letter):02x}" for letter in text).replace("\ufffd", "?")


def hidden(letter: str) -> bool:
    """Whether a letter of a program's output shows as blanks or as nothing:
    a tab, a carriage return, a space other than the blank (such as a
    no-break space) or a format character (such as a zero-width space)."""
    return letter in ESCAPES or (letter != " " and unicodedata.category(letter)
                                 in ("Zs", "Cf", "Zl", "Zp"))


def visible_output(text: str) -> str:
    """What a program printed, as visible_text shows it, with every letter
    that shows as blanks or as nothing written out too: \\t for a tab, \\r
    for a carriage return, \\u00a0 for a no-break space."""
    return visible_text("".join(ESCAPES.get(letter) or (f"\\u{ord(letter):04x}" if hidden(letter)
                                                        else letter) for letter in text))


def letter_name(letter: str) -> str:
    """A blank, or a letter that shows as one or as nothing, in words."""
    if letter in LETTER_NAMES:
        return LETTER_NAMES[letter]
    name = unicodedata.name(letter, f"character U+{ord(letter):04X}").lower()
    return ("an " if name[0] in "aeiou" else "a ") + name


def _spacing(letter: str) -> bool:
    return letter == " " or hidden(letter)


def _letters(run: str) -> str:
    """A run of blanks and hidden letters in words: "a blank and 2 tabs"."""
    parts = []
    for letter, group in itertools.groupby(run):
        count = len(list(group))
        one = letter_name(letter)
        parts.append(one if count == 1 else f"{count} {one.split(' ', 1)[1]}s")
    return ", ".join(parts[:-1]) + " and " + parts[-1] if len(parts) > 1 else parts[0]


def hidden_difference(expected: str, printed: str) -> str:
    """Where two lines first differ in blanks and in letters that show as
    blanks or as nothing, what was printed there and what the listing has,
    in words: "a tab where the listing has 3 blanks". Empty where no such
    letter is where they differ."""
    at = 0
    while at < min(len(expected), len(printed)) and expected[at] == printed[at]:
        at += 1
    while at and _spacing(expected[at - 1]):
        at -= 1

    def run(text: str) -> str:
        end = at
        while end < len(text) and _spacing(text[end]):
            end += 1
        return text[at:end]

    got, want = run(printed), run(expected)
    if not any(hidden(letter) for letter in got + want):
        return ""
    if not want:
        return f"{_letters(got)} that the listing does not have"
    if not got:
        return f"nothing where the listing has {_letters(want)}"
    return f"{_letters(got)} where the listing has {_letters(want)}"


def escapes_note(shown: str) -> List[str]:
    """What each escape of a hidden letter in the lines shown stands for."""
    found = sorted(set(re.findall(r"\\[trvf]|\\u[0-9a-f]{4}", shown)))
    if not found:
        return []
    letters = {escape: letter for letter, escape in ESCAPES.items()}
    named = []
    for escape in found:
        said = f"{escape} is {letter_name(letters.get(escape) or chr(int(escape[2:], 16)))}"
        if escape == ESCAPES["\t"]:
            said += ", which a terminal shows as blanks up to its next tab stop (one every 8 columns)"
        named.append(said)
    return [f"written out in the lines above: {'; '.join(named)}"]


def quoted(text: str) -> str:
    """A line of output, quoted in a finding: never an empty quote."""
    if not text:
        return "an empty line"
    if not text.strip(" "):
        return f"a line of {_letters(text)}"
    return f"`{visible_output(text)}`"


def _first_line(text: str) -> str:
    lines = [line for line in text.split("\n") if line.strip()]
    shown = visible_output(_cut(lines[0] if lines else text.strip() or "(blanks)", 100))
    if len(lines) > 1:
        shown += f" (and {len(lines) - 1} more lines)"
    return shown


def _cut(text: str, width: int) -> str:
    return text if len(text) <= width else text[:width - 3] + "..."


def _bars(text: str) -> str:
    return f"|{text}|"


def describe_output(expected: bytes, actual: bytes, line_end: bytes = b"\n") -> str:
    """The first difference of what a program printed from what was
    expected, in words: "printed `X` where `Y` was expected (line N)"."""
    want = expected.decode("utf-8", errors="replace").split("\n")
    got = actual.decode("utf-8", errors="replace").split("\n")
    # Each has one piece more than it has line ends: what follows the last.
    number = next((index for index, (one, other) in enumerate(zip(want, got)) if one != other),
                  min(len(want), len(got)) - 1)
    line = number + 1
    one, other = want[number], got[number]
    want_ends, got_ends = number < len(want) - 1, number < len(got) - 1
    if one == other:
        if got_ends and not want_ends and not other:
            return (f"printed an empty line (line {line}) where the output should have ended: "
                    "one line end more than expected")
        if got_ends:
            return f"line {line} ends with a line end that is not expected"
        if not other:
            return f"printed nothing more where an empty line was expected (line {line})"
        return f"line {line}, {_quoted(other)}, has no line end, where the expected line has one"
    if not got_ends and other == "":
        return (f"printed nothing {'more ' if number else ''}where {_quoted(one)} was expected "
                f"(line {line})")
    if not want_ends and one == "":
        # A carriage return alone is printed there, which an empty line would hide.
        shown = quoted(_cut(other, 80)) if other.strip("\r") == "" else _quoted(other)
        return f"printed {shown} (line {line}) where the output should have ended"
    if one.rstrip("\r") == other.rstrip("\r"):
        return (f"line {line} ends with {'CR LF' if other.endswith(chr(13)) else 'LF'} where "
                f"{'CR LF' if one.endswith(chr(13)) else 'LF'} was expected")
    one, other = one.rstrip("\r") if line_end == b"\r\n" else one, \
        other.rstrip("\r") if line_end == b"\r\n" else other
    if one.rstrip(" \t") == other.rstrip(" \t"):
        kept = len(one.rstrip(" \t"))
        extra_got, extra_want = other[kept:], one[kept:]
        if not extra_want:
            said = f"ends with {_blanks(extra_got)} that the expected line does not have"
        elif not extra_got:
            said = f"does not end with {_blanks(extra_want)} as the expected line does"
        else:
            said = (f"ends with {_blanks(extra_got)} where the expected line has "
                    f"{_blanks(extra_want)}")
        if not kept:
            return (f"line {line} holds {_letters(other) if other else 'nothing'} where the "
                    f"expected line holds {_letters(one) if one else 'nothing'}")
        return (f"line {line}, {_bars(visible_output(other))}, {said} "
                f"({_bars(visible_output(one))} expected)")
    words_want, words_got = one.split(" "), other.split(" ")
    front = 0
    while (front < min(len(words_want), len(words_got))
           and words_want[front] == words_got[front]):
        front += 1
    back = 0
    while (back < min(len(words_want), len(words_got)) - front
           and words_want[-1 - back] == words_got[-1 - back]):
        back += 1
    printed = " ".join(words_got[front:len(words_got) - back])
    wanted = " ".join(words_want[front:len(words_want) - back])
    if not printed.strip() or not wanted.strip():
        printed, wanted = other, one
    said = f"printed {_quoted(printed)} where {_quoted(wanted)} was expected (line {line})"
    if want_ends and not got_ends:
        said += ", and no line end after it"
    named = hidden_difference(one, other)
    return f"{said}: {named}" if named else said


def _blanks(text: str) -> str:
    names = {" ": ("a blank", "blanks"), "\t": ("a tab", "tabs")}
    if len(set(text)) == 1:
        one, many = names[text[0]]
        return one if len(text) == 1 else f"{len(text)} {many}"
    return f"{len(text)} blanks and tabs"


def _quoted(text: str) -> str:
    return quoted(_cut(text.rstrip("\r"), 80))


def _first(text: str, starts) -> Optional[str]:
    for start in starts:
        for line in text.split("\n"):
            at = line.find(start)
            if at != -1:
                return line[at:]
    return None


# How a failed case names the file of its expected output, and the file of
# all that it wrote to standard error, where that is more than is shown:
# files of the project and of its run, which a report elsewhere may name
# otherwise.
DIFFERS_FROM = "standard output differs from {}:"
MORE_ERRORS = "... and more: "
IN_RUN_FILE = ", in "


def expected_file(case: Case) -> str:
    """The expected output's file, as a failed case names it."""
    return _shown_path(case.expected)


def _shown_path(path: Path) -> str:
    from .project import ROOT
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def _repeated_frame(errors: str, program: str) -> str:
    """The function of the program's own that fills the first frames of a
    sanitizer's report, each a call of the one below it, or ""."""
    frames = [SANITIZER_FRAME.match(line) for line in errors.split("\n")]
    named = [(match.group(1), match.group(2)) for match in frames if match][:REPEATS_SEEN]
    if len(named) < REPEATS_SEEN or len(set(named)) != 1:
        return ""
    function, path = named[0]
    return function if path.startswith(f"{program}/") else ""


def _error_notes(errors: str, target: Target, itself: str) -> List[str]:
    notes = []
    # Where the filter holds, a fork ends the run instead.
    if ("Resource temporarily unavailable" in errors and target.sandbox.tasks_held
            and not target.sandbox.filter):
        notes.append(f"the check holds each run to {LIMITS['run_tasks']} processes and threads: "
                     "past them a fork, or a call of std::system, fails so")
    if ("stack-buffer-overflow" in errors and "READ of size" in errors
            and ("in strlen" in errors or "in __interceptor_strlen" in errors)):
        notes.append("the program read past the end of a variable while looking for the end of a "
                     "text: a char array printed that holds no terminating null (such as a name "
                     "that nothing set: the check fills it with a pattern that has none), or an "
                     "element past the end of an array")
    read = hints.Sources.of_files(target.files).unbounded_read() if target.files else None
    # A stack pointer that a write past an array overwrote is reported as a
    # stack overflow too: only frames of one function that fill the stack
    # show that it calls itself.
    if "AddressSanitizer: stack-overflow" in errors and itself:
        notes.append(f"the program ran out of stack: {itself} calls itself without end, "
                     "each call a frame more: it needs a way to return without calling "
                     "itself, as a getter returns its data member (`return x;`)")
    elif "AddressSanitizer:DEADLYSIGNAL" in errors or "stack smashing detected" in errors:
        notes.append("the program crashed on memory that something had overwritten" + (
            ". A common cause: a read into a char array with no bound (std::cin >> name without "
            "std::setw(sizeof name)), which writes a long word past the end of the array: here "
            f"`>> {read}`" if read else ""))
    return notes


def _differences(case: Case, expected: bytes, outcome: runs.Outcome, target: Target) -> str:
    """A unified diff of expected against actual, by diffutils' diff, cut to a
    few KB, with lines of many hundred bytes cut too. Where a line differs
    only in the blanks or tabs at its end, every changed line is shown
    between bars, so that its end can be seen."""
    compared = outcome.stdout.with_suffix(".expected")
    compared.write_bytes(expected)
    label = "expected" if target.line_end == b"\n" else "expected, with CR LF line ends"
    diff = subprocess.run(["diff", "-u", "--label", label, "--label", "actual", str(compared),
                           str(outcome.stdout)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    text = diff[:SHOWN_BYTES].decode("utf-8", errors="replace")
    if len(diff) > SHOWN_BYTES:
        text += f"\n... and more: {len(diff)} bytes of differences in all"
    lines = text.split("\n")
    changed = [index for index, line in enumerate(lines[2:], 2) if line[:1] in ("-", "+")]
    removed = {lines[index][1:].rstrip("\r") for index in changed if lines[index][0] == "-"}
    added = {lines[index][1:].rstrip("\r") for index in changed if lines[index][0] == "+"}
    trimmed = {line.rstrip(" \t") for line in removed}
    barred = any(line not in removed and line.rstrip(" \t") in trimmed for line in added)
    shown_lines = []
    for index, line in enumerate(lines):
        if len(line) > 500:
            line = line[:400] + f"... ({len(line) - 400} bytes more on this line)"
        if barred and index in changed:
            line = line[0] + _bars(line[1:].rstrip("\r"))
        shown_lines.append(visible_output(line.replace("\r", "") if target.line_end == b"\r\n"
                                          else line))
    return "\n".join(shown_lines)


def _output_notes(shown: str, expected: bytes, actual: bytes, target: Target, plain: bytes):
    notes = []
    byte = target.pattern
    if byte is not None and (bytes([byte]) in actual or any(
            line.startswith("+") and pattern_int(byte) in line for line in shown.split("\n"))):
        notes.append(pattern_note(byte))
    line_end = target.line_end
    if expected + line_end == actual:
        notes.append("the only difference: the program ends with a line end that is not expected")
    elif actual + line_end == expected:
        notes.append("the only difference: a line end expected at the very end is missing")
    elif expected != plain and plain == actual:
        notes.append("the only difference: the program ends its lines with LF, not CR LF")
    return notes


def rewrite(case: Case, outcome: runs.Outcome) -> bool:
    """For UPDATE_GOLDEN=1 in the project's own tests: CASE.out rewritten with
    what the program wrote, with plain line ends."""
    if os.environ.get("UPDATE_GOLDEN") != "1":
        return False
    case.expected.write_bytes(outcome.stdout.read_bytes().replace(b"\r\n", b"\n"))
    return True
