"""results.json, in the form that an exercise platform's test runners write
(version 2: a status, a message where nothing ran, and a test for each case
with its name, status, message, output and test code), made from the model
alone. It is written first as an error that says the check did not finish,
so that a results.json left from before never outlives a check that
fails to end."""
from pathlib import Path
from typing import Optional

from . import model, private

OUTPUT_CHARACTERS = 500
TRUNCATED = "Output was truncated. Please limit to 500 chars"
FILE = "results.json"


def cut(case: model.Case) -> Optional[str]:
    """What a program wrote, as the interface takes it: at most 500
    characters, the interface's own words at the end where it was cut."""
    output = case.output
    if len(output) <= OUTPUT_CHARACTERS and not case.output_cut:
        return output or None
    return output[:OUTPUT_CHARACTERS - len(TRUNCATED) - 1] + "\n" + TRUNCATED


def of(check: model.Check) -> dict:
    tests = []
    for program in check.counted:
        for case in program.cases:
            tests.append({"name": f"{program.name}/{case.name}", "status": case.status.value,
                          "message": None if case.passed else program.message(case),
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
