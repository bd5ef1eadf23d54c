"""A hint of one line for the commonest errors of a beginner, looked up in
hints.json from what the compiler said and from the program's own files,
and a note of one line on a failed case, looked up the same way from what
the program printed. A hint is added only where its rule surely holds: say
little, and only what is true.

What is handed in may be anything: each file and the compiler's messages
are read only up to hint_read_kib of limits.json, and every scan here is
linear in what it reads. A rule that needs to know that something is
absent says nothing where a file was cut."""
import json
import re
from dataclasses import dataclass, field
from functools import lru_cache
from typing import Dict, List, Optional, Sequence, Set, Tuple, Union

from .project import LIMITS, RUNNER

TABLE = json.loads((RUNNER / "hints.json").read_text(encoding="utf-8"))
READ_BYTES = LIMITS["hint_read_kib"] * 1024
# How a hint is told apart from the compiler's words in a program's messages:
# neither compiler starts a line so.
MARK = "hint: "

# One lexeme of C++ at a time, each alternative taking all that it can and
# never failing after a long scan, so that a file is lexed in one pass: a
# comment or a literal left open runs to the end of the file (or of its
# line), as the compiler reads it, and is not scanned again from each of its
# characters.
_PREFIX = r"(?:u8|[uUL])?"
LEXEME = re.compile(
    r"(?P<space>\s+)"
    r"|(?P<comment>//(?:[^\n]|(?<=\\)\n)*"  # a \ at a line's end continues it
    r"|/\*.*?(?:\*/|\Z))"
    rf"|(?P<literal>{_PREFIX}R\"(?P<delimiter>[^()\\\s\"]{{0,16}})\(.*?(?:\)(?P=delimiter)\"|\Z)"
    rf"|{_PREFIX}\"(?:[^\"\\\n]|\\.)*\"?"
    rf"|{_PREFIX}'(?:[^'\\\n]|\\.)*'?)"
    r"|(?P<word>[A-Za-z_]\w*)"
    r"|(?P<number>\.?\d(?:[eEpP][+-]|'\w|[\w.])*)"  # 1'000 holds no character literal
    r"|(?P<mark>::|.)", re.S)
# Words after which a name is used, not declared: `return getch();`.
USING_WORDS = {"return", "else", "do", "case", "throw", "new", "delete", "sizeof", "co_return",
               "co_yield", "co_await", "not", "and", "or"}


def _is_word(value: str) -> bool:
    return value[:1].isalpha() or value[:1] == "_"


@dataclass
class ClassBody:
    key: str  # class or struct
    name: str
    close: Optional[int] = None  # the token of its closing brace, if it has one
    labels: Set[str] = field(default_factory=set)  # public, protected, private


