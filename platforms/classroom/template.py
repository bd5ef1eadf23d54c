#!/usr/bin/env python3
"""Makes the template repository for GitHub Classroom in the folder OUT,
which must be new or empty: the check, as runner/handout.py lists it, and
.github/workflows/classroom.yml, which grades each program; no listing, so
that a student's repository made from it holds no answer. Exit status 2,
with one sentence, for a mistake.

  python3 platforms/classroom/template.py OUT"""
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT))

from runner import handout  # this project's, on the path above

WORKFLOW = ".github/workflows/classroom.yml"


def main(arguments) -> int:
    if len(arguments) != 1 or arguments[0].startswith("-"):
        print(__doc__.rsplit("\n", 1)[1].strip(), file=sys.stderr)
        return 2
    out = Path(arguments[0])
    if out.exists() and (not out.is_dir() or any(out.iterdir())):
        print(f"{arguments[0]} is not a new or an empty folder: give one for the template.",
              file=sys.stderr)
        return 2
    for name in handout.check_files(ROOT) + [WORKFLOW]:
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, out / name)
    print(f"The template repository: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
