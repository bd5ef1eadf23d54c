"""What a check says, made from the model: for each program what the
compiler says of it, with a hint under it for the commonest errors; the
case that tells most in full and each other failed case in a line of
words; then what looks laid out wrongly, the verdict, how many of the
programs pass, and last what to rename, where a program laid out wrongly
fails the check. A program that passes takes one line."""
import re
from dataclasses import dataclass
from typing import List, Optional, Union

from . import hints, model
from .golden import TELLING, has_pattern_note, own_paths
from .model import Kind
from .names import printable

# Of the other failed cases of a program, this many get a line each.
OTHERS_SHOWN = 8
# A terminal's screen, which a check's printed report fits, with the
# shell's prompt under it once the check ends.
SCREEN_ROWS, SCREEN_COLUMNS = 24, 80
# Where a screen is short, the others get at least this many lines, and the
# lines of a block of the case shown in full at least these.
OTHERS_KEPT, BLOCK_KEPT = 3, 6
# A frame of a sanitizer's or gdb's stack: "#3 0x55a3 in f() main.cpp:39",
# "#3  0x55a3 in f (n=2) at main.cpp:39".
FRAME = re.compile(r"\s*#(\d+)\s+(?:0x[0-9a-f]+ in )?(\S+).*?(\S+)$")
# The first line of each of the compiler's messages: an error, a warning, a
# note, and the lines that say where one is ("In function", "In file
# included from"), each followed by indented lines that show it.
MESSAGE = re.compile(r"\S.*?:(\d+:)*\s*(fatal error|error|warning|note):|In file included "
                     r"from |\S+: In |\S+: At ")
# The linker's warnings that follow from an undefined reference, and say
# nothing a learner can act on.
LINKER_NOISE = re.compile(r"warning: (relocation against .* in read-only section|creating "
                          r"DT_TEXTREL in a PIE)")


def start(check: model.Check, verbose: bool = True) -> List[str]:
    """What the check is made with; in one short line, but where verbose."""
    if not verbose:
        return [f"check: {check.brief} (more: --verbose)"]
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
    """How much a failed case tells, least first: the case that a beginner
    recognises (sample, or output for a program that reads nothing) most,
    since an edge case that fails too most often fails for the same
    mistake, then a limit, a crash or a sanitizer's finding, then a case
    that printed the pattern of a variable that nothing set, whose note
    names the fault where a wrong number computed from the pattern would
    not, then a case with a hint, which names the fault too, then by name."""
    names = [each.name for each in program.cases]
    recognised = "sample" if "sample" in names else "output"
    hinted = any(line.startswith(hints.MARK) for line in case.lines)
    return (case.name != recognised, not case.finding.startswith(TELLING),
            not has_pattern_note(case.lines), not hinted, case.name)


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


@dataclass
class Cut:
    """Lines that a short screen shows a few of, under their heading, saying
    how many it left out; more names where they all are. Where they are a
    diff, those shown begin at its first changed line."""
    heading: str
    lines: List[str]
    more: str
    kept: int  # the fewest shown before any other cut is made deeper
    least: int = 0
    shown: int = -1
    gist: str = ""  # what the lines found, said where none of them is shown
    total: int = 0  # how many lines report.txt has of them, before any was folded
    tail: bool = False  # whether the last lines tell most, as a session's cause does

    def render(self) -> List[str]:
        shown = len(self.lines) if self.shown < 0 else self.shown
        left = len(self.lines) - shown
        if not left:
            return ([self.heading] if self.heading else []) + self.lines
        if not shown and self.heading.endswith(":"):
            # The file that output is compared with is named in report.txt.
            heading = self.heading[:-1].split(" from ")[0]
            total = max(self.total, left)
            counted = f"{total} {'lines' if total > 1 else 'line'} in report.txt"
            return [f"{heading}: {self.gist} ({counted})" if self.gist
                    else f"{heading}: {counted}"]
        note = f"({left} more {'lines' if left > 1 else 'line'} left out here: {self.more})"
        if self.tail and shown > 1:
            return (([self.heading] if self.heading else []) + self.lines[:1] + [note]
                    + self.lines[len(self.lines) - shown + 1:])
        changed = [index for index, line in enumerate(self.lines)
                   if line.startswith(("-", "+")) and not line.startswith(("---", "+++"))]
        # A line of context before the first change, where more than the change shows.
        begin = min(max(changed[0] - (shown > 3), 0), len(self.lines) - shown) if changed else 0
        return ([self.heading] if self.heading else []) + self.lines[begin:begin + shown] + [note]


