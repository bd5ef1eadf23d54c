"""One case of this project's own listings, for ctest, run and judged by the
same code that checks a learner's version. From the project's root:

  python3 -m runner.case [--emulator COMMAND]... [--windows] [--asan] PROGRAM CASE FILE
  python3 -m runner.case --list

FILE is the program built from the listing; --emulator gives, one argument
each, the command that runs a Windows program (Wine), whose lines end with
CR LF; --asan says that it is built with AddressSanitizer. It prints what a
failed case says and exits 1 then; a session where expect is not on the
search path is skipped, and says so. With UPDATE_GOLDEN=1 a case whose only
fault is its standard output has its CASE.out rewritten, for review with git
diff. --list prints "PROGRAM CASE" for every case, for CMake."""
import argparse
import sys
import tempfile
from pathlib import Path

from . import golden, project, runs, sessions


def main(arguments) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m runner.case")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--asan", action="store_true")
    parser.add_argument("places", nargs="*")
    given = parser.parse_args(arguments)
    if given.list:
        problems = project.tree_problems()
        if problems:
            print("\n".join(problems), file=sys.stderr)
            return 1
        for program in project.programs():
            for case in project.cases_of(program):
                print(program, case.name)
        return 0
    if len(given.places) != 3:
        parser.error("give PROGRAM CASE FILE")
    program, name, file = given.places
    case = next(case for case in project.cases_of(program) if case.name == name)
    if case.is_session and not sessions.available():
        # Found when CMake configured, but not where the player looks now.
        print(sessions.NOT_ON_PATH)
        return 0
    windows = bool(given.emulator)
    sandbox = runs.probe_limits(given.asan, windows)
    target = golden.Target(Path(file).resolve(), sandbox, given.emulator,
                           b"\r\n" if windows else b"\n")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        if case.is_session:
            verdict = sessions.play(case, target, scratch)
        else:
            verdict = golden.run(case, target, scratch)
            # The stray case shares output.out with the plain one, which rewrites it.
            if (not verdict.passed and case.name != project.STRAY_CASE
                    and _only_output(verdict) and golden.rewrite(
                    case, runs.Outcome(0, scratch / f"{case.name}.stdout",
                                       scratch / f"{case.name}.stderr"))):
                print(f"rewrote tests/{program}/{name}.out from what the program wrote")
                verdict = golden.run(case, target, scratch)
    if verdict.passed:
        return 0
    print("\n".join(verdict.lines))
    return 1


def _only_output(verdict: golden.Verdict) -> bool:
    said = verdict.lines[1:2]
    return bool(said) and said[0].startswith("standard output differs")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
