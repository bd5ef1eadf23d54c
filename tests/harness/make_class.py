"""Makes the class of tests/class/class.txt in the folder CLASS; with
--copies N, a class of N students for a benchmark, made as a real class is:
most hand in every program, some with a known fault, and among every 30 one
hands in an empty folder, one a program that does not compile, one prompts
that nothing flushes, one a loop that never ends, and one only some of the
programs; with --caps, a class of one student at each cap on what is handed
in (limits.json's handed_in_*), and one past each; with --hostile, one
student for each hostile version and two who hand in the listings:

  python3 tests/harness/make_class.py [--copies N | --caps | --hostile] CLASS"""
import argparse
import json
import os
import re
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LIMITS = json.loads((ROOT / "runner" / "limits.json").read_text(encoding="utf-8"))
# Among every 30 students of --copies, by place: what stretches a class.
UNUSUAL = {0: "-", 1: ".+tests/known_bad/does_not_compile", 2: ".+tests/known_bad/untied_prompts",
           3: ".+tests/hostile/endless_output", 4: "tests/known_bad/loop_bound"}
# Every other block of 30 has this loop in place of the loop of UNUSUAL[3].
SILENT = ".+tests/hostile/silent_loop"


def name_of(shown: str) -> str:
    """The folder name that the results show as shown."""
    return re.sub(r"\\(\\|x[0-9a-f]{2}|u[0-9a-f]{4})",
                  lambda match: "\\" if match[1] == "\\" else chr(int(match[1][1:], 16)), shown)


def hand_in(source: Path, student: Path):
    """Copies the program folders of source, as a student lays them out,
    each in place of one of the same name already there."""
    student.mkdir(parents=True, exist_ok=True)
    for entry in sorted(source.iterdir()):
        if entry.is_dir() and not entry.name.startswith(".") and (
                source != ROOT or (entry / "main.cpp").is_file()):
            shutil.rmtree(student / entry.name, ignore_errors=True)
            shutil.copytree(entry, student / entry.name)


def make(lines, folder: Path):
    """Each line is SOURCE NAME: SOURCE is a folder of the project, or
    several joined by "+", each laid over the ones before it, and after a
    ">" the folder inside the student's that they are handed in to."""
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
            source, _, inside = source.partition(">")
            for each in source.split("+"):
                hand_in(ROOT / each, student / inside)
        made.append(student)


def listed():
    text = (ROOT / "tests" / "class" / "class.txt").read_text(encoding="utf-8")
    return [line for line in text.splitlines() if line.strip() and not line.startswith("#")]


def copies(count: int):
    unusual = {source.split("+")[-1] for source in UNUSUAL.values()}
    ordinary = ["."] + sorted(f".+tests/known_bad/{entry.name}"
                              for entry in (ROOT / "tests" / "known_bad").iterdir()
                              if f"tests/known_bad/{entry.name}" not in unusual)
    lines, turn = [], 0
    for i in range(count):
        source = UNUSUAL.get(i % 30)
        if source is None:
            source = ordinary[turn % len(ordinary)]
            turn += 1
        elif i % 30 == 3 and i // 30 % 2:
            source = SILENT
        lines.append(f"{source} student {i + 1:03d}")
    return lines


def hostile(folder: Path):
    """A student for each hostile version, laid out as it is (with the links
    that its report asks for), and two who hand in the listings."""
    make([". listings 1", ". listings 2"], folder)
    for version in sorted((ROOT / "tests" / "hostile").iterdir()):
        student = folder / version.name
        hand_in(version, student)
        for line in (version / "report").read_text(encoding="utf-8").splitlines():
            if line.startswith("link "):
                path, target = line[len("link "):].split(" ", 1)
                (student / path).parent.mkdir(parents=True, exist_ok=True)
                (student / path).symlink_to(ROOT / target)


def at_caps(folder: Path):
    """A student at each cap on what one program may hold, and one just past
    it: every file is of a kind that is copied, and at most one is main.cpp,
    so that every byte counts. A sparse file is as large as its size says,
    though it takes no room on the disc."""
    files, total, each = (LIMITS["handed_in_files"], LIMITS["handed_in_bytes"],
                          LIMITS["handed_in_file_bytes"])
    entries = LIMITS["handed_in_entries"]
    listing = (ROOT / "average_demo" / "main.cpp").read_bytes()
    folder.mkdir(parents=True)

    def student(name: str, extra: dict, sparse: dict = None):
        place = folder / name
        hand_in(ROOT, place)
        program = place / "average_demo"
        for file, size in extra.items():
            path = program / file
            path.parent.mkdir(parents=True, exist_ok=True)
            if file == "main.cpp":
                path.write_bytes(listing + b"//" + b"x" * (size - len(listing) - 3) + b"\n")
            else:
                path.write_bytes(b"/" * 2 + b"x" * (size - 3) + b"\n" if size >= 3 else b"")
        for file, size in (sparse or {}).items():
            with open(program / file, "wb") as out:
                out.truncate(size)

    headers = {f"part{n:02d}.h": 16 for n in range(files - 1)}
    student("at 01 files", headers)
    student("past 01 files", dict(headers, **{f"part{files:02d}.h": 16}))
    student("at 02 bytes", {"main.cpp": each, "big.h": total - each})
    student("past 02 bytes", {"main.cpp": each, "big.h": total - each, "more.h": 16})
    student("past 03 file bytes", {"big.h": each + 1})
    # Entries that are not copied, each an empty file of another kind, beside main.cpp.
    student("at 04 entries", {f"n{n:04d}.txt": 0 for n in range(entries - 1)})
    student("past 04 entries", {f"n{n:04d}.txt": 0 for n in range(entries)})
    student("at 05 sparse", {}, {"sparse.h": each})
    student("past 05 sparse", {}, {"sparse.h": 1 << 40})
    depth = LIMITS["handed_in_depth"]
    student("at 06 depth", {"/".join(["d"] * depth) + "/deep.h": 16})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--copies", type=int)
    parser.add_argument("--caps", action="store_true")
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("folder")
    given = parser.parse_args()
    if given.caps:
        at_caps(Path(given.folder))
    elif given.hostile:
        hostile(Path(given.folder))
    else:
        make(copies(given.copies) if given.copies else listed(), Path(given.folder))
    sys.exit(0)
