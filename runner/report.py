"""What a check says, made from its check.json: for each program what the
compiler says of it, its first failed case in full and the others in a line
each; then what was checked, what was not found and what looks laid out
wrongly, and the verdict."""
from typing import List

# Of the other failed cases of a program, this many get a line each.
OTHERS_SHOWN = 8


def start(summary: dict, found: List[str]) -> List[str]:
    lines = [f"check: found in {summary['folder']}: {', '.join(found)}"]
    if summary["not_found"]:
        lines.append(f"check: not found there, so not tested: {', '.join(summary['not_found'])}")
    lines.append(f"check: {summary['checks']}")
    if summary["confined"]:
        lines.append("check: each run is confined with bubblewrap: it sees only the system's "
                     "folders and its own program, has no network and leaves no process behind")
    lines += [f"check: {note}" for note in summary["notes"]]
    return lines


def program_report(program: dict, all_reports: str) -> List[str]:
    """The report of one program; all_reports names the file that holds
    every failed case's report in full."""
    name = program["name"]
    cases = program["cases"]
    if program["refused"]:
        return [f"== {name}: not checked", program["refused"] + "."]
    if program["verdict"] == "does not compile":
        lines = [f"== {name}: does not compile, so none of its {len(cases)} cases ran"]
        if program["stopped"]:
            lines.append(f"stopped: {program['stopped']}")
        return lines + [program["messages"]]
    failed = [case for case in cases if case["status"] != "pass"]
    if failed:
        lines = [f"== {name}: {len(failed)} of {len(cases)} cases fail"]
    else:
        lines = [f"== {name}: all {len(cases)} cases pass"]
    if program["messages"]:
        lines += ["The compiler says:", program["messages"], ""]
    if failed:
        first, others = failed[0], failed[1:]
        lines.append(f"{name}/{first['name']} failed:")
        lines += first["lines"]
        if others:
            lines += ["", "It also fails these, most likely for the same reason; fix the one "
                          "above first:"]
            for case in others[:OTHERS_SHOWN]:
                lines.append(f"  {name}/{case['name']}: {case['finding']}   [{case['holds']}]")
            if len(others) > OTHERS_SHOWN:
                lines.append(f"  ... and {len(others) - OTHERS_SHOWN} more cases; {all_reports} "
                             "has all of them")
    return lines


def all_failed(summary: dict) -> str:
    """Every failed case's report in full, for the file that a report names."""
    text = []
    for program in summary["programs"]:
        for case in program["cases"]:
            if case["status"] == "fail":
                text += [f"{program['name']}/{case['name']} failed:"] + case["lines"] + [""]
    return "\n".join(text)


def end(summary: dict) -> List[str]:
    programs = summary["programs"]
    lines = [f"Checked: {', '.join(program['name'] for program in programs)}."]
    if summary["not_found"]:
        lines.append(f"Not found in {summary['folder']}, so not checked: "
                     f"{', '.join(summary['not_found'])}.")
    lines += [f"{hint}." for hint in summary["hints"]]
    total = sum(len(program["cases"]) for program in programs)
    failing = []
    failed_total = 0
    for program in programs:
        failed = sum(case["status"] != "pass" for case in program["cases"])
        failed_total += failed
        if program["refused"]:
            failing.append(f"{program['name']} (not checked)")
        elif program["verdict"] == "does not compile":
            failing.append(f"{program['name']} (does not compile)")
        elif failed:
            failing.append(f"{program['name']} ({failed})")
    if failing:
        lines.append(f"The check fails: {failed_total} of {total} cases fail, in "
                     f"{', '.join(failing)}.")
    else:
        lines.append(f"The check passes: all {total} cases ran and passed.")
    return lines
