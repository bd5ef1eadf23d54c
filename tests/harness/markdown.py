"""Reads the fenced blocks of a Markdown file, for every check that the
documentation is true, and makes a line that a tool printed comparable with
one that a document shows. Run as a script, it prints the blocks of FILE
that begin with START, for CI's scripts:

  python3 tests/harness/markdown.py FILE START"""
import re
import sys
from pathlib import Path
from typing import Iterator, List, Optional


def fenced_blocks(path: Path) -> Iterator[str]:
    """The text between each pair of ``` fences, without the fence lines."""
    lines = path.read_text(encoding="utf-8").split("\n")
    block: Optional[List[str]] = None
    for line in lines:
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                yield "".join(part + "\n" for part in block)
                block = None
        elif block is not None:
            block.append(line)
    if block is not None:
        raise SystemExit(f"{path}: a fenced block is never closed")


def blocks_starting(path: Path, start: str) -> List[str]:
    found = [block for block in fenced_blocks(path) if block.startswith(start)]
    if not found:
        raise SystemExit(f"{path} shows no block that begins with \"{start}\"")
    return found


def normalise(line: str, root: str = "") -> str:
    """Paths under root made relative, addresses, process ids, the pid of a
    sanitizer's report and the folder of a check's results made alike, typographic quotes plain, and blanks and
    tabs folded."""
    if root:
        line = line.replace(root.rstrip("/") + "/", "")
    line = re.sub(r"0x[0-9a-f]+", "0x...", line)
    line = re.sub(r"process [0-9]+", "process ...", line)
    line = re.sub(r"==[0-9]+==", "==N==", line)
    line = re.sub(r"build/checks/[0-9]{8}-[0-9]{6}-[0-9]+/", "build/checks/.../", line)
    line = line.replace("\u2018", "'").replace("\u2019", "'")
    return re.sub(r"[ \t]+", " ", line).strip()


def first_missing(shown: List[str], printed: List[str]) -> Optional[str]:
    """The first of the shown lines that is not among the printed ones in the
    same order, each whole; None when every one is."""
    rest = iter(printed)
    for want in shown:
        if not any(got == want for got in rest):
            return want
    return None


if __name__ == "__main__":
    for found in blocks_starting(Path(sys.argv[1]), sys.argv[2]):
        sys.stdout.write(found)
