"""What a check says, made from the model: for each program what the
compiler says of it, with a hint under it for the commonest errors; the
case that tells most in full and each other failed case in a line of
words; then what looks laid out wrongly, the verdict, how many of the
programs pass, and last what to rename, where a program laid out wrongly
fails the check. A program that passes takes one line."""
import re
from typing import List

from . import hints, model
from .golden import TELLING, has_pattern_note, own_paths
from .model import Kind
from .names import printable

# Of the other failed cases of a program, this many get a line each.
OTHERS_SHOWN = 8
# The linker's warnings that follow from an undefined reference, and say
# nothing a learner can act on.
LINKER_NOISE = re.compile(r"warning: (relocation against .* in read-only section|creating "
                          r"DT_TEXTREL in a PIE)")


def start(check: model.Check) -> List[str]:
    found = [program.name for program in check.handed_in]
    looked_for = " or ".join(f"{name}/main.cpp" for name in check.required) or "program"
    lines = [f"check: found in {check.name}: {', '.join(found) or 'no ' + looked_for}"]
    not_found = [name for name in check.not_found if name not in check.required]
    if not_found:
        lines.append(f"check: not found there, so not tested: {', '.join(not_found)}")
    lines.append(f"check: {check.checks}")
    # Whether runs are confined, and what holds them, is the first note.
    lines += [f"check: {note}" for note in check.notes]
    return lines


def rank(program: model.Program, case: model.Case):
    """How much a failed case tells, least first: a limit, a crash or a
    sanitizer's finding most, then a case that printed the pattern of a
    variable that nothing set, whose note names the fault where a wrong
    number computed from the pattern would not, then a case with a hint,
    which names the fault too, then the case that a beginner recognises
    (sample, or output for a program that reads nothing), then by name."""
    names = [each.name for each in program.cases]
    recognised = "sample" if "sample" in names else "output"
    hinted = any(line.startswith(hints.MARK) for line in case.lines)
    return (not case.finding.startswith(TELLING), not has_pattern_note(case.lines), not hinted,
            case.name != recognised, case.name)


def not_run(program: model.Program) -> List[str]:
    """Where a program that ran has cases that did not, why, once: the cases
    after one that ran into its time limit share the same words."""
    if not program.kind.ran:
        return []
    return list(dict.fromkeys(case.finding for case in program.cases
                              if case.status is model.Status.ERROR))


def ordered(program: model.Program) -> List[model.Case]:
    """The failed cases of a program, the one that tells most first."""
    failed = [case for case in program.cases if case.status is model.Status.FAIL]
    return sorted(failed, key=lambda case: rank(program, case))


def why_not(program: model.Program) -> str:
    """Why a program does not pass, in a line: the reason it did not run, or
    the finding of the failed case that its report shows in full; "" where
    it passes."""
    if program.passed:
        return ""
    if not program.kind.ran:
        return program.reason
    first = (ordered(program) + [case for case in program.cases if not case.passed])[0]
    return f"{first.name}: {program.finding(first)}"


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


def _none_ran(program: model.Program) -> str:
    what = program.reason[len(program.name) + 1:] if program.reason.startswith(
        program.name + " ") else program.kind.word
    return f"== {program.name}: {what}, so none of its {len(program.cases)} cases ran"


def program_report(program: model.Program, all_reports: str) -> List[str]:
    """The report of one program; all_reports names the file that holds
    every failed case's report in full."""
    name = program.name
    cases = program.cases
    if program.misplaced:  # it says what to rename, as in a class's page
        return [f"== {name}: {model.LAID_OUT_WRONGLY}, so none of its {len(cases)} cases ran",
                program.reason + "."]
    if program.kind is Kind.NOT_HANDED_IN:
        return [f"== {name}: not handed in, so none of its {len(cases)} cases ran"]
    if program.kind in (Kind.REFUSED, Kind.NOT_CHECKED):
        return [f"== {name}: {program.kind.word}, so none of its {len(cases)} cases ran",
                program.reason + "."]
    if program.kind is Kind.DOES_NOT_COMPILE:
        lines = [_none_ran(program)]
        if program.stopped:
            lines.append(f"stopped: {program.stopped}")
        return lines + compiler_lines(program.messages)
    failed = ordered(program)
    unrun = len(cases) - len(failed) - sum(case.passed for case in cases)
    if failed or unrun:
        lines = [f"== {name}: {program.failed} of {len(cases)} cases fail"
                 + (f", {unrun} of them not run" if unrun else "")]
    else:
        lines = [f"== {name}: all {len(cases)} cases pass"]
    said = compiler_lines(program.messages)
    if said and not said[0].startswith("hint: "):
        lines += ["The compiler says:"]
    lines += said
    if failed:
        first, others = failed[0], failed[1:]
        if said:
            lines.append("")
        lines.append(f"{name}/{first.name} failed:")
        lines += first.lines
        unset = next((case for case in others if has_pattern_note(case.lines)), None)
        if unset and not has_pattern_note(first.lines):
            lines.append(f"{name}/{unset.name} printed the pattern that the check fills a "
                         "variable with before the program sets it: a field that nothing had "
                         "set may be the cause here too")
        if others:
            lines += ["", "It also fails these, most likely for the same reason; fix the one "
                          "above first:"]
            for case in others[:OTHERS_SHOWN]:
                lines.append(f"  {name}/{case.name}: {case.finding}")
            if len(others) > OTHERS_SHOWN:
                lines.append(f"  ... and {len(others) - OTHERS_SHOWN} more cases; {all_reports} "
                             "has the report of every failed case in full")
    why = not_run(program)
    if why:
        lines += [""] + [f"{unrun} of its cases were {said}." for said in why]
    return lines


