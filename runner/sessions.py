"""Sessions: expect plays tests/PROGRAM/CASE.session through a terminal, once
with the program's standard output on the terminal and once through a pipe,
which shows nothing that the program did not flush. session.exp says what
went wrong; this runs it within bounds and makes its words a verdict."""
import re
import shutil
from pathlib import Path
from typing import List, Optional

from . import runs
from .golden import FILTER_SENTENCE, Target, Verdict, stopped_by_filter, test_code
from .project import LIMITS, ROOT, RUNNER, Case

SESSION_PLAYER = RUNNER / "session.exp"


def available() -> bool:
    return shutil.which("expect") is not None


def play(case: Case, target: Target, scratch: Path) -> Verdict:
    name = case.name.replace("/", ".")
    command = (["expect", str(SESSION_PLAYER), str(case.expected), case.mode,
                str(LIMITS["session_wait_seconds"])]
               + target.launcher(scratch / f"{name}.start") + [str(target.file)])
    # Each step waits at most its own seconds: the whole session gets a few
    # times a run's time.
    outcome = runs.run(command, b"", scratch / f"{name}.said", scratch / f"{name}.stderr",
                       LIMITS["run_seconds"] * 3, env=runs.environment(TERM="dumb"), cwd=ROOT)
    said = (outcome.read("stdout", 16384) + outcome.read("stderr", 4096)).decode(
        "utf-8", errors="replace").rstrip("\n")
    passed = outcome.status == 0
    lines = []
    if not passed:
        if outcome.timed_out:
            said += (f"\nsession failed: it did not end within {LIMITS['run_seconds'] * 3} s")
        elif outcome.memory_exceeded:  # runs.py's watch of its resident memory stopped it
            said = (f"{said}\nsession failed: stopped: it used more than the "
                    f"{LIMITS['run_memory_mib']} MiB of memory that a run may have").lstrip("\n")
        elif stopped_by_filter(_program_status(said), target):
            # First, so that it is the session's finding; what the screen
            # showed follows.
            said = f"session failed: stopped: {FILTER_SENTENCE}\n{said}"
        lines = [f"case: {case.holds}", said]
    return Verdict(case.full_name, passed, lines, finding(said), "", test_code(case))


def _program_status(said: str) -> Optional[int]:
    """The program's exit status, where session.exp said it."""
    found = re.search(r"^(?:The program exited with status (\d+)\.|session failed: exit status "
                      r"(\d+), expected 0)$", said, re.M)
    return int(found.group(1) or found.group(2)) if found else None


def _shown_lines(block: List[str]) -> List[str]:
    """The lines that session.exp shows between bars, "  |TEXT"."""
    return [line[3:].replace("   (no line end)", "") for line in block if line.startswith("  |")]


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
    if first.startswith("waited "):
        wanted, seen = _shown_lines(parts.get("", [])), _shown_lines(parts.get("the screen showed:", []))
        missing = next((want for index, want in enumerate(wanted)
                        if index >= len(seen) or seen[index] != want), wanted[-1] if wanted else "")
        if "The program had ended." in said:
            state = "the program had ended"
        elif "not waiting for input" in said:
            state = "the program was still running, and not waiting for input"
        elif "waiting for input" in said:
            state = "the program was waiting for input"
        else:
            state = "the program was still running"
        return f"{first.strip()} `{missing}`: {state}"
    if first.startswith("the screen showed other text than expected"):
        wanted, seen = _shown_lines(parts.get("expected:", [])), _shown_lines(parts.get("the screen showed:", []))
        for index, want in enumerate(wanted):
            got = seen[index] if index < len(seen) else None
            if got != want:
                if got is None:
                    break
                return f"the screen showed |{got}| where |{want}| was expected"
        return "the screen showed other text than expected"
    if first.startswith("the program ended while the screen should show"):
        wanted, seen = _shown_lines(parts.get("", [])), _shown_lines(parts.get("the screen showed:", []))
        missing = next((want for index, want in enumerate(wanted)
                        if index >= len(seen) or seen[index] != want), "")
        return f"the program ended before the screen showed `{missing}`"
    if first.startswith("after the last expected text the screen showed more"):
        more = _shown_lines(rest)
        return f"after the last expected text the screen showed more: `{more[0] if more else ''}`"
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
