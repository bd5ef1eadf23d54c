"""Gradescope's autograder: what run_autograder does, and results.json in
Gradescope's format, made from a check's results by results() alone. Each
program that the points name is a test, worth its points only where the
program was handed in, compiled and passed every case it has; else it
scores 0, and its output, the program's report as the check prints it,
says why. Where the check wrote no results, every test scores 0 with the
check's own sentence."""
import json
import math
import shutil
import signal
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

from . import project, report
from . import results as check_results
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


def passed(program: dict) -> bool:
    return (program["verdict"] == "pass" and bool(program["cases"])
            and all(case["status"] == "pass" for case in program["cases"]))


def program_output(program: dict) -> str:
    lines = report.program_report(program, IN_FULL)
    if any(IN_FULL in line for line in lines):
        lines += ["", "Every failed case in full:", ""]
        lines += report.all_failed({"programs": [program]}).rstrip("\n").split("\n")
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


def results(summary: dict, points: Dict[str, float]) -> dict:
    """Gradescope's results.json, from a check's results (check.json)."""
    checked = {program["name"]: program for program in summary["programs"]}
    tests = []
    for name, worth in _graded(points):
        program = checked.get(name)
        if program is None:
            output = "\n".join([f"== {name}: not handed in, so it scores 0: the autograder "
                                f"looks for {looked_for(points, name)}."]
                               + [f"{hint}." for hint in summary["hints"]])
            tests.append(_test(name, worth, False, output))
        else:
            tests.append(_test(name, worth, passed(program), program_output(program)))
    said = report.start(summary, list(checked)) + report.end(summary)
    return {"output": printable("\n".join(said)), "output_format": "text",
            "test_output_format": "text", "tests": tests}


def not_checked(points: Dict[str, float], reason: str) -> dict:
    """Gradescope's results.json where the check wrote no results."""
    tests = [_test(name, worth, False, f"== {name}: not checked, so it scores 0: {reason}")
             for name, worth in _graded(points)]
    return {"output": printable(reason), "output_format": "text", "test_output_format": "text",
            "tests": tests}


def command(source: Path, submission: Path, points: Dict[str, float], out: Path) -> List[str]:
    """The check of what was handed in: the folder as it is or, where one
    program alone is graded and the folder holds no folder of it, a main.cpp
    at its top as that program, by the check's exercise form."""
    check = [sys.executable, str(source / "check.py")]
    if len(points) == 1:
        program = next(iter(points))
        alone = submission / "main.cpp"
        inside = submission / program / "main.cpp"
        if ((alone.exists() or alone.is_symlink())
                and not (inside.exists() or inside.is_symlink())):
            return check + [program, str(submission), str(out)]
    return check + ["--out", str(out), str(submission)]


def _run(arguments: List[str]) -> subprocess.CompletedProcess:
    """The check, bounded: past its time it is stopped as Ctrl-C would,
    which ends its runs too."""
    started = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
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


def _write(path: Path, data: dict):
    path.parent.mkdir(parents=True, exist_ok=True)
    aside = path.with_name(path.name + ".new")
    aside.write_text(json.dumps(data, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    aside.replace(path)


def autograde(root: Path) -> int:
    """run_autograder: checks root/submission and writes
    root/results/results.json, always. The check's own results go beside it,
    in results/check/; what the check prints goes to standard output, which
    Gradescope shows to the teacher."""
    written = root / "results" / "results.json"
    out = root / "results" / "check"
    # Nothing an earlier run left may be read as this one's.
    for stale in (written, written.with_name(written.name + ".new")):
        stale.unlink(missing_ok=True)
    if out.exists() or out.is_symlink():
        shutil.rmtree(out)
    try:
        points = read_points(root / "source" / POINTS)
    except PointsError as error:
        print(f"The autograder is set up wrongly: {error}.", file=sys.stderr)
        _write(written, {"score": 0, "output": f"The autograder is set up wrongly: {error}. "
                         "This is no fault of what you handed in; please tell your teacher."})
        return 1
    done = _run(command(root / "source", root / "submission", points, out))
    print(printable(done.stdout), end="")
    print(printable(done.stderr), end="", file=sys.stderr)
    if (out / "check.json").exists():
        summary = check_results.load(out)
        if not done.stdout:  # the exercise form, which prints no report
            all_reports = out / "report.txt"
            all_reports.write_text(report.all_failed(summary), encoding="utf-8")
            print(printable("\n".join(report.whole(summary, str(all_reports)))))
        _write(written, results(summary, points))
    else:
        reason = done.stderr.strip() or f"the check ended with status {done.returncode}"
        _write(written, not_checked(points, reason))
    return 0