def all_failed(check: model.Check) -> str:
    """Every failed case's report in full, for the file that a report names,
    and why each program that counts and did not run did not."""
    text = []
    if check.reason:
        text += [f"{check.name} was not checked: {check.reason}.", ""]
    for program in check.counted:
        if program.kind is Kind.DOES_NOT_COMPILE:
            text += [f"{program.reason}, so none of its cases ran:"]
            text += compiler_lines(program.messages) + [""]
        elif not program.kind.ran:
            text += [f"{program.name} did not run: {program.reason}.", ""]
        for case in ordered(program):
            text += [f"{program.name}/{case.name} failed: {case.finding}"]
            text += case.lines + [""]
        for said in not_run(program):
            unrun = [case for case in program.cases
                     if case.status is model.Status.ERROR and case.finding == said]
            text += [f"{program.name}: {len(unrun)} cases {said}:"]
            text += [f"  {program.name}/{case.name}" for case in unrun] + [""]
    text += [f"{hint}." for hint in check.hints]
    # Read with cat, it must not hold what acts on a terminal.
    return printable("\n".join(text))


def whole(check: model.Check, all_reports: str) -> List[str]:
    """The whole report: the start, a block for each program handed in, set
    apart by blank lines where it takes more than its one line, and the end."""
    lines = start(check)
    apart = False
    wrongly = check.laid_out_wrongly
    for program in [each for each in check.counted if each not in wrongly]:
        block = program_report(program, all_reports)
        if len(block) > 1 or apart:
            lines.append("")
        lines += block
        apart = len(block) > 1
    if apart:
        lines.append("")
    return lines + end(check)


def end(check: model.Check) -> List[str]:
    """The hints on the layout that fail nothing, the verdict in a sentence,
    how many of the programs pass, and last each hint that fails the check,
    which names what to rename."""
    lines = [f"{hint}." for hint in check.hints if hint not in check.blocking]
    wrongly = check.laid_out_wrongly
    counted = [program for program in check.counted if program not in wrongly]
    total = sum(len(program.cases) for program in counted)
    failing = []
    for program in counted:
        if program.kind is Kind.FAILED:
            failing.append(f"{program.name} ({program.failed})")
        elif not program.passed:
            failing.append(f"{program.name} ({_why(program)})")
    said = []
    if check.passes:
        said.append(f"passes: all {total} cases ran and passed")
    elif failing and not any(program.kind.ran for program in counted):
        said.append(f"fails: none of its {total} cases ran, in {', '.join(failing)}")
    elif failing:
        said.append(f"fails: {sum(program.failed for program in counted)} of {total} cases fail, "
                    f"in {', '.join(failing)}")
    if wrongly:
        names = _and([program.name for program in wrongly])
        one = len(wrongly) == 1
        said.append(f"{'fails: ' if not said else ''}{names} {'is' if one else 'are'} "
                    f"{model.LAID_OUT_WRONGLY}, so {'it is' if one else 'they are'} not checked")
        if not failing and total:
            said.append(f"the {total} cases that ran all passed")
    if not said:
        said.append(f"fails: {'; '.join(check.blocking) or 'nothing was checked'}")
    lines.append(f"The check {'; '.join(said)}.")
    lines += progress(check)
    return lines + [f"{hint}." for hint in check.blocking]


def progress(check: model.Check) -> List[str]:
    """How far a learner is, after the verdict, where the check is of every
    program: how many pass, which are laid out wrongly and which are not
    written yet, which is no failure."""
    if len(check.programs) < 2 or check.reason:
        return []
    passing = sum(program.passed for program in check.programs)
    said = [f"{passing} of {len(check.programs)} programs {'passes' if passing == 1 else 'pass'}"]
    wrongly = [program.name for program in check.laid_out_wrongly]
    if wrongly:
        said.append(f"{model.LAID_OUT_WRONGLY}: {', '.join(wrongly)}")
    if check.not_written:
        said.append(f"not written yet: {', '.join(check.not_written)}")
    return ["; ".join(said) + "."]


def _and(names: List[str]) -> str:
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]


def _why(program: model.Program) -> str:
    if program.kind is Kind.DOES_NOT_COMPILE:
        return program.reason[len(program.name) + 1:]
    return program.kind.word
