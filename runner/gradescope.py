"""Gradescope's autograder: what run_autograder does, and results.json in
Gradescope's format, made from a check's results by results() alone. Each
program that the points name is a test, shown to the student as the points
say. It is worth its points only where the program was handed in, compiled
and passed every case it has, or, where the points are given per case, the
share of its points of each case that passed in a program that ran; else
it scores 0, and its output, the program's report as the check prints it,
says why. Where the check wrote no results, every test scores 0 with the
check's own sentence. The top-level score is the sum of the tests'."""
import json
import math
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Union

from . import handed_in, model, project, report
from .names import printable, visible

POINTS = "points.json"
# When Gradescope shows a test to the student, in its words; a test says
# only what the check says of that student's own program, so by default at
# once.
VISIBILITIES = ("visible", "after_due_date", "after_published", "hidden")
VISIBILITY = "visible"
# A score shared among cases is rounded to this many decimal places.
PLACES = 4


@dataclass(frozen=True)
class Grading:
    """How one program is graded: its points, all or nothing, or shared
    among its cases; and when the student sees its test."""
    points: float
    per_case: bool = False
    visibility: str = VISIBILITY


def grading(given: Union[float, Grading]) -> Grading:
    """A program's grading, where a number alone is its points, all or nothing."""
    return given if isinstance(given, Grading) else Grading(given)
# Where a program's report names the file with every failed case in full,
# which a student on Gradescope cannot open, the cases follow in its output.
IN_FULL = "the end of this output"


class PointsError(Exception):
    """The points file is wrong, said in one sentence."""


def read_points(path: Path) -> Dict[str, Grading]:
    """How each program that is graded is graded, in the order of the
    programs: a JSON object of program: points above 0, or program: an
    object of its points, "per_case" (true to share them among its cases)
    and "visibility"."""
    try:
        points = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise PointsError(f"{visible(str(path))} cannot be read as JSON ({error})") from None
    if not isinstance(points, dict) or not points:
        raise PointsError(f"{visible(str(path))} must hold a JSON object of program: points, "
                          "with at least one program")
    programs = project.programs()
    read = {}
    for name, given in points.items():
        if name not in programs:
            raise PointsError(f"{visible(str(path))}: {visible(name)} is none of the programs: "
                              f"{', '.join(programs)}")
        read[name] = _grading(path, name, given)
    return {name: read[name] for name in programs if name in read}


def _above_0(worth) -> bool:
    return (not isinstance(worth, bool) and isinstance(worth, (int, float))
            and math.isfinite(worth) and worth > 0)


def _grading(path: Path, name: str, given) -> Grading:
    where = visible(str(path))
    worth = given.get("points") if isinstance(given, dict) else given
    if not _above_0(worth):
        raise PointsError(f"{where}: the points of {name} must be a number above 0")
    if not isinstance(given, dict):
        return Grading(worth)
    unknown = sorted(set(given) - {"points", "per_case", "visibility"})
    if unknown:
        raise PointsError(f"{where}: {visible(unknown[0])} of {name} is none of points, "
                          "per_case and visibility")
    per_case = given.get("per_case", False)
    if not isinstance(per_case, bool):
        raise PointsError(f"{where}: per_case of {name} must be true or false")
    shown = given.get("visibility", VISIBILITY)
    if shown not in VISIBILITIES:
        raise PointsError(f"{where}: the visibility of {name} must be one of "
                          f"{', '.join(VISIBILITIES)}")
    return Grading(worth, per_case, shown)


def scores(program: model.Program) -> bool:
    """Whether a program scores its points: it passed, some case ran, and
    none failed, so that no fault elsewhere can make a score."""
    return program.passed and bool(program.cases) and all(case.passed for case in program.cases)


def score(program: model.Program, graded: Grading) -> float:
    """What a program scores: its points where it scores them; per case,
    the share of each case that passed, where its cases ran."""
    if scores(program):
        return graded.points
    if not graded.per_case or not program.kind.ran or not program.cases:
        return 0
    passed = sum(case.passed for case in program.cases)
    return round(graded.points * passed / len(program.cases), PLACES)


def program_output(program: model.Program, points: Dict[str, Grading]) -> str:
    """The program's report as the check prints it, and where that names
    the file of every failed case, which a student on Gradescope cannot
    open, those cases after it."""
    if program.misplaced:
        return (f"== {program.name}: {model.LAID_OUT_WRONGLY}, so it scores 0: "
                f"{program.reason}.")
    if program.kind is model.Kind.NOT_HANDED_IN:
        return (f"== {program.name}: not handed in, so it scores 0: the autograder looks for "
                f"{looked_for(points, program.name)}.")
    lines = report.program_report(program, IN_FULL)
    if any(IN_FULL in line for line in lines):
        lines += ["", "Every failed case in full:", ""]
        lines += report.all_failed(model.Check("", [program], [program.name])).rstrip(
            "\n").split("\n")
    return "\n".join(lines)


def looked_for(points: Dict[str, Grading], program: str) -> str:
    alone = " (or a main.cpp alone)" if len(points) == 1 else ""
    return f"{program}/main.cpp{alone} at the top of what you hand in"


def _graded(points: Dict[str, Union[float, Grading]]):
    """(program, grading) of each program graded, in the order of the programs."""
    return [(name, grading(points[name])) for name in project.programs() if name in points]


