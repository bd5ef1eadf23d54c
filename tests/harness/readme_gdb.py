"""Plays the gdb walk-through that the README shows: the fenced block with a
line "$ gdb ... PATH". Each "(gdb) COMMAND" line after it is given to gdb,
run in batch mode on PROGRAM from the project's root, and every other line
of the block must be among what gdb prints, in the same order: gdb may print
more lines than the README shows, never other ones.

  python3 tests/harness/readme_gdb.py GDB PROGRAM"""
import subprocess
import sys
from pathlib import Path

from markdown import fenced_blocks, first_missing, normalise

ROOT = Path(__file__).resolve().parents[2]
gdb, program = sys.argv[1], Path(sys.argv[2]).resolve()
block = next((block for block in fenced_blocks(ROOT / "README.md") if "\n$ gdb " in "\n" + block),
             None)
if block is None:
    sys.exit("the README shows no gdb walk-through (a line \"$ gdb ... PATH\")")
lines = block[block.index("$ gdb "):].splitlines()
shown_program = (ROOT / lines[0].split()[-1]).resolve()
if shown_program != program:
    sys.exit(f"the README runs gdb on {shown_program}, but the program to step through is {program}")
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
    sys.exit(f"the README shows this line, which gdb did not print where the README has it:\n"
             f"  {missing}\nWhat gdb printed, made alike:\n" + "\n".join(printed))
print("every line of the README's gdb walk-through is what gdb prints")