WORDS_CUT = " ... (in report.txt)"


@dataclass
class Words(Cut):
    """A long line, which a short screen cuts after a word."""

    def render(self) -> List[str]:
        shown = len(self.lines) if self.shown < 0 else self.shown
        if shown == len(self.lines):
            return [" ".join(self.lines)]
        return [" ".join(self.lines[:shown]) + WORDS_CUT]


@dataclass
class Others(Cut):
    """The other failed cases, a line each, and how many more there are."""
    hidden: int = 0

    def render(self) -> List[str]:
        shown = len(self.lines) if self.shown < 0 else self.shown
        left = len(self.lines) - shown + self.hidden
        if not shown:
            # Their reasons may differ from the one shown: the line claims none.
            return [f"{left} more {'cases fail' if left > 1 else 'case fails'}, each in full in "
                    "report.txt"]
        return [self.heading] + self.lines[:shown] + (
            [f"  ... and {left} more cases; {self.more}"] if left else [])


Part = Union[str, Cut]


def screen_rows(lines: List[str], columns: int = SCREEN_COLUMNS) -> int:
    """How many rows the lines take at a terminal that wraps them."""
    return sum(max(1, -(-len(line) // columns)) for line in lines)


def rendered(parts: List[Part]) -> List[str]:
    lines: List[str] = []
    for part in parts:
        lines += part.render() if isinstance(part, Cut) else [part]
    return lines


def fitted(parts: List[Part], rows: Optional[int]) -> List[str]:
    """The parts in at most rows, where cutting can make them fit: each cut
    first down to what it keeps, the longest first, then further."""
    cuts = [part for part in parts if isinstance(part, Cut)]
    for cut in cuts:
        cut.shown = len(cut.lines)
    if rows is None:
        return rendered(parts)
    for floor in ("kept", "least"):
        while screen_rows(rendered(parts)) > rows:
            open_cuts = [cut for cut in cuts if cut.shown > getattr(cut, floor)]
            if not open_cuts:
                break
            longest = max(open_cuts, key=lambda cut: screen_rows(cut.render()))
            longest.shown -= 1
    lines = rendered(parts)
    # Last, the blank lines that set its parts apart.
    while screen_rows(lines) > rows and "" in lines:
        lines.remove("")
    return lines


def folded(lines: List[str]) -> List[str]:
    """A stack's frames with a run of three or more of the same function at
    the same line, as a function that calls itself without end leaves,
    folded into the first and a line that counts the rest."""
    out: List[str] = []
    index = 0
    while index < len(lines):
        frame = FRAME.match(lines[index])
        end = index + 1
        while frame and end < len(lines):
            next_frame = FRAME.match(lines[end])
            if not next_frame or next_frame.group(2, 3) != frame.group(2, 3):
                break
            end += 1
        out.append(lines[index])
        if end - index >= 3:
            indent = lines[index][:len(lines[index]) - len(lines[index].lstrip())]
            out.append(f"{indent}... the same frame {end - index - 1} times more, "
                       f"#{FRAME.match(lines[index + 1]).group(1)} to "
                       f"#{FRAME.match(lines[end - 1]).group(1)}")
            index = end
        else:
            index += 1
    return out


def compiler_parts(said: List[str], quoted: bool = True) -> List[Part]:
    """What the compiler said, for a short screen: its first error, or where
    it gave none its first warning, each with the lines that show it, and
    the rest left out; the hints stay whole. Without quoted, only the hints
    are left of it, for a screen that a program's failed case fills."""
    words = [line for line in said if not line.startswith("hint: ")]
    found = [line for line in said if line.startswith("hint: ")]
    starts = [index for index, line in enumerate(words) if MESSAGE.match(line)]
    kinds = {index: MESSAGE.match(words[index]).group(2) or "" for index in starts}
    # The linker's own words name what is undefined; its "error:" line after
    # them says only that it failed.
    errors = [index for index, line in enumerate(words)
              if kinds.get(index, "").endswith("error") and not line.startswith("collect2:")
              or "undefined reference" in line or "multiple definition" in line]
    warnings = [index for index in starts if kinds[index] == "warning"]
    first = (errors or warnings or [0])[0]
    after = [index for index in starts + errors if index > first]
    # A line of the source that the compiler quotes, such as a line of a
    # source in UTF-16 with every other byte a null, ends at the screen's edge.
    shown = [line[:SCREEN_COLUMNS - 4] + " ..." if len(line) > SCREEN_COLUMNS
             and re.match(r"\s*\d+ \|", line) else line
             for line in words[first:min(after, default=len(words))]] if quoted else []
    parts: List[Part] = []
    if shown:
        parts.append(Cut("", shown, "report.txt has them", BLOCK_KEPT, 1))
    left = len(words) - len(shown)
    if left:
        parts.append(f"({left}{' more' if shown else ''} {'lines' if left > 1 else 'line'} of "
                     "the compiler's left out here: report.txt has them all)")
    return parts + found


def case_parts(lines: List[str], finding: str) -> List[Part]:
    """The report of a case shown in full, each block of it (what the program
    wrote to standard error, the differences of its output, a session's
    screen) one that a short screen cuts, with repeated frames folded; the
    case's finding is what standard error's block says where it is cut."""
    parts: List[Part] = []
    for line in lines:
        if line.startswith(("how the listing does it: ", "case: ",
                            "what it wrote to standard error, ")):
            words = line.split(" ")
            # Cut at most to what fills a row.
            least = max([count for count in range(1, len(words) + 1) if len(
                " ".join(words[:count]) + WORDS_CUT) <= SCREEN_COLUMNS], default=1)
            parts.append(Words("", words, "", len(words), least))
            continue
        if "\n" not in line:
            parts.append(line)
            continue
        heading, _, rest = line.partition("\n")
        if not heading.endswith(":") or heading.startswith(("--- ", " ", "+", "-")):
            heading, rest = "", line
        if parts and isinstance(parts[-1], str) and parts[-1].endswith(":") and not heading:
            heading = parts.pop()
        gist = finding if heading.startswith("standard error") else ""
        # A session's screen ends with what the check makes of it.
        session = line.startswith("session failed")
        parts.append(Cut(heading, folded(rest.split("\n")), "report.txt has them", BLOCK_KEPT,
                         4 if session else 0, gist=gist, total=len(rest.split("\n")),
                         tail=session))
    return parts


def program_report(program: model.Program, all_reports: str,
                   rows: Optional[int] = None) -> List[str]:
    """The report of one program; all_reports names the file that holds
    every failed case's report in full. Where rows is given, the report is
    cut to fit that many rows of a terminal, what is cut being in it."""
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
    said = compiler_lines(program.messages)
    lines = fitted(_parts(program, all_reports, rows, said), rows)
    # What the compiler said stays whole where the screen has room for it.
    for quoted in (True, False):
        if rows and screen_rows(lines) > rows:
            lines = fitted(_parts(program, all_reports, rows, compiler_parts(said, quoted)), rows)
    return lines


def _parts(program: model.Program, all_reports: str, rows: Optional[int],
           said: List[Part]) -> List[Part]:
    """The parts of the report of a program that ran or did not compile,
    with said for what the compiler said."""
    name = program.name
    cases = program.cases
    if program.kind is Kind.DOES_NOT_COMPILE:
        parts: List[Part] = [_none_ran(program)]
        if program.stopped:
            parts.append(f"stopped: {program.stopped}")
        return parts + said
    failed = ordered(program)
    unrun = len(cases) - len(failed) - sum(case.passed for case in cases)
    if failed or unrun:
        parts = [f"== {name}: {program.failed} of {len(cases)} cases fail"
                 + (f", {unrun} of them not run" if unrun else "")]
    else:
        parts = [f"== {name}: all {len(cases)} cases pass"]
    if said and not (isinstance(said[0], str) and said[0].startswith("hint: ")):
        parts += ["The compiler says:"]
    parts += said
    if failed:
        first, others = failed[0], failed[1:]
        if said:
            parts.append("")
        parts.append(f"{name}/{first.name} failed:")
        parts += case_parts(first.lines, first.finding) if rows else first.lines
        unset = next((case for case in others if has_pattern_note(case.lines)), None)
        if unset and not has_pattern_note(first.lines):
            parts.append(f"{name}/{unset.name} printed the pattern that the check fills a "
                         "variable with before the program sets it: a field that nothing had "
                         "set may be the cause here too")
        if others:
            parts += [""]
            lines = [f"  {name}/{case.name}: {case.finding}" for case in others]
            more = f"{all_reports} has the report of every failed case in full"
            shown = min(len(lines), OTHERS_SHOWN)
            heading = ("It also fails these, most likely for the same reason; fix the one "
                       "above first:")
            if rows:
                parts.append(Others(heading, lines[:shown], more, OTHERS_KEPT,
                                    hidden=len(lines) - shown))
            else:
                parts += [heading] + lines[:shown]
                if len(lines) > shown:
                    parts.append(f"  ... and {len(lines) - shown} more cases; {more}")
    why = not_run(program)
    if why:
        parts += [""] + [f"{unrun} of its cases were {each}." for each in why]
    return parts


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
        elif program.messages and not program.passed:  # a screen may have cut them
            text += [f"{program.name}: the compiler says:"]
            text += compiler_lines(program.messages) + [""]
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


def whole(check: model.Check, all_reports: str, rows: Optional[int] = None,
          verbose: bool = True) -> List[str]:
    """The whole report: the start, a block for each program handed in, set
    apart by blank lines where it takes more than its one line, and the end.
    Where rows is given, the report fits that many rows of a terminal as far
    as cuts can make it: the first program that fails gets its block, cut to
    what is left, and each after it two lines; where that is not enough, the
    end counts the programs not written yet rather than naming them."""
    for closing in [end(check)] + ([end(check, named=False)] if rows else []):
        lines = start(check, verbose)
        wrongly = check.laid_out_wrongly
        shown = [program for program in check.counted if program not in wrongly]
        blocks = [program_report(program, all_reports) for program in shown]
        if rows:
            long = [index for index, block in enumerate(blocks) if len(block) > 1]
            for index in long[1:]:
                blocks[index] = in_short(shown[index])
            if long:
                # What the rest takes, with a blank line before each block of
                # more than a line and after the last.
                rest = lines + closing + [line for index, block in enumerate(blocks)
                                          if index != long[0] for line in block]
                left = rows - screen_rows(rest) - len(long) - 1
                blocks[long[0]] = program_report(shown[long[0]], all_reports, max(left, 1))
        apart = False
        for block in blocks:
            if len(block) > 1 or apart:
                lines.append("")
            lines += block
            apart = len(block) > 1
        if apart:
            lines.append("")
        lines += closing
        if not rows or screen_rows(lines) <= rows:
            return lines
    # Last, the blank lines between the blocks.
    while screen_rows(lines) > rows and "" in lines:
        lines.remove("")
    return lines


def in_short(program: model.Program) -> List[str]:
    """A program's report in two lines, for a screen that another's fills:
    the first of its failed cases, or the compiler's first error."""
    block = program_report(program, "")
    failed = ordered(program)
    if failed:
        return [block[0], f"  {program.name}/{failed[0].name}: {failed[0].finding}"]
    if program.kind is Kind.DOES_NOT_COMPILE:
        said = [part for part in compiler_parts(compiler_lines(program.messages))
                if isinstance(part, Cut)]
        return block[:1] + [f"  {said[0].lines[0]}" for _ in said[:1]]
    return block


def end(check: model.Check, named: bool = True) -> List[str]:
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
    lines += progress(check, named)
    return lines + [f"{hint}." for hint in check.blocking]


def progress(check: model.Check, named: bool = True) -> List[str]:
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
    if check.not_written and named:
        said.append(f"not written yet: {', '.join(check.not_written)}")
    elif check.not_written:
        said.append(f"{len(check.not_written)} not written yet")
    return ["; ".join(said) + "."]


def _and(names: List[str]) -> str:
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]


def _why(program: model.Program) -> str:
    if program.kind is Kind.DOES_NOT_COMPILE:
        return program.reason[len(program.name) + 1:]
    return program.kind.word
