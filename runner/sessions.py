"""Sessions: expect plays tests/PROGRAM/CASE.session through a terminal, once
with the program's standard output on the terminal and once through a pipe,
which shows nothing that the program did not flush. session.exp says what
went wrong; this runs it within bounds and makes its words a verdict."""
import re
import shutil
from pathlib import Path
from typing import List, Optional, Tuple

from . import runs
from .golden import (FILTER_SENTENCE, Target, Verdict, hidden_difference, quoted, signal_name,
                     stopped_by_filter, test_code, visible_output)
from .project import LIMITS, ROOT, RUNNER, Case

SESSION_PLAYER = RUNNER / "session.exp"
# How session.exp exits when a wait ran out of its seconds, by what the
# program was doing then.
RAN_OUT = {3: runs.BUSY, 4: runs.READING, 5: runs.BLOCKED, 6: ""}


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


def seconds() -> float:
    """The most that a session may take: each step waits at most its own
    seconds, and the whole session gets a few times a run's time."""
    return LIMITS["run_seconds"] * 3


def play(case: Case, target: Target, scratch: Path) -> Verdict:
    name = case.name.replace("/", ".")
    command = (["expect", str(SESSION_PLAYER), str(case.expected), case.mode,
                str(LIMITS["session_wait_seconds"])]
               + target.launcher(scratch / f"{name}.start") + [str(target.file)])
    outcome = runs.run(command, b"", scratch / f"{name}.said", scratch / f"{name}.stderr",
                       seconds(), env=player_environment(), cwd=ROOT)
    said = (outcome.read("stdout", 16384) + outcome.read("stderr", 4096)).decode(
        "utf-8", errors="replace").rstrip("\n")
    passed = outcome.status == 0
    lines = []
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
        if case.how:
            lines.append(f"how the listing does it: {case.how}")
    limited = outcome.timed_out or outcome.status in RAN_OUT
    doing = outcome.doing if outcome.timed_out else RAN_OUT.get(outcome.status, "")
    return Verdict(case.full_name, passed, lines, finding(said), "", test_code(case), limited,
                   doing)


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
        why = ": its prompt was not flushed before the read" if "not flushed" in said else ""
        return f"the program waited for input before the screen showed {missing}{why}"
    if first.startswith("the screen showed other text than expected"):
        wanted, seen = _shown_lines(parts.get("expected:", [])), _shown_lines(shown)
        for index, (want, _) in enumerate(wanted):
            if index >= len(seen):
                break
            got = seen[index][0]
            if got != want:
                named = hidden_difference(want, got)
                return (f"the screen showed {_barred(got)} where {_barred(want)} was expected"
                        + (f": {named}" if named else ""))
        return "the screen showed other text than expected"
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