def _test(name: str, graded: Grading, scored: float, output: str) -> dict:
    return {"name": name, "score": scored, "max_score": graded.points,
            "status": "passed" if scored == graded.points else "failed",
            "output": printable(output), "output_format": "text",
            "visibility": graded.visibility}


def _whole(tests: List[dict], output: str, seconds: float) -> dict:
    """The top of results.json: the score, which is the sum of the tests',
    the time the autograder took, in whole seconds, and the output."""
    return {"score": round(sum(test["score"] for test in tests), PLACES),
            "execution_time": round(seconds),
            "output": printable(output), "output_format": "text", "test_output_format": "text",
            "tests": tests}


def results(check: model.Check, points: Dict[str, Union[float, Grading]],
            seconds: float = 0.0) -> dict:
    """Gradescope's results.json, from the model of a check that took seconds."""
    tests = []
    for name, graded in _graded(points):
        program = model.find(check, name)
        if program is None:  # the model has every program; this is no result
            tests.append(_test(name, graded, 0, f"== {name}: not checked, so it scores 0"))
            continue
        output = program_output(program, points)
        if program.kind in model.NOT_FOUND:
            # The other hints on the layout of this program, and none on another's.
            output += "".join(f"\n{hint}." for hint in check.hints if hint != program.reason
                              and re.search(rf"(?<!\w){re.escape(name)}(?!\w)", hint))
        scored = score(program, graded)
        if graded.per_case and program.kind.ran and not scores(program):
            passed = sum(case.passed for case in program.cases)
            output = (f"{passed} of {len(program.cases)} cases pass, so it scores {scored} of "
                      f"{graded.points}.\n" + output)
        tests.append(_test(name, graded, scored, output))
    said = report.start(check) + report.end(check)
    return _whole(tests, "\n".join(said), seconds)


def not_checked(points: Dict[str, Union[float, Grading]], reason: str,
                seconds: float = 0.0) -> dict:
    """Gradescope's results.json where the check wrote no results."""
    tests = [_test(name, graded, 0, f"== {name}: not checked, so it scores 0: {reason}")
             for name, graded in _graded(points)]
    return _whole(tests, reason, seconds)


def alone(submission: Path, points: Dict[str, Grading]) -> str:
    """The program that a main.cpp at the top of the submission is: the one
    program graded, where the submission holds no folder of it; else ""."""
    if len(points) != 1:
        return ""
    program = next(iter(points))
    top, inside = submission / "main.cpp", submission / program / "main.cpp"
    if (top.exists() or top.is_symlink()) and not (inside.exists() or inside.is_symlink()):
        return program
    return ""


def _run(arguments: List[str], cwd: Path) -> subprocess.CompletedProcess:
    """The check, from cwd, bounded: past its time it is stopped as Ctrl-C
    would, which ends its runs too."""
    started = subprocess.Popen(arguments, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors="replace")
    seconds = project.LIMITS["version_check_seconds"]
    try:
        said, errors = started.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        started.send_signal(signal.SIGTERM)
        try:
            said, errors = started.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            started.kill()
            said, errors = started.communicate()
        errors += f"\nThe check did not finish within {seconds} s."
    return subprocess.CompletedProcess(arguments, started.returncode, said, errors)


def autograde(root: Path) -> int:
    """run_autograder: checks root/submission and writes
    root/results/results.json, always. The check's own results go beside it,
    in results/check/; what the check prints goes to standard output, which
    Gradescope shows to the teacher."""
    begun = time.monotonic()
    written = root / "results" / "results.json"
    out = root / "results" / "check"
    written.parent.mkdir(parents=True, exist_ok=True)
    # Nothing an earlier run left may be read as this one's.
    for stale in (written, written.with_name(written.name + ".new")):
        stale.unlink(missing_ok=True)
    if out.exists() or out.is_symlink():
        shutil.rmtree(out)
    try:
        points = read_points(root / "source" / POINTS)
    except PointsError as error:
        print(f"The autograder is set up wrongly: {error}.", file=sys.stderr)
        model.write_json(written, {"score": 0, "output": f"The autograder is set up wrongly: "
                                   f"{error}. This is no fault of what you handed in; please "
                                   "tell your teacher."})
        return 1
    # Its log is read whole, not at a screen: what holds the runs is said in full.
    check = [sys.executable, str(root / "source" / "check.py"), "--verbose", "--out", str(out)]
    with tempfile.TemporaryDirectory(prefix="autograder-") as work:
        program = alone(root / "submission", points)
        if program:
            # The check is of a folder of programs: the main.cpp, with what lies beside it,
            # is copied into one, as the check copies what it is given.
            taken, _ = handed_in.take_program(root / "submission", program,
                                              Path(work) / "submission", "submission")
            if taken is None or taken.refused:
                reason = taken.refused if taken else "main.cpp vanished before it was copied"
                model.write_json(written, not_checked(points, f"{reason}.",
                                                      time.monotonic() - begun))
                return 0
            done = _run(check + ["--only", program, "submission"], Path(work))
        else:
            done = _run(check + ["submission"], root)
    print(printable(done.stdout), end="")
    print(printable(done.stderr), end="", file=sys.stderr)
    if (out / model.CHECK_FILE).exists():
        model.write_json(written, results(model.load_check(out), points,
                                          time.monotonic() - begun))
    else:
        reason = done.stderr.strip() or f"the check ended with status {done.returncode}"
        model.write_json(written, not_checked(points, reason, time.monotonic() - begun))
    return 0
