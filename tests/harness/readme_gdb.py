"""Plays the gdb walk-through that the documents show: the one fenced block
with a line "$ gdb ... PATH". Each "(gdb) COMMAND" line after it is given to
gdb, run in batch mode on PROGRAM from the project's root, and every other
line of the block must be among what gdb prints, in the same order: gdb may
print more lines than the document shows, never other ones.

  python3 tests/harness/readme_gdb.py GDB PROGRAM"""
import subprocess
import sys
from pathlib import Path

from markdown import ROOT, documents, fenced_blocks, first_missing, normalise

gdb, program = sys.argv[1], Path(sys.argv[2]).resolve()
found = [(path, block) for path in documents() for block in fenced_blocks(path)
         if "\n$ gdb " in "\n" + block]
if len(found) != 1:
    sys.exit(f"the documents show {len(found)} gdb walk-throughs (a line \"$ gdb ... PATH\"), "
             "not one")
document, block = found[0]
name = document.relative_to(ROOT)
lines = block[block.index("$ gdb "):].splitlines()
shown_program = (ROOT / lines[0].split()[-1]).resolve()
if shown_program != program:
    sys.exit(f"{name} runs gdb on {shown_program}, but the program to step through is {program}")
commands, shown = [], []
for line in lines[1:]:
    if line.startswith("(gdb) "):
        commands += ["-ex", line[len("(gdb) "):]]
    else:
        shown.append(normalise(line, str(ROOT)))
done = subprocess.run([gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off", *commands,
                       str(program)], cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                      text=True, timeout=60)
if done.returncode != 0:
    sys.exit(f"gdb exited with status {done.returncode}:\n{done.stdout}{done.stderr}")
printed = [normalise(line, str(ROOT)) for line in (done.stdout + done.stderr).splitlines()]
missing = first_missing(shown, printed)
if missing is not None:
    sys.exit(f"{name} shows this line, which gdb did not print where it has it:\n"
             f"  {missing}\nWhat gdb printed, made alike:\n" + "\n".join(printed))
print(f"every line of the gdb walk-through in {name}, {len(commands) // 2} commands and "
      f"{len(shown)} lines, is what gdb prints")
