"""Fails, naming the program, unless the README lists under each program's
heading "### `PROGRAM`" what its cases hold a version to, as the check runs
them: in a <details> block, each case a list item "- `NAME`: WHAT IT HOLDS",
its name as a failed case's report names it (a session once, for both of
its runs) and its line as that report's "case:" line says it, from
tests/PROGRAM/cases.txt, in its order. A list item may go on over lines that
begin with two blanks. Where the README differs, it prints the block to put
there.

  python3 tests/harness/readme_cases.py"""
import re
import sys
import textwrap
from typing import Dict, List, Optional, Tuple

from markdown import ROOT, parts

sys.path.insert(0, str(ROOT))
from runner import project  # noqa: E402

README = ROOT / "README.md"
OPEN, SUMMARY, CLOSE = "<details>", "<summary>What its cases hold a version to</summary>", \
    "</details>"
WIDTH = 96


def cases(program: str) -> List[Tuple[str, str]]:
    """Each case as (its name, what it holds), a session once."""
    found: Dict[str, str] = {}
    for case in project.cases_of(program):
        found.setdefault(case.name.split("/")[0], case.holds)
    return list(found.items())


def block(program: str) -> str:
    items = [textwrap.fill(f"- `{name}`: {holds}", WIDTH, subsequent_indent="  ",
                           break_long_words=False, break_on_hyphens=False)
             for name, holds in cases(program)]
    return "\n".join([OPEN, SUMMARY, "", *items, "", CLOSE])


def listed(lines: List[str]) -> Optional[List[Tuple[str, str]]]:
    """The items of the one <details> block of a program's section, its
    lines folded, or None where there is no such block."""
    if lines.count(OPEN) != 1 or CLOSE not in lines[lines.index(OPEN):]:
        return None
    inside = lines[lines.index(OPEN) + 1:lines.index(CLOSE, lines.index(OPEN))]
    if not inside or inside[0] != SUMMARY:
        return None
    items: List[str] = []
    for line in inside[1:]:
        if line.startswith("- "):
            items.append(line[2:])
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
        elif line.strip():
            return None
    found = []
    for item in items:
        named = re.fullmatch(r"`([^`]+)`: (.+)", item)
        if not named:
            return None
        found.append((named.group(1), named.group(2)))
    return found


programs = project.programs()
sections: Dict[str, List[str]] = {}
current: Optional[str] = None
for kind, text in parts(README):
    if kind == "heading":
        current = text[1:-1] if len(text) > 2 and text[0] == text[-1] == "`" else None
        if current in programs:
            sections[current] = []
    elif kind == "line" and current in sections:
        sections[current].append(text)

failed = []
for program in programs:
    if program not in sections:
        failed.append(f"{program}: the README has no heading \"### `{program}`\"")
    elif listed(sections[program]) != cases(program):
        failed.append(f"{program}: the README does not list what its cases hold as "
                      f"tests/{program}/cases.txt says it; under its heading put:\n\n"
                      f"{block(program)}\n")
if failed:
    sys.exit("\n".join(failed))
print(f"the README lists what the cases of each of the {len(programs)} programs hold, as their "
      "cases.txt says it")
