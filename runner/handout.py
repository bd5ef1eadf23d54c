"""The files that a check needs, for a grading platform that runs it on
its own machines: check.py, the runner, the presets and CMake files that
set the compiler up, the cases of tests/ and the platforms' own scripts.
Neither the listings, nor build/ nor .git: what is handed out holds no
answer and nothing of this machine."""
from pathlib import Path
from typing import List

from . import project

FILES = ["check.py", "CMakeLists.txt", "CMakePresets.json", ".gitignore", "tests/programs.txt"]
FOLDERS = ["cmake", "runner", "platforms"]


def _kept(path: Path, root: Path) -> bool:
    """A file, but neither Python's compiled ones nor an editor's hidden ones."""
    parts = path.relative_to(root).parts
    return path.is_file() and "__pycache__" not in parts and not parts[-1].startswith(".")


def check_files(root: Path = project.ROOT) -> List[str]:
    """The paths, relative to root, of every file that a check needs."""
    found = list(FILES)
    folders = [root / folder for folder in FOLDERS]
    folders += [root / "tests" / program for program in project.programs(root)]
    for folder in folders:
        found += [str(path.relative_to(root)) for path in sorted(folder.rglob("*"))
                  if _kept(path, root)]
    return found
