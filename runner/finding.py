"""Finds the programs in a folder that someone hands in: PROGRAM/main.cpp for
any of the programs, and what looks like one laid out wrongly. A program is
its folder: main.cpp and the files beside it, which are copied for its
compile. Everything found is data: names are shown only through
names.visible."""
import stat
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List

from .names import visible

# A source file larger than this is no source a learner wrote.
LARGEST_FILE = 1024 * 1024
SOURCE_ENDINGS = (".cpp", ".cc", ".cxx", ".C")


@dataclass
class Found:
    folder: Path
    sources: Dict[str, Dict[str, bytes]] = field(default_factory=dict)  # program: file: bytes
    refused: Dict[str, str] = field(default_factory=dict)  # program: why, in a sentence
    not_found: List[str] = field(default_factory=list)
    hints: List[str] = field(default_factory=list)


def _inside(path: Path, folder: Path) -> bool:
    """Whether path, with every link followed, lies in folder."""
    try:
        path.resolve(strict=True).relative_to(folder)
        return True
    except (OSError, ValueError):
        return False


def read_program(place: Path, program: str, own: Path):
    """The files of the folder place, which holds the program's main.cpp, as
    {name: bytes}, or a sentence saying why the program is not checked. No
    link may lead outside own, the folder handed in."""
    if place.is_symlink() and not _inside(place, own):
        return f"{program}/ is a link that leads outside the folder handed in, so it is not checked"
    files = {}
    for entry in sorted(place.iterdir(), key=lambda p: p.name):
        shown = f"{program}/{visible(entry.name)}"
        if entry.is_symlink() and not _inside(entry, own):
            if entry.name == "main.cpp" or entry.is_file():
                return f"{shown} is a link that leads outside the folder handed in, so {program} is not checked"
            continue
        try:
            info = entry.stat()
        except OSError:
            return f"{shown} cannot be read, so {program} is not checked"
        if stat.S_ISDIR(info.st_mode):
            continue
        if not stat.S_ISREG(info.st_mode):
            return f"{shown} is not a regular file, so {program} is not checked"
        if info.st_size > LARGEST_FILE:
            return (f"{shown} is {info.st_size} bytes, larger than a source file can be here "
                    f"({LARGEST_FILE} bytes), so {program} is not checked")
        with open(entry, "rb") as file:
            files[entry.name] = file.read(LARGEST_FILE + 1)
    return files


def find(folder: Path, programs: List[str]) -> Found:
    folder = folder.resolve()
    found = Found(folder)
    for program in programs:
        place = folder / program
        if (place / "main.cpp").exists() or (place / "main.cpp").is_symlink():
            files = read_program(place, program, folder)
            if isinstance(files, str):
                found.refused[program] = files
                continue
            found.sources[program] = files
            for name in sorted(files):
                if name != "main.cpp" and name.endswith(SOURCE_ENDINGS):
                    found.hints.append(f"{program}/{visible(name)} is not compiled: the check "
                                       f"builds {program}/main.cpp alone, with the headers it "
                                       "includes")
            continue
        found.not_found.append(program)
        if place.is_dir():
            for source in sorted(place.iterdir()):
                if source.name.endswith(SOURCE_ENDINGS):
                    found.hints.append(f"{program}/{visible(source.name)} is not checked: the "
                                       f"check looks for {program}/main.cpp")
    if (folder / "main.cpp").is_file():
        found.hints.append("main.cpp lies directly in the folder given, and is not checked: the "
                           "check looks for each program in a folder of its name, such as "
                           "average_demo/main.cpp")
    for entry in sorted(folder.iterdir(), key=lambda p: p.name):
        if entry.name in programs or not entry.is_dir():
            continue
        shown = visible(entry.name)
        meant = meant_program(entry.name, programs)
        if meant:
            found.hints.append(f"{shown}/ looks like {meant}, but is not checked: name it {meant}/")
        for program in programs:
            if (entry / program / "main.cpp").is_file():
                found.hints.append(f"{shown}/{program}/main.cpp is one folder too deep, and not "
                                   f"checked: the check looks for {program}/main.cpp directly in "
                                   "the folder it is given")
    return found


def edit_distance(a: str, b: str) -> int:
    """The number of letters to add, drop or change to make one name the other."""
    row = list(range(len(b) + 1))
    for i, letter in enumerate(a, 1):
        next_row = [i]
        for j, other in enumerate(b, 1):
            next_row.append(min(row[j] + 1, next_row[j - 1] + 1, row[j - 1] + (letter != other)))
        row = next_row
    return row[-1]


def meant_program(entry: str, programs: List[str]) -> str:
    """The program that a folder's name was most likely meant to be: one that
    differs from it only in case, by "-" or a blank for "_", by a missing or
    an extra "_demo", or by at most two letters. Empty when there is none."""
    key = entry.lower().replace("-", "_").replace(" ", "_")
    for program in programs:
        short = program[:-len("_demo")] if program.endswith("_demo") else program
        if key in (program, short, program + "_demo") or edit_distance(key, program) <= 2:
            return program
    return ""

