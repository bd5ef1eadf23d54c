"""Golden cases: a program run on the input of tests/PROGRAM/CASE.in (or none)
passes when it ends within its limits, exits with status 0, writes nothing
to standard error and writes to standard output exactly the bytes of
CASE.out, with the line ends of its system. What a failed case says is made
here, a line at a time, starting with what the case holds a program to."""
import os
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

from . import runs
from .project import LIMITS, Case

SHOWN_BYTES = 4096
ERRORS_READ = 65536
# A check fills each local variable with a pattern before the program sets
# it: every byte 0xFE with GCC, so that an int reads -16843010.
PATTERN_BYTE = b"\xfe"
PATTERN_INT = "-16843010"
# Trap mode stops a program with an illegal instruction: signal 4 on Linux
# and macOS (132 through bubblewrap), an exception status on Windows, 29
# under Wine.
TRAP_STATUSES = (132, 29, 3221225501, -1073741795)
SIGXCPU = 128 + 24


@dataclass
class Verdict:
    name: str  # PROGRAM/CASE
    passed: bool
    lines: List[str] = field(default_factory=list)  # what a failed case says
    finding: str = ""  # the line that says most, for a list of failed cases
    output: str = ""  # the start of what the program wrote
    code: str = ""  # what the case is: its line of cases.txt and its input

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

    def launcher(self, start: Path) -> List[str]:
        """What runs the program within its limits, in start, a folder of
        its own, where it is not confined."""
        return self.sandbox.run_launcher(start, self.file.parent) + self.emulator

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


def run(case: Case, target: Target, scratch: Path) -> Verdict:
    given = case.input.read_bytes() if case.input else b""
    outcome = runs.run(target.command(case.arguments, scratch / f"{case.name}.start"), given,
                       scratch / f"{case.name}.stdout",
                       scratch / f"{case.name}.stderr", LIMITS["run_seconds"], env=target.env)
    return judge(case, outcome, target)


def _stopped(outcome: runs.Outcome, errors: str, target: Target) -> str:
    """Which limit stopped the run, told by what it wrote and not by how it
    ended: a program may ignore the signal that a full file sends."""
    limit = LIMITS["run_output_mib"] * 1024 * 1024
    if outcome.size("stdout") > limit:
        return f"it wrote more than {LIMITS['run_output_mib']} MiB to standard output (a loop that never ends?)"
    if outcome.size("stderr") > limit:
        return f"it wrote more than {LIMITS['run_output_mib']} MiB to standard error (a loop that never ends?)"
    if "hard rss limit exhausted" in errors or "std::bad_alloc" in errors:
        return f"it used more than the {LIMITS['run_memory_mib']} MiB of memory that a run may have"
    if target.traps and outcome.status in TRAP_STATUSES:
        return ("the program stopped on undefined behaviour, such as a signed overflow; built in "
                "trap mode, it does not say where")
    if outcome.timed_out or outcome.status == SIGXCPU:
        return (f"it ran for more than {LIMITS['run_seconds']} s (a loop that never ends, or a "
                "read that waits for input that never comes?)")
    return ""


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


