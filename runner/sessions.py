"""Sessions: expect plays tests/PROGRAM/CASE.session through a terminal, once
with the program's standard output on the terminal and once through a pipe,
which shows nothing that the program did not flush. session.exp says what
went wrong, and leaves the bytes that the terminal got and those it should
have got; this runs it within bounds and makes both a verdict."""
import re
import shutil
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from . import hints, runs
from .golden import (FILTER_SENTENCE, Target, Verdict, hidden_difference, quoted, signal_name,
                     stopped_by_filter, test_code, visible_output, visible_text)
from .names import printable
from .project import LIMITS, ROOT, RUNNER, Case

SESSION_PLAYER = RUNNER / "session.exp"
# How session.exp exits when a wait ran out of its seconds, by what the
# program was doing then.
RAN_OUT = {3: runs.BUSY, 4: runs.READING, 5: runs.BLOCKED, 6: ""}
# More than a session file holds, and the chunk that the terminal gave past it.
BYTES_READ = 65536
# How many letters of a line a finding shows around a byte that differs.
LINE_SHOWN = 60


# What a session test says when it cannot play: CMake's tests of sessions
# take a line that begins with SKIPPED as skipped.
SKIPPED = "skipped: expect is not"
NOT_ON_PATH = (f"{SKIPPED} on the search path (PATH): install the Debian package expect, or "
               "add the folder that holds it to PATH")


def available() -> bool:
    return shutil.which("expect") is not None


def player_environment() -> dict:
    """What session.exp is given: a run's environment, but for the locale
    in which it reads its arguments, the paths in the project among them. In
    the C locale it cannot open a path with a letter such as é; it gives the
    program the run's own locale, SESSION_LOCALE."""
    env = runs.environment(TERM="dumb")
    env["SESSION_LOCALE"], env["LC_ALL"] = env["LC_ALL"], "C.UTF-8"
    return env


# What can write or read past std::cout and std::cin, or leave a prompt in a
# buffer that no read of std::cin flushes.
UNTIED = (r"\b(?:tie|sync_with_stdio|rdbuf|clog|wcout|wcin|stdout|stdin|setvbuf|setbuf|freopen"
          r"|printf|puts|putchar|fputs|fputc|putc|fwrite|scanf|getchar|gets|fgets|fgetc|getc"
          r"|fread|system)\b|(?<![.>\w])(?:read|write)\s*\(")


def prompts_flushed(files: Dict[str, bytes]) -> bool:
    """Whether every prompt of the program is on the screen before its read
    waits: its files, all read, write only through std::cout and read only
    through std::cin, left tied to it, so that each read flushes std::cout."""
    sources = hints.Sources.of_files(files)
    return bool(files) and sources.whole and not sources.matches(UNTIED)


def seconds() -> float:
    """The most that a session may take: each step waits at most its own
    seconds, and the whole session gets a few times a run's time."""
    return LIMITS["run_seconds"] * 3


def play(case: Case, target: Target, scratch: Path) -> Verdict:
    name = case.name.replace("/", ".")
    command = (["expect", str(SESSION_PLAYER), str(case.expected), case.mode,
                str(LIMITS["session_wait_seconds"]), str(scratch / name)]
               + target.launcher(scratch / f"{name}.start") + [str(target.file)])
    # What an earlier check left is no finding of this one.
    for kept in (".wanted", ".wrote"):
        (scratch / f"{name}{kept}").unlink(missing_ok=True)
    env = player_environment()
    if prompts_flushed(target.files):
        env["SESSION_PROMPTS_FLUSHED"] = "1"
    outcome = runs.run(command, b"", scratch / f"{name}.said", scratch / f"{name}.stderr",
                       seconds(), env=env, cwd=ROOT)
    # The screen's bytes come as they were: what is no UTF-8 is written out.
    said = (outcome.read("stdout", 16384) + outcome.read("stderr", 4096)).decode(
        "utf-8", errors="backslashreplace").rstrip("\n")
    passed = outcome.status == 0
    lines, hidden = [], ""
    status = _program_status(said)
    if not passed:
        if outcome.timed_out:
            said += f"\nsession failed: it did not end within {seconds()} s"
        elif outcome.memory_exceeded:  # runs.py's watch of its resident memory stopped it
            said = (f"{said}\nsession failed: stopped: it used more than the "
                    f"{LIMITS['run_memory_mib']} MiB of memory that a run may have").lstrip("\n")
        elif stopped_by_filter(status, target):
            # First, so that it is the session's finding; what the screen
            # showed follows.
            said = f"session failed: stopped: {FILTER_SENTENCE}\n{said}"
        elif signal_name(status, target):
            said = _killed(said, status, signal_name(status, target))
        lines = [f"case: {case.holds}", visible_bars(said)]
        # A limit that stopped the program is the finding, whatever it wrote.
        if not (outcome.timed_out or outcome.memory_exceeded
                or stopped_by_filter(status, target)):
            hidden = byte_finding(_read(scratch / f"{name}.wanted"),
                                  _read(scratch / f"{name}.wrote"))
        if hidden:
            lines.append(f"the first difference: {hidden}")
        if case.how:
            lines.append(f"how the listing does it: {case.how}")
    limited = outcome.timed_out or outcome.status in RAN_OUT
    doing = outcome.doing if outcome.timed_out else RAN_OUT.get(outcome.status, "")
    return Verdict(case.full_name, passed, lines, hidden or finding(said), "", test_code(case),
                   ran_out=limited, doing=doing)


