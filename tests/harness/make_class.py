"""Makes the class of tests/class/class.txt in the folder CLASS, or with
--copies N a class of N students made from the listings and the known-bad
versions in turn, for a benchmark:

  python3 tests/harness/make_class.py [--copies N] CLASS"""
import argparse
import os
import re
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def name_of(shown: str) -> str:
    """The folder name that the results show as shown."""
    return re.sub(r"\\(\\|x[0-9a-f]{2}|u[0-9a-f]{4})",
                  lambda match: "\\" if match[1] == "\\" else chr(int(match[1][1:], 16)), shown)


def hand_in(source: Path, student: Path):
    """Copies the program folders of source, as a student lays them out."""
    student.mkdir(parents=True)
    for entry in sorted(source.iterdir()):
        if entry.is_dir() and not entry.name.startswith(".") and (
                source != ROOT or (entry / "main.cpp").is_file()):
            shutil.copytree(entry, student / entry.name)


def make(lines, folder: Path):
    folder.mkdir(parents=True)
    made = []
    for line in lines:
        source, shown = line.rstrip("\n").split(" ", 1)
        student = folder / name_of(shown)
        if source == "-":
            student.mkdir()
        elif source == "~":
            student.write_text("not a student's folder\n", encoding="utf-8")
        elif source.startswith("@"):
            os.symlink(made[int(source[1:]) - 1], student)
        else:
            hand_in(ROOT / source, student)
        made.append(student)


def listed():
    text = (ROOT / "tests" / "class" / "class.txt").read_text(encoding="utf-8")
    return [line for line in text.splitlines() if line.strip() and not line.startswith("#")]


def copies(count: int):
    sources = ["."] + sorted(f"tests/known_bad/{entry.name}"
                             for entry in (ROOT / "tests" / "known_bad").iterdir())
    return [f"{sources[i % len(sources)]} student {i + 1:03d}" for i in range(count)]


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--copies", type=int)
    parser.add_argument("folder")
    given = parser.parse_args()
    make(copies(given.copies) if given.copies else listed(), Path(given.folder))
    sys.exit(0)