class Code:
    """One file as the scans see it: its text with its comments and literals
    blanked, every line end kept, and its tokens, each (text, offset): a
    literal is one, a comment none."""

    def __init__(self, text: str, whole: bool = True):
        self.whole = whole  # False where the file was cut
        pieces, tokens = [], []
        for found in LEXEME.finditer(text):
            piece = found.group(0)
            if found.group("space") is None and found.group("comment") is None:
                tokens.append((piece, found.start()))
            if found.group("comment") is not None or found.group("literal") is not None:
                piece = "\n".join(" " * len(line) for line in piece.split("\n"))
            pieces.append(piece)
        self.text = "".join(pieces)
        # A file saved as UTF-16 has a NUL byte beside each ASCII letter: the
        # even or the odd ones of its first characters are mostly NUL, where a
        # stray NUL in a file of UTF-8 is one alone.
        start = text[:256]
        self.utf16 = len(start) >= 4 and any(
            start[parity::2].count("\x00") * 2 > len(start[parity::2]) for parity in (0, 1))
        self.tokens = tokens
        self.bodies = self._bodies()

    def _bodies(self) -> List[ClassBody]:
        """Every class and struct definition, in the order of their heads, in
        one pass with a stack of the open braces."""
        tokens = self.tokens
        bodies: List[ClassBody] = []
        stack: List[Optional[ClassBody]] = []
        head: Optional[Tuple[str, str, int]] = None  # key, name, token of the name
        for index, (value, _) in enumerate(tokens):
            following = tokens[index + 1][0] if index + 1 < len(tokens) else ""
            if value in ("class", "struct"):
                before = tokens[index - 1][0] if index else ""
                # The last head before a brace wins: template <class T> struct box {.
                head = (value, following, index + 1) if before != "enum" and _is_word(following) \
                    else None
            elif head and index == head[2] + 1:
                if value == "::" and _is_word(following):
                    head = (head[0], following, index + 1)
                elif _is_word(value) and value != "final" or value in (">", ","):
                    # struct point origin {1, 2}, or template <class T> T x{}: no definition.
                    head = None
            if value == "{":
                body = ClassBody(head[0], head[1]) if head else None
                if body:
                    bodies.append(body)
                stack.append(body)
                head = None
            elif value == "}":
                body = stack.pop() if stack else None
                if body:
                    body.close = index
                head = None
            elif value in (";", "(", ")", "="):
                head = None
            elif value in ("public", "protected", "private") and following == ":" and stack \
                    and stack[-1]:
                stack[-1].labels.add(value)
        return bodies

    def class_without_semicolon(self) -> Optional[Dict[str, str]]:
        """The first class or struct definition whose closing brace is
        followed by neither a ; nor a declarator (as in `} m1;`): its name
        and the line of its closing brace. None where the first that is not
        surely closed so is not closed at all, or runs to where the file was
        cut."""
        tokens = self.tokens
        for body in self.bodies:
            if body.close is None:
                return None
            after = [value for value, _ in tokens[body.close + 1:body.close + 3]]
            if after[:1] == [";"]:
                continue
            if len(after) < 2 and not self.whole:
                return None
            if len(after) == 2 and _is_word(after[0]) and after[1] in (";", ",", "=", "[", "{", "("):
                continue
            line = self.text.count("\n", 0, tokens[body.close][1]) + 1
            return {"class": body.name, "line": str(line)}
        return None


class Sources:
    """A program's files, each cut to READ_BYTES, and what the rules ask of
    them: each found in one pass over the files, once, and kept, however many
    places in the messages ask."""

    def __init__(self, texts: Sequence[str], whole: Sequence[bool] = ()):
        whole = list(whole) or [True] * len(texts)
        self.codes = [Code(text, each) for text, each in zip(texts, whole)]
        self.whole = all(whole)
        self._kept: Dict[tuple, object] = {}

    @classmethod
    def of_files(cls, files: Dict[str, bytes]) -> "Sources":
        return cls([content[:READ_BYTES].decode("utf-8", errors="replace")
                    for content in files.values()],
                   [len(content) <= READ_BYTES for content in files.values()])

    def _once(self, key: tuple, find):
        if key not in self._kept:
            self._kept[key] = find()
        return self._kept[key]

    def matches(self, pattern: str) -> bool:
        """Whether the pattern matches the code of a file, its comments and
        literals blanked."""
        return self._once(("matches", pattern), lambda: any(
            _compiled(pattern).search(code.text) for code in self.codes))

    def includes(self, header: str) -> bool:
        return self.matches(r"(?m)^[ \t]*#[ \t]*include[ \t]*" + re.escape(header))

    def class_without_semicolon(self) -> Optional[Dict[str, str]]:
        return self._once(("class without ;",), lambda: next(
            (found for code in self.codes for found in [code.class_without_semicolon()] if found),
            None))

    def static_type(self, member: str) -> Optional[str]:
        """The type of a static data member that the sources declare, "TYPE"
        where it is not a plain one, or None where none is declared so."""
        plain, named = self._once(("statics",), self._statics)
        return plain.get(member) or ("TYPE" if member in named else None)

    def _statics(self):
        plain: Dict[str, str] = {}
        named: Set[str] = set()
        for code in self.codes:
            # From each static to the end of its declaration, in one pass.
            for found in re.finditer(r"\bstatic\b[^;(){}]*[;(){}]?", code.text):
                named.update(re.findall(r"\w+", found.group(0))[1:])
                simple = re.fullmatch(r"static\s+((?:const\s+)?[\w:<>]+)\s+(\w+)\s*;",
                                      found.group(0))
                if simple:
                    plain.setdefault(simple.group(2), simple.group(1))
        return plain, named

    def declares(self, name: str) -> bool:
        """Whether the sources may declare name themselves: it follows a word
        (a type, as in `int getch()`) or a * & :: or >."""
        return name in self._once(("declared",), self._declared)

    def _declared(self) -> Set[str]:
        declared = set()
        for code in self.codes:
            tokens = code.tokens
            for index in range(1, len(tokens)):
                before = tokens[index - 1][0]
                if _is_word(tokens[index][0]) and (
                        before in ("*", "&", "::", ">")
                        or _is_word(before) and before not in USING_WORDS):
                    declared.add(tokens[index][0])
        return declared

    def system_command(self) -> Optional[str]:
        """The command, pause or cls, of the first call of system that is
        given one as its literal, as in `system("pause")`."""
        return self._once(("system",), self._system_command)

    def _system_command(self) -> Optional[str]:
        command = re.compile(r'"\s*(pause|cls)\b[^"\n]*"', re.I)
        for code in self.codes:
            tokens = code.tokens
            for index in range(len(tokens) - 3):
                if tokens[index][0] == "system" and tokens[index + 1][0] == "(" \
                        and tokens[index + 3][0] == ")":
                    found = command.fullmatch(tokens[index + 2][0])
                    if found:
                        return found.group(1).lower()
        return None

    def unbounded_read(self) -> Optional[str]:
        """A char array that a >> reads with no std::setw before it, or None."""
        return self._once(("unbounded read",), self._unbounded_read)

    def _unbounded_read(self) -> Optional[str]:
        for code in self.codes:
            arrays = set(re.findall(r"\bchar\s+(\w+)\s*\[", code.text))
            for found in re.finditer(r">>\s*(\w+)\b", code.text):
                before = code.text[max(0, found.start() - 80):found.start()]
                if found.group(1) in arrays and not re.search(r"setw\s*\([^()]*\)\s*$", before):
                    return found.group(1)
        return None

    def class_with_no_public(self, name: str) -> bool:
        """Whether every definition of the class name in the sources, one at
        least, is a class closed with no public: or protected: in it."""
        bodies = self._once(("bodies",), self._bodies_by_name).get(name, [])
        return bool(bodies) and self.whole and all(
            body.key == "class" and body.close is not None
            and not body.labels & {"public", "protected"} for body in bodies)

    def _bodies_by_name(self) -> Dict[str, List[ClassBody]]:
        named: Dict[str, List[ClassBody]] = {}
        for code in self.codes:
            for body in code.bodies:
                named.setdefault(body.name, []).append(body)
        return named


