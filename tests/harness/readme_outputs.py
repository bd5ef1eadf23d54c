"""Fails, naming the program, unless the README shows every program, under
its own heading "### `PROGRAM`", as the screen shows it run on its sample
input, byte for byte, blanks included. The first fenced block under the
heading opens with "$ ./build/PROGRAM" and ends with the shell's prompt
"$", which follows the program's last line end, or its last text when it
ends no line. What it shows in square brackets is typed, a closing bracket
at the end of a line being Enter and ^D no byte: the typed text must be
tests/PROGRAM/sample.in and the rest tests/PROGRAM/sample.out. A program
that reads nothing has no sample: nothing is typed, and the rest must be
tests/PROGRAM/output.out.

  python3 tests/harness/readme_outputs.py"""
import difflib
import re
import sys
from typing import Dict, List, Optional, Tuple

from markdown import ROOT, parts

sys.path.insert(0, str(ROOT))
from runner import project  # noqa: E402

README = ROOT / "README.md"


def lines_of(text: str) -> List[Tuple[str, bool]]:
    """Each line without its line end, and whether it has one: only "\n"
    ends a line here, so a stray CR or form feed is part of its line."""
    lines = text.split("\n")
    return [(line, number < len(lines) - 1) for number, line in enumerate(lines)
            if line or number < len(lines) - 1]


def typed_and_shown(screen: str) -> Tuple[str, str]:
    """What a screen shows split into what was typed and what the program
    wrote: at a terminal, a typed line is echoed with its line end."""
    typed, shown = [], []
    for line, ended in lines_of(screen):
        pieces = re.split(r"\[([^\]]*)\]", line)
        shown += pieces[0::2]
        typed += [piece.replace("^D", "") for piece in pieces[1::2]]
        if ended:
            (typed if line.endswith("]") else shown).append("\n")
    return "".join(typed), "".join(shown)


def differences(expected: str, shown: str) -> List[str]:
    """A diff whose every line is between bars, so that a blank at its end
    shows, and which says where a line end is missing."""
    def barred(text: str) -> List[str]:
        return [f"|{line}|" if ended else f"|{line}| (no line end)"
                for line, ended in lines_of(text)]
    return [f"  {line}" for line in difflib.unified_diff(
        barred(expected), barred(shown), "expected", "the README", lineterm="")]


programs = project.programs()
# The first block under each program's heading.
shown_under: Dict[str, str] = {}
current: Optional[str] = None
for kind, text in parts(README):
    if kind == "heading":
        current = text[1:-1] if len(text) > 2 and text[0] == text[-1] == "`" else None
    elif kind == "block" and current in programs and current not in shown_under:
        shown_under[current] = text

failed = []
for program in programs:
    block, command = shown_under.get(program), f"$ ./build/{program}\n"
    if block is None:
        failed.append(f"{program}: the README shows no block under a heading \"### `{program}`\"")
        continue
    if not block.startswith(command) or not block.endswith("$\n"):
        failed.append(f"{program}: the README's block does not open with \"{command.strip()}\" "
                      "and end with the prompt \"$\"")
        continue
    typed, shown = typed_and_shown(block[len(command):-len("$\n")])
    sample = ROOT / "tests" / program / "sample.in"
    if sample.exists():
        held = [("what is typed", typed, sample),
                ("what the program writes", shown, sample.with_suffix(".out"))]
    else:
        held = [("what is typed", typed, None),
                ("what the program writes", shown, sample.with_name("output.out"))]
    for what, got, golden in held:
        want = golden.read_bytes().decode("utf-8") if golden else ""
        if got != want:
            name = golden.relative_to(ROOT) if golden else "nothing, as the program reads nothing"
            failed.append(f"{program}: {what} in the README's block is not {name}, byte for "
                          "byte:\n" + "\n".join(differences(want, got)))
if failed:
    sys.exit("\n".join(failed))
print(f"the README shows each of the {len(programs)} programs as it runs on its sample input")
