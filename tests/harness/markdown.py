"""Lists the documents, reads their fenced blocks, for every check that the
documentation is true, and makes a line that a tool printed comparable with
one that a document shows. Run as a script, it prints the blocks of every
document that begin with START, for CI's scripts:

  python3 tests/harness/markdown.py START"""
import re
import sys
from pathlib import Path
from typing import Iterator, List, Optional, Tuple

ROOT = Path(__file__).resolve().parents[2]


def documents() -> List[Path]:
    """Every document that the docs tests read: the one list of them. A new
    page under docs/ is read without a change here."""
    return [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md")), ROOT / "CONTRIBUTING.md"]


def parts(path: Path) -> Iterator[Tuple[str, str]]:
    """The document in order, as ("block", the text between a pair of ```
    fences, without the fence lines), ("heading", a heading's text, without
    its #s) and ("line", any other line)."""
    lines = path.read_text(encoding="utf-8").split("\n")
    block: Optional[List[str]] = None
    for line in lines:
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                yield "block", "".join(part + "\n" for part in block)
                block = None
        elif block is not None:
            block.append(line)
        elif re.match(r"#{1,6} ", line):
            yield "heading", line.lstrip("#").strip()
        else:
            yield "line", line
    if block is not None:
        raise SystemExit(f"{path}: a fenced block is never closed")


def fenced_blocks(path: Path) -> Iterator[str]:
    """The text between each pair of ``` fences, without the fence lines."""
    return (text for kind, text in parts(path) if kind == "block")


def blocks_starting(start: str) -> List[Tuple[Path, str]]:
    """Each block of every document that begins with start, with its document."""
    found = [(path, block) for path in documents() for block in fenced_blocks(path)
             if block.startswith(start)]
    if not found:
        raise SystemExit(f"no document shows a block that begins with \"{start}\"")
    return found


def paragraph_starting(start: str) -> Tuple[Path, str]:
    """The one paragraph of the documents that begins with start, its blanks and
    line ends folded, with its document."""
    found = []
    for path in documents():
        text = path.read_text(encoding="utf-8")
        at = text.find("\n" + start)
        while at != -1:
            end = text.find("\n\n", at + 1)
            found.append((path, re.sub(r"\s+", " ", text[at + 1:end if end != -1 else None])))
            at = text.find("\n" + start, at + 1)
    if len(found) != 1:
        raise LookupError(f"the documents hold {len(found)} paragraphs that begin with "
                         f"\"{start}\", not one")
    return found[0]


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
    for _, found in blocks_starting(sys.argv[1]):
        sys.stdout.write(found)