def _class_named(found: "re.Match") -> str:
    """The class that a compiler's message names: Clang names it ("average",
    "outer::inner", "box<int>"), GCC names the member ("void
    average::input(int)", "int average::a")."""
    named = found.groupdict()
    if named.get("member_of"):
        text, _, member = named["member_of"].split("(")[0].rpartition("::")
        if not re.fullmatch(r"~?\w+", member):
            return ""
    else:
        text = named.get("class") or ""
    # Drop the arguments of a template, its own brackets nested, from the end.
    if text.endswith(">"):
        depth, at = 0, len(text)
        while at:
            at -= 1
            depth += {">": 1, "<": -1}.get(text[at], 0)
            if not depth:
                break
        text = text[:at]
    found_name = re.search(r"(?:^|[^\w])(\w+)$", text)
    return found_name.group(1) if found_name else ""


def _source_holds(kind: str, sources: Sources, caught, values) -> Optional[Dict[str, str]]:
    if kind == "class without ;":
        return sources.class_without_semicolon()
    if kind == "system pause or cls":
        command = sources.system_command()
        return {"command": command} if command else None
    if kind == "bits/stdc++.h":
        return {} if sources.includes("<bits/stdc++.h>") else None
    if kind == "using namespace std":
        return {} if sources.matches(r"\busing\s+namespace\s+std\s*;") else None
    if kind == "class with no public:":
        return {} if sources.class_with_no_public(values["class"]) else None
    if kind == "saved as UTF-16":
        return {} if any(code.utf16 for code in sources.codes) else None
    if kind == "a comma after >>":
        return {} if sources.matches(r"\bcin[ \t]*>>[ \t]*[\w.\[\]]+[ \t]*,") else None
    if kind == "not declared in the sources":
        name = next((value for value in caught if value), "")
        return {} if not name or sources.whole and not sources.declares(name) else None
    raise ValueError(f"hints.json: no such source condition: {kind}")


def _fill(text: str, caught, values: Dict[str, str]) -> str:
    for number, value in enumerate(caught, 1):
        text = text.replace(f"{{{number}}}", value or "")
    for key, value in values.items():
        text = text.replace(f"{{{key}}}", value)
    return text


