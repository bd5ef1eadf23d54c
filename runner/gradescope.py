"""Gradescope's autograder: what run_autograder does, and results.json in
Gradescope's format, made from a check's results by results() alone. Each
program that the points name is a test, worth its points only where the
program was handed in, compiled and passed every case it has; else it
scores 0, and its output, the program's report as the check prints it,
says why. Where the check wrote no results, every test scores 0 with the
check's own sentence."""
import json
import math
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List

from . import handed_in, model, project, report
from .names import printable, visible

POINTS = "points.json"
# Every test is shown to the student at once: each says only what the
# check says of that student's own program.
VISIBILITY = "visible"
# Where a program's report names the file with every failed case in full,
# which a student on Gradescope cannot open, the cases follow in its output.
IN_FULL = "the end of this output"


class PointsError(Exception):
    """The points file is wrong, said in one sentence."""


def read_points(path: Path) -> Dict[str, float]:
    """The points of each program that is graded, in the order of the
    programs: a JSON object of program: points above 0."""
    try:
        points = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise PointsError(f"{visible(str(path))} cannot be read as JSON ({error})") from None
    if not isinstance(points, dict) or not points:
        raise PointsError(f"{visible(str(path))} must hold a JSON object of program: points, "
                          "with at least one program")
    programs = project.programs()
    for name, worth in points.items():
        if name not in programs:
            raise PointsError(f"{visible(str(path))}: {visible(name)} is none of the programs: "
                              f"{', '.join(programs)}")
        if (isinstance(worth, bool) or not isinstance(worth, (int, float))
                or not math.isfinite(worth) or worth <= 0):
            raise PointsError(f"{visible(str(path))}: the points of {name} must be a number "
                              "above 0")
    return {name: points[name] for name in programs if name in points}


def scores(program: model.Program) -> bool:
    """Whether a program scores its points: it passed, some case ran, and
    none failed, so that no fault elsewhere can make a score."""
    return program.passed and bool(program.cases) and all(case.passed for case in program.cases)


def program_output(program: model.Program, points: Dict[str, float]) -> str:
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


def looked_for(points: Dict[str, float], program: str) -> str:
    alone = " (or a main.cpp alone)" if len(points) == 1 else ""
    return f"{program}/main.cpp{alone} at the top of what you hand in"


def _graded(points: Dict[str, float]):
    """(program, points) of each program graded, in the order of the programs."""
    return [(name, points[name]) for name in project.programs() if name in points]


def _test(name: str, worth: float, scored: bool, output: str) -> dict:
    return {"name": name, "score": worth if scored else 0, "max_score": worth,
            "status": "passed" if scored else "failed", "output": printable(output),
            "output_format": "text", "visibility": VISIBILITY}


def results(check: model.Check, points: Dict[str, float]) -> dict:
    """Gradescope's results.json, from the model of a check."""
    tests = []
    for name, worth in _graded(points):
        program = model.find(check, name)
        if program is None:  # the model has every program; this is no result
            tests.append(_test(name, worth, False, f"== {name}: not checked, so it scores 0"))
            continue
        output = program_output(program, points)
        if program.kind is model.Kind.NOT_HANDED_IN:
            # The other hints on the layout of this program, and none on another's.
            output += "".join(f"\n{hint}." for hint in check.hints if hint != program.reason
                              and re.search(rf"(?<!\w){re.escape(name)}(?!\w)", hint))
        tests.append(_test(name, worth, scores(program), output))
    said = report.start(check) + report.end(check)
    return {"output": printable("\n".join(said)), "output_format": "text",
            "test_output_format": "text", "tests": tests}


def not_checked(points: Dict[str, float], reason: str) -> dict:
    """Gradescope's results.json where the check wrote no results."""
    tests = [_test(name, worth, False, f"== {name}: not checked, so it scores 0: {reason}")
             for name, worth in _graded(points)]
    return {"output": printable(reason), "output_format": "text", "test_output_format": "text",
            "tests": tests}


def alone(submission: Path, points: Dict[str, float]) -> str:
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
                model.write_json(written, not_checked(points, f"{reason}."))
                return 0
            done = _run(check + ["--only", program, "submission"], Path(work))
        else:
            done = _run(check + ["submission"], root)
    print(printable(done.stdout), end="")
    print(printable(done.stderr), end="", file=sys.stderr)
    if (out / model.CHECK_FILE).exists():
        model.write_json(written, results(model.load_check(out), points))
    else:
        reason = done.stderr.strip() or f"the check ended with status {done.returncode}"
        model.write_json(written, not_checked(points, reason))
    return 0
