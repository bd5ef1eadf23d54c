#!/usr/bin/env python3
"""Makes the autograder bundle for Gradescope, ZIP (by default
build/gradescope/autograder.zip): setup.sh and run_autograder at its top,
points.json (the points of each program, from FILE, by default
platforms/gradescope/points.json), and the check itself, as
runner/handout.py lists it. Exit status 2, with one sentence, for a mistake.

  python3 platforms/gradescope/bundle.py [--points FILE] [ZIP]"""
import argparse
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT))

from runner import gradescope, handout  # this project's, on the path above

HERE = Path(__file__).resolve().parent
# At the top of the bundle, as Gradescope looks for them, each from here.
TOP = {"setup.sh": HERE / "setup.sh", "run_autograder": HERE / "run_autograder"}
# Every entry gets the same time, so that the same files make the same bundle.
STAMP = (1980, 1, 1, 0, 0, 0)


def add(bundle: zipfile.ZipFile, name: str, path: Path, mode: int = 0):
    """A regular file, with its permissions, or mode where one is given."""
    entry = zipfile.ZipInfo(name, STAMP)
    entry.external_attr = ((mode or path.stat().st_mode & 0o777) | 0o100000) << 16
    entry.compress_type = zipfile.ZIP_DEFLATED
    bundle.writestr(entry, path.read_bytes())


def main() -> int:
    parser = argparse.ArgumentParser(usage=__doc__.rsplit("\n", 1)[1].strip())
    parser.add_argument("--points", default=str(HERE / gradescope.POINTS))
    parser.add_argument("zip", nargs="?", default=str(ROOT / "build" / "gradescope"
                                                      / "autograder.zip"))
    given = parser.parse_args()
    try:
        gradescope.read_points(Path(given.points))
    except gradescope.PointsError as error:
        print(f"{error}.", file=sys.stderr)
        return 2
    target = Path(given.zip)
    target.parent.mkdir(parents=True, exist_ok=True)
    aside = target.with_name(target.name + ".new")
    with zipfile.ZipFile(aside, "w") as bundle:
        for name, path in TOP.items():
            add(bundle, name, path, 0o755)
        add(bundle, gradescope.POINTS, Path(given.points))
        for name in handout.check_files(ROOT):
            add(bundle, name, ROOT / name)
    aside.replace(target)
    print(f"The autograder bundle: {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