@lru_cache(maxsize=None)
def _compiled(pattern: str) -> "re.Pattern":
    return re.compile(pattern)


def _hint(rule, found: Optional["re.Match"], said: str, sources: Sources,
          kept: Dict[tuple, Set[str]]) -> Optional[str]:
    """The rule's hint for one place in the messages where it matched, or
    None where a condition does not hold there."""
    caught = found.groups() if found else ()
    values: Dict[str, str] = {}
    if "also" in rule:
        # In the notes of this error, up to the next one: each stretch is read
        # once, from the first match in it, however many matches it holds.
        end = said.find("error:", found.end())
        end = end if end >= 0 else len(said)
        if (rule["also"], end) not in kept:
            kept[rule["also"], end] = set(_compiled(rule["also"]).findall(said, found.end(), end))
        if caught[0] not in kept[rule["also"], end]:
            return None
    if "declared" in rule:
        declared = sources.static_type(caught[-1])
        if declared is None:
            return None
        values["type"] = declared
    if "header" in rule:
        header = TABLE["headers"].get(_fill(rule["header"], caught, {}))
        if header is None or not sources.whole or sources.includes(header):
            return None
        values["header"] = header
    if "newer" in rule:
        newer = TABLE["newer"].get(_fill(rule["newer"], caught, {}))
        if newer is None:
            return None
        values["since"] = newer["since"]
        values["instead"] = f": {newer['instead']}" if "instead" in newer else ""
    if found is not None and ("class" in found.groupdict() or "member_of" in found.groupdict()):
        values["class"] = _class_named(found)
        if not values["class"]:
            return None
    if "source" in rule:
        held = _source_holds(rule["source"], sources, caught, values)
        if held is None:
            return None
        values.update(held)
    hint = _fill(rule["hint"], caught, values)
    if values.get("type") == "TYPE":
        hint += ", with the member's own type"
    return hint


def lookup(messages: str, sources: Union[Sources, Sequence[str]]) -> List[str]:
    """The hints, a line each, for what the compiler said of a program whose
    files hold sources: at most one for each rule, in the table's order,
    from the first place in the messages where all its conditions hold."""
    if not isinstance(sources, Sources):
        sources = Sources(list(sources))
    said = messages.encode("utf-8", errors="replace")[:READ_BYTES].decode("utf-8", errors="ignore")
    hints = []
    kept: Dict[tuple, Set[str]] = {}
    for rule in TABLE["rules"]:
        if "messages" in rule:
            places = (found for pattern in rule["messages"]
                      for found in _compiled(pattern).finditer(said))
        else:
            places = iter([None])
        hint = next((hint for found in places
                     for hint in [_hint(rule, found, said, sources, kept)] if hint), None)
        if hint:
            hints.append(hint)
    return hints


def add(messages: str, files: Dict[str, bytes]) -> str:
    """The compiler's messages with the hints for them after, a line each."""
    hints = lookup(messages, Sources.of_files(files))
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


def case_notes(expected: bytes, printed: bytes, files: Dict[str, bytes],
               line_end: bytes = b"\n") -> List[str]:
    """The notes of hints.json's case rules for a failed case: each looks at
    the first line where what the program printed differs from what was
    expected, and at the program's files."""
    want = expected[:READ_BYTES].decode("utf-8", errors="replace").split(line_end.decode())
    got = printed[:READ_BYTES].decode("utf-8", errors="replace").split(line_end.decode())
    number = next((index for index, (one, other) in enumerate(zip(want, got)) if one != other),
                  None)
    if number is None:
        return []
    notes = []
    sources: Optional[Sources] = None
    for rule in TABLE["cases"]:
        pattern = _compiled(rule["expected"])
        found = pattern.fullmatch(want[number])
        printed = _fill(rule["printed"], found.groups(), {}) if found else ""
        if not found or not (got[number] == printed or "more" in rule and got[number].startswith(
                printed) and _compiled(rule["more"]).fullmatch(got[number], len(printed))):
            continue
        # The lines before the first difference were printed as expected.
        if rule.get("after_one") and not any(pattern.fullmatch(line) for line in want[:number]):
            continue
        sources = sources or Sources.of_files(files)
        if all(sources.matches(pattern) for pattern in rule["source"]):
            notes.append(_fill(rule["note"], found.groups(), {"line": str(number + 1)}))
    return notes