def _read(path: Path) -> bytes:
    """A file that session.exp left, or nothing where it left none."""
    try:
        with open(path, "rb") as file:
            return file.read(BYTES_READ)
    except OSError:
        return b""


# An escape sequence, by ECMA-48: a control sequence (ESC [ ... m), a string
# that a BEL or ESC \ ends (ESC ] ... BEL), or ESC, intermediate bytes and a
# final one; or ESC alone, where nothing of these follows.
ESCAPE_SEQUENCE = re.compile(rb"\x1b(?:\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]"
                             rb"|[\]PX^_][^\x07\x1b]*(?:\x07|\x1b\\)|[\x20-\x2f]*[\x30-\x7e])?")


def _utf8_length(data: bytes, at: int) -> int:
    """How many bytes the UTF-8 letter at data[at] takes: 0 where none
    starts there, -1 where data ends before it could."""
    for size in range(1, 5):
        if at + size > len(data):
            return -1
        try:
            data[at:at + size].decode("utf-8")
            return size
        except UnicodeDecodeError as error:
            if error.end != size or error.reason != "unexpected end of data":
                return 0
    return 0


def hidden_bytes(data: bytes) -> Optional[Tuple[int, str, str]]:
    """How many of the first bytes of data a screen does not show as letters,
    what they are and what the screen does with them, in words: a NUL or
    another control character, an escape sequence, or bytes that are no
    UTF-8. None where the first shows, or is a tab or a line end, which what
    the screen showed names."""
    if not data:
        return None
    first, unseen = data[0], "which the screen does not show"
    if first == 0:
        return 1, "a NUL byte, \\x00,", unseen
    if first == 0x1b:
        size = ESCAPE_SEQUENCE.match(data).end()
        shown = visible_text(data[:size].decode("utf-8", errors="backslashreplace"))
        return size, f"the escape sequence {shown}", unseen
    if first < 0x20 and first not in b"\t\n\r\v\f" or first == 0x7f:
        return 1, f"the control character \\x{first:02x}", unseen
    if b"\xc2\x80" <= data[:2] <= b"\xc2\x9f":
        return 2, f"the control character U+{data[1]:04X}", unseen
    end = 0
    while end < len(data) and _utf8_length(data, end) == 0:
        end += 1
    if not end:
        return None
    shown = "".join(f"\\x{byte:02x}" for byte in data[:end])
    if end == 1:
        return end, f"the byte {shown}", "which is no UTF-8, and which a screen may show as nothing"
    return end, f"the bytes {shown}", "which are no UTF-8, and which a screen may show as nothing"


def _letters(data: bytes) -> List[str]:
    """The letters of a screen's bytes, a byte that is no UTF-8 written
    out as one."""
    return [f"\\x{ord(letter) - 0xDC00:02x}" if "\udc80" <= letter <= "\udcff" else letter
            for letter in data.decode("utf-8", errors="surrogateescape")]


