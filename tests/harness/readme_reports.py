"""Plays every check that the documents show: each fenced block that begins
with "$ python3 check.py ..." is run as it stands from the project's root,
and every other line of the block must be among the lines that it prints,
whole and in the same order, but for "..." lines, which stand for lines
left out. WORK keeps what each printed.

  python3 tests/harness/readme_reports.py WORK"""
import shlex
import subprocess
import sys
from pathlib import Path

from markdown import ROOT, blocks_starting, first_missing, normalise

work = Path(sys.argv[1])
work.mkdir(parents=True, exist_ok=True)
failed = 0
blocks = blocks_starting("$ python3 check.py ")
for number, (document, block) in enumerate(blocks, 1):
    command, *lines = block.splitlines()
    words = shlex.split(command[2:])
    done = subprocess.run([sys.executable, *words[1:]], cwd=ROOT, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=600)
    said = done.stdout + done.stderr
    (work / f"{number}.log").write_text(said, encoding="utf-8")
    shown = [normalise(line, str(ROOT)) for line in lines if line != "..."]
    printed = [normalise(line, str(ROOT)) for line in said.splitlines()]
    missing = first_missing(shown, printed)
    if missing is not None:
        print(f"{document.relative_to(ROOT)} shows this line of \"{command}\", which it did not "
              f"print where the document has it:\n  {missing}\nWhat it printed, made alike:\n"
              + "\n".join(printed))
        failed += 1
if failed:
    sys.exit(f"{failed} of the {len(blocks)} checks that the documents show do not print what "
             "they show")
print(f"the {len(blocks)} checks that the documents show print what they show")
