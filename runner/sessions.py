"""Sessions: expect plays tests/PROGRAM/CASE.session through a terminal, once
with the program's standard output on the terminal and once through a pipe,
which shows nothing that the program did not flush. session.exp says what
went wrong; this runs it within bounds and makes its words a verdict."""
import shutil
from pathlib import Path

from . import runs
from .golden import Target, Verdict, test_code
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
        lines = [f"case: {case.holds}", said]
    first = next((line for line in said.split("\n") if line.startswith("session failed")), said)
    return Verdict(case.full_name, passed, lines, first, "", test_code(case))
