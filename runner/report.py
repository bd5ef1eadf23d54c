"""What a check says, made from its check.json: for each program what the
compiler says of it, with a hint under it for the commonest errors; the
case that tells most in full and each other failed case in a line of
words; then what was not found and what looks laid out wrongly, and the
verdict. A program that passes takes one line."""
import re
from typing import List

from . import hints
from .golden import TELLING, own_paths

# Of the other failed cases of a program, this many get a line each.
OTHERS_SHOWN = 8
# The linker's warnings that follow from an undefined reference, and say
# nothing a learner can act on.
LINKER_NOISE = re.compile(r"warning: (relocation against .* in read-only section|creating "
                          r"DT_TEXTREL in a PIE)")


def start(summary: dict, found: List[str]) -> List[str]:
    lines = [f"check: found in {summary['folder']}: {', '.join(found)}"]
    if summary["not_found"]:
        lines.append(f"check: not found there, so not tested: {', '.join(summary['not_found'])}")
    lines.append(f"check: {summary['checks']}")
    # Whether runs are confined, and what holds them, is the first note.
    lines += [f"check: {note}" for note in summary["notes"]]
    return lines


def rank(program: dict, case: dict):
    """How much a failed case tells, least first: a limit, a crash or a
    sanitizer's finding most, then the case that a beginner recognises
    (sample, or output for a program that reads nothing), then by name."""
    names = [each["name"] for each in program["cases"]]
    recognised = "sample" if "sample" in names else "output"
    return (not case["finding"].startswith(TELLING), case["name"] != recognised, case["name"])


def ordered(program: dict) -> List[dict]:
    """The failed cases of a program, the one that tells most first."""
    failed = [case for case in program["cases"] if case["status"] != "pass"]
    return sorted(failed, key=lambda case: rank(program, case))


def compiler_lines(messages: str) -> List[str]:
    """What the compiler said, with the paths of the check's copy made the
    learner's own and the linker's warnings that follow from an undefined
    reference left out, then the hints."""
    said, found = hints.split(own_paths(messages))
    lines = said.split("\n") if said else []
    noise = [line for line in lines if LINKER_NOISE.search(line)]
    if noise and any("undefined reference" in line for line in lines):
        lines = [line for line in lines if not LINKER_NOISE.search(line)]
        lines.append(f"({len(noise)} of the linker's warnings about relocations left out: they "
                     "follow from the undefined reference)")
    return lines + [f"hint: {hint}" for hint in found]


def _failure(program: dict) -> str:
    """"does not link" where the compiler found no error and the linker did."""
    return "does not link" if _links_not(program["messages"]) else "does not compile"


def _links_not(messages: str) -> bool:
    return ("undefined reference" in messages and "error:" not in messages.replace(
        "collect2: error: ld returned", "").replace("clang: error: linker command failed", ""))


def program_report(program: dict, all_reports: str) -> List[str]:
    """The report of one program; all_reports names the file that holds
    every failed case's report in full."""
    name = program["name"]
    cases = program["cases"]
    if program["refused"]:
        return [f"== {name}: not checked", program["refused"] + "."]
    if program["verdict"] == "does not compile":
        lines = [f"== {name}: {_failure(program)}, so none of its {len(cases)} cases ran"]
        if program["stopped"]:
            lines.append(f"stopped: {program['stopped']}")
        return lines + compiler_lines(program["messages"])
    failed = ordered(program)
    if failed:
        lines = [f"== {name}: {len(failed)} of {len(cases)} cases fail"]
    else:
        lines = [f"== {name}: all {len(cases)} cases pass"]
    said = compiler_lines(program["messages"])
    if said and not said[0].startswith("hint: "):
        lines += ["The compiler says:"]
    lines += said
    if failed:
        first, others = failed[0], failed[1:]
        if said:
            lines.append("")
        lines.append(f"{name}/{first['name']} failed:")
        lines += first["lines"]
        if others:
            lines += ["", "It also fails these, most likely for the same reason; fix the one "
                          "above first:"]
            for case in others[:OTHERS_SHOWN]:
                lines.append(f"  {name}/{case['name']}: {case['finding']}")
            if len(others) > OTHERS_SHOWN:
                lines.append(f"  ... and {len(others) - OTHERS_SHOWN} more cases; {all_reports} "
                             "has the report of every failed case in full")
    return lines


def all_failed(summary: dict) -> str:
    """Every failed case's report in full, for the file that a report names,
    and what the compiler said of each program that did not compile."""
    text = []
    for program in summary["programs"]:
        if program["refused"]:
            text += [f"{program['name']} was not checked: {program['refused']}.", ""]
        elif program["verdict"] == "does not compile":
            text += [f"{program['name']} {_failure(program)}, so none of its cases ran:"]
            text += compiler_lines(program["messages"]) + [""]
        for case in ordered(program):
            if case["status"] == "fail":
                text += [f"{program['name']}/{case['name']} failed: {case['finding']}"]
                text += case["lines"] + [""]
    return "\n".join(text)


def whole(summary: dict, all_reports: str) -> List[str]:
    """The whole report: the start, a block for each program, set apart by
    blank lines where it takes more than its one line, and the end."""
    lines = start(summary, [program["name"] for program in summary["programs"]])
    apart = False
    for program in summary["programs"]:
        block = program_report(program, all_reports)
        if len(block) > 1 or apart:
            lines.append("")
        lines += block
        apart = len(block) > 1
    if apart:
        lines.append("")
    return lines + end(summary)


def end(summary: dict) -> List[str]:
    programs = summary["programs"]
    # What was not found is said at the start, once.
    lines = [f"{hint}." for hint in summary["hints"]]
    total = sum(len(program["cases"]) for program in programs)
    failing = []
    failed_total = 0
    for program in programs:
        failed = sum(case["status"] != "pass" for case in program["cases"])
        failed_total += failed
        if program["refused"]:
            failing.append(f"{program['name']} (not checked)")
        elif program["verdict"] == "does not compile":
            failing.append(f"{program['name']} ({_failure(program)})")
        elif failed:
            failing.append(f"{program['name']} ({failed})")
    if failing:
        lines.append(f"The check fails: {failed_total} of {total} cases fail, in "
                     f"{', '.join(failing)}.")
    else:
        lines.append(f"The check passes: all {total} cases ran and passed.")
    return lines
