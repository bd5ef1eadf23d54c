"""results.json, in the form that an exercise platform's test runners write
(version 2: a status, a message where nothing ran, and a test for each case
with its name, status, message, output and test code), made from the model
alone, with the expected output of each case that differs from it from the
project's cases: a student on the platform can open no file of the
project's or of the check's runs. It is written first as an error that
says the check did not finish, so that a results.json left from before
never outlives a check that fails to end."""
from pathlib import Path
from typing import Optional

from . import model, private, project

OUTPUT_CHARACTERS = 500
TRUNCATED = "Output was truncated. Please limit to 500 chars"
# The most that the interface's message holds (fewer characters where some
# take more than a byte), and what ends one cut to it.
MESSAGE_CHARACTERS = 65535
MESSAGE_CUT = "\n... and more, past what this message holds"
FILE = "results.json"
# In place of the file of a case's expected output: the text follows.
DIFFERS = "standard output differs from the expected output, which is in full at the end:"
EXPECTED = "the expected output:"


def cut(case: model.Case) -> Optional[str]:
    """What a program wrote, as the interface takes it: at most 500
    characters, the interface's own words at the end where it was cut."""
    output = case.output
    if len(output) <= OUTPUT_CHARACTERS and not case.output_cut:
        return output or None
    return output[:OUTPUT_CHARACTERS - len(TRUNCATED) - 1] + "\n" + TRUNCATED


def message(program: model.Program, case: model.Case,
            kept: Optional[project.Case]) -> Optional[str]:
    """What a case that did not pass says, with the expected output of kept,
    the project's case, written out where it names its file, and no file of
    the check's runs; cut to what the interface holds."""
    if case.passed:
        return None
    # Imported here: golden imports this module's limit on output.
    from . import golden
    said = program.message(case).split("\n")
    named = golden.DIFFERS_FROM.format(golden.expected_file(kept)) if kept else None
    if named in said:
        said[said.index(named)] = DIFFERS
        expected = kept.expected.read_bytes().decode("utf-8", errors="replace")
        said += [EXPECTED, expected.rstrip("\n")]
    said = [_without_run_file(line, golden) for line in said]
    text = "\n".join(said)
    # The limit counts bytes of UTF-8: a letter of more is more than one.
    if len(text.encode()) > MESSAGE_CHARACTERS:
        room = MESSAGE_CHARACTERS - len(MESSAGE_CUT.encode())
        text = text.encode()[:room].decode(errors="ignore") + MESSAGE_CUT
    return text


def _without_run_file(line: str, golden) -> str:
    """A line that names the file of all that a run wrote, without it."""
    head, named, _ = line.partition(golden.IN_RUN_FILE)
    return head if named and line.startswith(golden.MORE_ERRORS) else line


def of(check: model.Check) -> dict:
    tests = []
    for program in check.counted:
        kept = {} if program.passed else {each.name: each
                                           for each in project.cases_of(program.name)}
        for case in program.cases:
            tests.append({"name": f"{program.name}/{case.name}", "status": case.status.value,
                          "message": message(program, case, kept.get(case.name)),
                          "output": cut(case), "test_code": case.code})
    results = {"version": 2, "status": check.status.value}
    if check.status is model.Status.ERROR:
        results["message"] = error_message(check)
    results["tests"] = tests
    return results


def error_message(check: model.Check) -> str:
    """Why nothing ran, for each program that counts, or for the folder."""
    if check.reason:
        return f"{check.reason}."
    said = []
    for program in check.counted:
        said.append(f"{program.reason}."
                    + (f"\n{program.messages}" if program.messages else ""))
    said += [f"{hint}." for hint in check.hints]
    return "\n".join(said) or f"{check.name} holds none of the programs."


def unfinished(message: str) -> dict:
    return {"version": 2, "status": "error", "message": message, "tests": []}


def write(folder: Path, check: model.Check, for_caller: bool = False):
    """Writes results.json; for_caller, readable as the caller's own files
    are, for an exercise platform that reads it."""
    _write(folder / FILE, of(check), for_caller)


def write_unfinished(folder: Path, message: str, for_caller: bool = False):
    _write(folder / FILE, unfinished(message), for_caller)


def _write(path: Path, data: dict, for_caller: bool):
    model.write_json(path, data, private.caller_mode() if for_caller else None)