def judge(case: Case, outcome: runs.Outcome, target: Target) -> Verdict:
    lines: List[str] = []
    errors_size = outcome.size("stderr")
    errors = outcome.read("stderr", ERRORS_READ).decode("utf-8", errors="replace")
    stopped = _stopped(outcome, errors, target)
    finding = ""
    if stopped:
        lines.append(f"stopped: {stopped}")
        finding = lines[-1]
    elif outcome.status != 0:
        lines.append(f"exit status: {outcome.status} (expected 0)")
    trapped = stopped.startswith("the program stopped on undefined behaviour")
    if trapped and errors_size:
        lines.append(f"what it wrote to standard error, {errors_size} bytes (a crash dump under "
                     f"Wine), is in {outcome.stderr}")
    elif errors_size:
        if "Sanitizer" in errors or "runtime error" in errors:
            errors = shorten_report(errors, case.program)
        if len(errors) > SHOWN_BYTES:
            errors = (errors[:SHOWN_BYTES]
                      + f"\n... and more: {errors_size} bytes in all, in {outcome.stderr}")
        lines.append("standard error, expected empty:\n" + errors.rstrip("\n"))
        lines.extend(_error_notes(errors))
        finding = finding or _first(errors, ("runtime error: ", "SUMMARY: ")) or ""
    expected = case.expected.read_bytes().replace(b"\n", target.line_end)
    actual = outcome.read("stdout", SHOWN_BYTES * 64)
    if actual != expected or outcome.size("stdout") != len(expected):
        shown, first = _differences(case, expected, outcome, target)
        lines.append(f"standard output differs from {_shown_path(case.expected)}:")
        lines.append(shown.rstrip("\n"))
        lines.extend(_output_notes(shown, expected, actual, target, case.expected.read_bytes()))
        finding = finding or first
    if not finding and lines:
        finding = next((line for line in lines if line.startswith("exit status")), lines[0])
    if lines:
        lines.insert(0, f"case: {case.holds}")
    return Verdict(case.full_name, not lines, lines, finding,
                   actual[:500].decode("utf-8", errors="replace"), test_code(case))


def _first(text: str, starts) -> Optional[str]:
    for start in starts:
        for line in text.split("\n"):
            at = line.find(start)
            if at != -1:
                return line[at:]
    return None


def _shown_path(path: Path) -> str:
    from .project import ROOT
    try:
        return str(path.relative_to(ROOT))
    except ValueError:
        return str(path)


def _error_notes(errors: str) -> List[str]:
    notes = []
    if ("stack-buffer-overflow" in errors and "READ of size" in errors
            and ("in strlen" in errors or "in __interceptor_strlen" in errors)):
        notes.append("the program read past the end of a variable while looking for the end of a "
                     "text: a char array printed that holds no terminating null (such as a name "
                     "that nothing set: the check fills it with a pattern that has none), or an "
                     "element past the end of an array")
    if "AddressSanitizer:DEADLYSIGNAL" in errors or "stack smashing detected" in errors:
        notes.append("the program crashed on memory that something had overwritten. A common "
                     "cause: a read into a char array with no bound (std::cin >> name without "
                     "std::setw(sizeof name)), which writes a long word past the end of the array")
    return notes


def _differences(case: Case, expected: bytes, outcome: runs.Outcome, target: Target):
    """A unified diff of expected against actual, by diffutils' diff, cut to a
    few KB, with lines of many hundred bytes cut too; and its first changed
    line."""
    compared = outcome.stdout.with_suffix(".expected")
    compared.write_bytes(expected)
    label = "expected" if target.line_end == b"\n" else "expected, with CR LF line ends"
    diff = subprocess.run(["diff", "-u", "--label", label, "--label", "actual", str(compared),
                           str(outcome.stdout)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    text = diff[:SHOWN_BYTES].decode("utf-8", errors="replace")
    if len(diff) > SHOWN_BYTES:
        text += f"\n... and more: {len(diff)} bytes of differences in all"
    shown_lines = []
    for line in text.split("\n"):
        if len(line) > 500:
            line = line[:400] + f"... ({len(line) - 400} bytes more on this line)"
        shown_lines.append(line.replace("\ufffd", "?"))
    first = next((line for line in shown_lines[2:] if line[:1] in "-+" ), "")
    return "\n".join(shown_lines), first


def _output_notes(shown: str, expected: bytes, actual: bytes, target: Target, plain: bytes):
    notes = []
    if PATTERN_BYTE in actual or any(line.startswith("+") and PATTERN_INT in line
                                     for line in shown.split("\n")):
        notes.append("the program printed the pattern that the check fills a variable with before "
                     "the program sets it (bytes 0xFE, shown as ?, or the int -16843010): it "
                     "printed a field that nothing had set")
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
