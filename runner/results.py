"""The results of a check, written once as data: results.json, in the form
that an exercise platform's test runners write (version 2: a status, and a
test for each case with its name, status, message, output and test code),
and check.json beside it with what that form cannot carry: the compiler's
messages, the programs not found or laid out wrongly, the checks and limits
that held. Every report, table and export is made from these two, and they
are read back in one place: load()."""
import json
from pathlib import Path

from .checking import Checked, Setting
from .golden import test_code
from .names import visible

OUTPUT_CHARACTERS = 500


def summary(checked: Checked, setting: Setting, shown_folder: str) -> dict:
    """check.json: everything a report of the folder needs."""
    programs = []
    for program in checked.programs.values():
        cases = []
        for case in program.cases:
            verdict = program.verdicts.get(case.name)
            if verdict is None:  # the program did not compile, or was refused
                cases.append({"name": case.name, "status": "error", "holds": case.holds,
                              "lines": [], "finding": "", "output": "", "code": test_code(case)})
                continue
            cases.append({"name": case.name, "status": verdict.status, "holds": case.holds,
                          "lines": verdict.lines, "finding": verdict.finding,
                          "output": verdict.output, "code": verdict.code})
        built = program.built
        programs.append({"name": program.name, "verdict": program.verdict,
                         "refused": program.refused,
                         "messages": built.messages if built else "",
                         "stopped": built.stopped if built else "", "cases": cases})
    return {"folder": shown_folder, "preset": setting.toolchain.preset,
            "checks": setting.toolchain.sentence(),
            "confined": bool(setting.sandbox.confine),
            "notes": setting.notes + setting.sandbox.notes,
            "not_found": checked.found.not_found, "hints": checked.found.hints,
            "programs": programs}


def status_of(summary: dict) -> str:
    """error when no case could run at all, as when nothing compiled."""
    cases = [case for program in summary["programs"] for case in program["cases"]]
    refused = any(program["refused"] for program in summary["programs"])
    if all(case["status"] == "error" for case in cases):
        return "error"
    if refused or any(case["status"] != "pass" for case in cases):
        return "fail"
    return "pass"


def exercise_results(summary: dict) -> dict:
    """results.json, made from check.json."""
    tests = []
    for program in summary["programs"]:
        for case in program["cases"]:
            if case["status"] == "error":
                message = (f"{program['name']} does not compile, so this case did not run:\n"
                           + program["messages"])
            else:
                message = "\n".join(case["lines"])
            tests.append({"name": f"{program['name']}/{case['name']}", "status": case["status"],
                          "message": message or None,
                          "output": case["output"][:OUTPUT_CHARACTERS] or None,
                          "test_code": case["code"]})
    results = {"version": 2, "status": status_of(summary)}
    if results["status"] == "error":
        refused = [program["refused"] for program in summary["programs"] if program["refused"]]
        results["message"] = "\n".join(
            refused + [program["messages"] for program in summary["programs"]]
            or [f"{summary['folder']} holds none of the programs"])
    results["tests"] = tests
    return results


def write(folder: Path, summary: dict):
    folder.mkdir(parents=True, exist_ok=True)
    _write_json(folder / "check.json", summary)
    _write_json(folder / "results.json", exercise_results(summary))


def _write_json(path: Path, data):
    aside = path.with_name(path.name + ".new")
    aside.write_text(json.dumps(data, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    aside.replace(path)


def load(folder: Path) -> dict:
    """check.json of a folder's results: what every report reads."""
    return json.loads((folder / "check.json").read_text(encoding="utf-8"))


def shown(path: Path) -> str:
    return visible(str(path))
