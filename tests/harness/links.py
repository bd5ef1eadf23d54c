"""Fails unless every relative link and picture of the documents leads
somewhere: the file or folder exists, taken from the document's own folder,
and a #anchor names a heading of the Markdown file it leads to, as GitHub
makes a heading's anchor. Links to other sites are left alone, and so are
fenced blocks and `code`.

  python3 tests/harness/links.py"""
import os
import re
import sys
from pathlib import Path
from typing import Dict, List, Optional, Set

from markdown import ROOT, documents, parts

# ](target) or ](target "title"): the end of every inline link and picture,
# whatever its text holds (a picture's text may hold brackets).
LINK = re.compile(r"\]\(([^()\s]*)(?:\s+\"[^\"]*\")?\)")


def slug(heading: str) -> str:
    """GitHub's anchor for a heading: its text as shown, lower case, without
    punctuation but - and _, each blank a -."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"[`*]", "", text).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path: Path) -> Set[str]:
    found: Set[str] = set()
    seen: Dict[str, int] = {}
    for kind, text in parts(path):
        if kind == "heading":
            base = slug(text)
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(document: Path) -> List[str]:
    """The target of every inline link and picture outside code."""
    prose = "\n".join(text for kind, text in parts(document) if kind != "block")
    return LINK.findall(re.sub(r"`[^`]*`", "", prose))


def broken(document: Path, target: str) -> Optional[str]:
    """What is wrong with a link of document, or None."""
    if not target:
        return "the link is empty"
    file, _, anchor = target.partition("#")
    leads_to = (document.parent / file).resolve() if file else document
    shown = os.path.relpath(leads_to, ROOT)
    if not leads_to.exists():
        return f"there is no {shown}"
    if anchor and leads_to.suffix != ".md":
        return f"{shown} is no Markdown document, whose headings an anchor could name"
    if anchor and anchor not in anchors(leads_to):
        return f"{shown} has no heading whose anchor is #{anchor}"
    return None


failed = checked = 0
for document in documents():
    for target in links(document):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue
        checked += 1
        problem = broken(document, target)
        if problem:
            print(f"{document.relative_to(ROOT)}: ({target}) leads nowhere: {problem}")
            failed += 1
if failed:
    sys.exit(f"{failed} of the {checked} relative links of the documents lead nowhere")
print(f"each of the {checked} relative links of the {len(documents())} documents leads somewhere")