def _line_at(data: bytes, start: int, at: int, column: int) -> str:
    """The line of the screen that starts at data[start] and holds data[at],
    at column, up to its end or the end of data: between bars, and cut to
    a part around that column where it is long."""
    end = data.find(b"\n", at)
    letters = _letters(data[start:end if end != -1 else len(data)].rstrip(b"\r"))
    first = max(0, min(column - 1 - LINE_SHOWN // 3, len(letters) - LINE_SHOWN))
    shown = printable(visible_output("".join(letters[first:first + LINE_SHOWN])))
    return (f"|{'...' if first else ''}{shown}{'...' if first + LINE_SHOWN < len(letters) else ''}|"
            if letters else "an empty line")


def byte_finding(wanted: bytes, wrote: bytes) -> str:
    """Where the bytes that the terminal got first differ from those that
    it should have got, by bytes that the screen does not show as letters:
    which, and their line and column on the screen. Empty where the first
    difference shows, or there is none."""
    at = 0
    while at < min(len(wanted), len(wrote)) and wanted[at] == wrote[at]:
        at += 1
    found = hidden_bytes(wrote[at:])
    if not found:
        return ""
    _, what, why = found
    start = wrote.rfind(b"\n", 0, at) + 1
    column = len(_letters(wrote[start:at])) + 1
    line = wrote.count(b"\n", 0, at) + 1
    named = f"{what} at line {line}, column {column}, {why}"
    if at == len(wanted):
        return f"after the text expected, the program wrote {named}"
    return (f"the program wrote {_line_at(wrote, start, at, column)} where "
            f"{_line_at(wanted, start, at, column)} was expected: {named}")


def _program_status(said: str) -> Optional[int]:
    """The program's exit status, where session.exp said it."""
    found = re.search(r"^(?:The program exited with status (\d+)\.|session failed: exit status "
                      r"(\d+), expected 0)$", said, re.M)
    return int(found.group(1) or found.group(2)) if found else None


def _killed(said: str, status: int, name: str) -> str:
    """What session.exp said, with the exit status that a signal made named
    as that signal, as a run's report names it."""
    named = f"signal {status - 128} ({name})"
    said = said.replace(f"\nThe program exited with status {status}.",
                        f"\nThe program was killed by {named}.")
    return said.replace(f"session failed: exit status {status}, expected 0",
                        f"session failed: killed by {named}")


NO_LINE_END = "   (no line end)"


def _shown_lines(block: List[str]) -> List[Tuple[str, bool]]:
    """The lines that session.exp shows between bars, "  |TEXT", each with
    whether it ends with a line end."""
    shown = []
    for line in block:
        if line.startswith("  |"):
            text = line[3:]
            ends = not text.endswith(NO_LINE_END)
            shown.append((text if ends else text[:-len(NO_LINE_END)], ends))
    return shown


def _missing(wanted: List[str], seen: List[str]) -> str:
    """The first of what the screen should show that it did not, in words:
    a line, or the line end after one."""
    got = _shown_lines(seen)
    for index, (text, ends) in enumerate(_shown_lines(wanted)):
        if index >= len(got) or got[index][0] != text:
            return quoted(text)
        if ends and not got[index][1]:
            return f"the line end after {quoted(text)}"
    return "all that it should"


def _barred(text: str) -> str:
    return f"|{visible_output(text)}|" if text else "an empty line"


def visible_bars(said: str) -> str:
    """What session.exp said, with each line of the screen between bars
    written out as a diff shows a program's output."""
    return "\n".join("  |" + visible_output(line[3:]) if line.startswith("  |") else line
                     for line in said.split("\n"))


def finding(said: str) -> str:
    """What session.exp said of a failed session, in one line."""
    lines = said.split("\n")
    at = next((index for index, line in enumerate(lines) if line.startswith("session failed: ")),
              None)
    if at is None:
        return said.strip().split("\n")[0] if said.strip() else "the session failed"
    first = lines[at][len("session failed: "):]
    rest = lines[at + 1:]
    parts = _blocks(rest)
    shown = parts.get("the screen showed:", [])
    if first.startswith("waited "):
        missing = _missing(parts.get("", []), shown)
        if "The program had ended." in said:
            state = "the program had ended"
        elif "not waiting for input" in said:
            state = "the program was still running, and not waiting for input"
        elif "waiting for input" in said:
            state = "the program was waiting for input"
        else:
            state = "the program was still running"
        return f"{first.strip()} {missing}: {state}"
    if first.startswith("the program waited for input while the screen should show"):
        missing = _missing(parts.get("", []), shown)
        if "not flushed" in said:
            why = ": its prompt was not flushed before the read, or it reads before writing that"
        elif "No prompt of it can be unflushed" in said:
            why = (": it reads before writing that (its prompts are flushed): a read comes too "
                   "early, or an earlier one took more of the input than expected")
        else:
            why = ""
        return f"the program waited for input before the screen showed {missing}{why}"
    if first.startswith("the program wrote other text than expected"):
        wanted, seen = _shown_lines(parts.get("expected:", [])), _shown_lines(shown)
        for index, (want, _) in enumerate(wanted):
            if index >= len(seen):
                break
            got = seen[index][0]
            if got != want:
                named = hidden_difference(want, got)
                return (f"the screen showed {_barred(got)} where {_barred(want)} was expected"
                        + (f": {named}" if named else ""))
        return "the program wrote other text than expected"
    if first.startswith("the program ended while the screen should show"):
        return f"the program ended before the screen showed {_missing(parts.get('', []), shown)}"
    if first.startswith("after the last expected text the screen showed more"):
        more = [text for text, _ in _shown_lines(rest)]
        if more and not more[0]:
            after = f", then {quoted(more[1])}" if len(more) > 1 else ""
            return f"after the last expected text the screen showed more: a line end{after}"
        return ("after the last expected text the screen showed more: "
                + (quoted(more[0]) if more else "what it should not"))
    found = re.match(r"exit status (\d+), expected 0", first)
    if found:
        return f"exit status {found.group(1)} (expected 0)"
    return first


def _blocks(lines: List[str]) -> dict:
    """The lines after session.exp's first, by the heading above them: ""
    for those before any heading."""
    blocks, heading = {"": []}, ""
    for line in lines:
        if line in ("expected:", "the screen showed:"):
            heading = line
            blocks[heading] = []
        elif line.startswith("  "):
            blocks[heading].append(line)
        else:
            heading = "(other)"
            blocks[heading] = []
    return blocks
