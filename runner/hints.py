"""A hint of one line for the commonest errors of a beginner, looked up in
hints.json from what the compiler said and from the program's own files.
A hint is added only where its rule surely holds: say little, and only what
is true."""
import json
import re
from typing import Dict, List, Optional

from .project import RUNNER

TABLE = json.loads((RUNNER / "hints.json").read_text(encoding="utf-8"))
# How a hint is told apart from the compiler's words in a program's messages:
# neither compiler starts a line so.
MARK = "hint: "


def _without_comments(source: str) -> str:
    """The source with its comments, strings and character literals blanked,
    keeping every line end, so that a brace in them counts for nothing."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda found: re.sub(r"[^\n]", " ", found.group(0)), source)


def class_without_semicolon(source: str) -> Optional[Dict[str, str]]:
    """The first class or struct definition whose closing brace is followed
    by neither a ; nor a declarator (as in `} m1;`): its name and the line
    of its closing brace."""
    text = _without_comments(source)
    for found in re.finditer(r"\b(?:class|struct)\s+(\w+)[^;{}()]*\{", text):
        depth, at = 1, found.end()
        while at < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            at += 1
        if depth:
            return None
        after = text[at:].lstrip()
        if after.startswith(";") or re.match(r"\w+\s*[;,=\[{(]", after):
            continue
        return {"class": found.group(1), "line": str(text.count("\n", 0, at) + 1)}
    return None


def _source_holds(kind: str, sources: List[str]) -> Optional[Dict[str, str]]:
    if kind == "class without ;":
        for source in sources:
            found = class_without_semicolon(source)
            if found:
                return found
        return None
    if kind == "system pause or cls":
        # In the source itself, for the string; but only where the word
        # system is left by _without_comments, outside comments and strings.
        pattern = re.compile(r'\bsystem\s*\(\s*"\s*(pause|cls)\b[^"\n]*"\s*\)', re.I)
        for source in sources:
            blanked = _without_comments(source)
            for found in pattern.finditer(source):
                if blanked.startswith("system", found.start()):
                    return {"command": found.group(1).lower()}
        return None
    if kind == "bits/stdc++.h":
        pattern = re.compile(r"^\s*#\s*include\s*<bits/stdc\+\+\.h>", re.M)
        return {} if any(pattern.search(source) for source in sources) else None
    raise ValueError(f"hints.json: no such source condition: {kind}")


def _declared_static(member: str, sources: List[str]) -> Optional[str]:
    """The type of a static data member that the sources declare, "TYPE"
    where it is not a plain one, or None where none is declared so."""
    texts = [_without_comments(source) for source in sources]
    plain = re.compile(r"\bstatic\s+((?:const\s+)?[\w:<>]+)\s+" + re.escape(member) + r"\s*;")
    for text in texts:
        found = plain.search(text)
        if found:
            return found.group(1)
    anyhow = re.compile(r"\bstatic\b[^;(){}]*\b" + re.escape(member) + r"\b")
    return "TYPE" if any(anyhow.search(text) for text in texts) else None


def _includes(header: str, sources: List[str]) -> bool:
    pattern = re.compile(r"^\s*#\s*include\s*" + re.escape(header), re.M)
    return any(pattern.search(source) for source in sources)


def _fill(text: str, caught, values: Dict[str, str]) -> str:
    for number, value in enumerate(caught, 1):
        text = text.replace(f"{{{number}}}", value or "")
    for key, value in values.items():
        text = text.replace(f"{{{key}}}", value)
    return text


def lookup(messages: str, sources: List[str]) -> List[str]:
    """The hints, a line each, for what the compiler said of a program whose
    files hold sources: at most one for each rule, in the table's order."""
    hints = []
    for rule in TABLE["rules"]:
        values: Dict[str, str] = {}
        if "source" in rule:
            found = _source_holds(rule["source"], sources)
            if found is None:
                continue
            values.update(found)
        caught = ()
        if "messages" in rule:
            match = next((found for pattern in rule["messages"]
                          for found in [re.search(pattern, messages)] if found), None)
            if match is None:
                continue
            caught = match.groups()
        if "declared" in rule:
            declared = _declared_static(caught[-1], sources)
            if declared is None:
                continue
            values["type"] = declared
        if "header" in rule:
            header = TABLE["headers"].get(_fill(rule["header"], caught, {}))
            if header is None or _includes(header, sources):
                continue
            values["header"] = header
        hint = _fill(rule["hint"], caught, values)
        if values.get("type") == "TYPE":
            hint += ", with the member's own type"
        hints.append(hint)
    return hints


def add(messages: str, files: Dict[str, bytes]) -> str:
    """The compiler's messages with the hints for them after, a line each."""
    sources = [content.decode("utf-8", errors="replace") for content in files.values()]
    hints = lookup(messages, sources)
    if not hints:
        return messages
    return "\n".join(([messages] if messages else []) + [MARK + hint for hint in hints])


def split(messages: str):
    """A program's messages as (what the compiler said, the hints)."""
    said, hints = [], []
    for line in messages.split("\n"):
        if line.startswith(MARK):
            hints.append(line[len(MARK):])
        else:
            said.append(line)
    return "\n".join(said).strip("\n"), hints
