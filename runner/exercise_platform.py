"""An exercise platform's test runner, as the platform's interface has it:
bin/run.sh SLUG INPUT_DIR/ OUTPUT_DIR/ checks the program of the exercise
SLUG (the program's name in kebab-case: average-demo is average_demo),
whose main.cpp is in INPUT_DIR, by the check's exercise form, and leaves
OUTPUT_DIR/results.json, always: an unknown slug, or a check that wrote no
results, is a results.json of status error that says why. OUTPUT_DIR may
be INPUT_DIR. It exits 0 whenever it wrote results.json."""
import signal
import subprocess
import sys
from pathlib import Path
from typing import List

from . import handed_in, model, private, project
from .names import visible

USAGE = "usage: bin/run.sh SLUG INPUT_DIR/ OUTPUT_DIR/"


def slug_of(program: str) -> str:
    return program.replace("_", "-")


def program_of(slug: str) -> str:
    """The program of an exercise's slug, or "" where there is none."""
    for program in project.programs():
        if slug_of(program) == slug:
            return program
    return ""


def error(message: str) -> dict:
    """results.json for a check that did not run."""
    return {"version": 2, "status": "error", "message": message, "tests": []}


def _write(path: Path, data: dict) -> bool:
    """Writes results.json, or says in a sentence why it cannot."""
    try:
        model.write_json(path, data, private.caller_mode())
    except OSError as failure:
        print(f"The test runner cannot write {visible(str(path))}: "
              f"{failure.strerror or failure}.", file=sys.stderr)
        return False
    return True


def _check(arguments: List[str]) -> subprocess.CompletedProcess:
    """The exercise form of the check, bounded: past its time it is stopped
    as Ctrl-C would, which ends its runs too."""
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
        errors = f"The check did not finish within {seconds} s. " + errors
    return subprocess.CompletedProcess(arguments, started.returncode, said, errors)


def main(arguments: List[str]) -> int:
    if len(arguments) != 3:
        print(USAGE, file=sys.stderr)
        return 2
    slug, given_input, given_output = arguments
    output = Path(given_output)
    results = output / "results.json"
    whole = output.resolve()
    if project.ROOT / "build" not in whole.parents and (
            whole == project.ROOT or project.ROOT in whole.parents):
        print(f"{visible(given_output)} lies in this project: give a folder of its own for "
              "results.json.", file=sys.stderr)
        return 2
    try:
        output.mkdir(parents=True, exist_ok=True)
        # What an earlier run left must never be read as this one's.
        results.unlink(missing_ok=True)
    except OSError as failure:
        print(f"The test runner cannot write {visible(str(results))}: "
              f"{failure.strerror or failure}.", file=sys.stderr)
        return 1
    program = program_of(slug)
    if not program:
        meant = handed_in.meant_program(slug, project.programs())
        written = _write(results, error(
            f"{visible(slug)} is none of the exercises here: "
            f"{', '.join(slug_of(each) for each in project.programs())}"
            + (f"; did you mean {slug_of(meant)}?" if meant else ".")))
        return 0 if written else 1
    done = _check([sys.executable, str(project.ROOT / "check.py"), program, given_input,
                   given_output])
    if not results.is_file():
        said = done.stderr.strip() or f"The check ended with status {done.returncode}."
        return 0 if _write(results, error(said)) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
