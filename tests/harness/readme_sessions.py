"""Fails unless every session that the documents show, a fenced block whose
first line is "$ ./build/...", is played by a test: an exact copy of a
session file under tests/, which the session tests play against the real
program, or the one output of a program that reads nothing, as its golden
case holds it, followed by the shell's prompt.

  python3 tests/harness/readme_sessions.py"""
import sys

from markdown import ROOT, documents, fenced_blocks

played = {path.read_text(encoding="utf-8") for path in ROOT.glob("tests/*/*.session")}
for output in ROOT.glob("tests/*/output.out"):
    program = output.parent.name
    played.add(f"$ ./build/{program}\n" + output.read_text(encoding="utf-8") + "$\n")
shown = 0
unplayed = 0
for document in documents():
    name = document.relative_to(ROOT)
    if "\n    $ ./build/" in document.read_text(encoding="utf-8"):
        sys.exit(f"{name}: show sessions in fenced blocks, which this check reads")
    for block in fenced_blocks(document):
        if block.startswith("$ ./build/"):
            shown += 1
            if block not in played:
                print(f"this session in {name} is a copy of no session file under tests/ and "
                      f"no program's one output:\n{block}")
                unplayed += 1
if not shown:
    sys.exit("the documents show no session: is this check reading their blocks?")
if unplayed:
    sys.exit(f"{unplayed} of the {shown} sessions that the documents show are played by no test")
print(f"{shown} sessions in the documents, each a copy of a session file or a program's one output")
