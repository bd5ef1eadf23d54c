"""Names and texts handed in, made safe to show: on a terminal, in CSV, in
XML and in HTML. A name is data; it is never pasted into code."""
import html
import sys
import unicodedata
from typing import List, Optional, Tuple


def unsafe(letter: str) -> bool:
    """Whether a letter must be written out as an escape wherever it is
    shown: a control or format character, a line or paragraph separator, a
    surrogate, or a noncharacter such as U+FFFE and U+FFFF, which neither
    XML nor a spreadsheet can hold."""
    code = ord(letter)
    return (unicodedata.category(letter) in ("Cc", "Cf", "Cs", "Zl", "Zp")
            or 0xFDD0 <= code <= 0xFDEF or code & 0xFFFE == 0xFFFE)


def _escape(letter: str) -> str:
    """An unsafe letter, or a byte that was not UTF-8, as an escape; any
    other letter as it is."""
    code = ord(letter)
    if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8, kept by os.fsdecode
        return f"\\x{code - 0xDC00:02x}"
    if unsafe(letter):
        if code < 0x100:
            return f"\\x{code:02x}"
        return f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"
    return letter


def visible(text: str) -> str:
    """A name with every control character, and every byte that was not
    UTF-8, written out as an escape, so that nothing handed in can move the
    cursor, set a title or write to the clipboard of the terminal it is shown
    on. A backslash is doubled, so that no name looks like another's escape."""
    return "".join("\\\\" if letter == "\\" else _escape(letter) for letter in text)


def printable(text: str) -> str:
    """A report for a terminal, which holds what a program wrote: every
    control character but the line end and the tab written out as an escape."""
    return "".join(letter if letter in "\n\t" else _escape(letter) for letter in text)


def columns(text: str) -> int:
    """How many columns of a terminal the text takes: a wide letter, such as
    most Chinese ones, takes two, and a combining mark none."""
    width = 0
    for letter in text:
        if unicodedata.combining(letter):
            continue
        width += 2 if unicodedata.east_asian_width(letter) in ("W", "F") else 1
    return width


def fit(text: str, width: int) -> str:
    """The text cut to at most width columns, with "…" where it was cut, and
    padded with blanks to exactly width columns."""
    if columns(text) > width:
        kept = ""
        for letter in text:
            if columns(kept + letter) > width - 1:
                break
            kept += letter
        text = kept + "…"
    return text + " " * (width - columns(text))


def _looks(text: str) -> str:
    """What a name looks like to a reader: its blanks collapsed and trimmed
    (the page shows them as they are, but who counts them?), and its
    letters composed, so that an é typed as e and an accent is é."""
    return " ".join(unicodedata.normalize("NFC", text).split())


# ICU, through PyICU, where this Python has it: its spoof checker and the
# root locale's collator, made once. _UNSET until first asked for.
_UNSET = object()
_icu = _UNSET


def icu():
    """(ICU's spoof checker, its root collator, its error), or None where
    this Python has no PyICU, or one that cannot make them: the check then
    goes on with the rules of its own."""
    global _icu
    if _icu is _UNSET:
        try:
            import icu as library
            _icu = (library.SpoofChecker(),
                    library.Collator.createInstance(library.Locale.getRoot()),
                    library.ICUError)
        except Exception:  # not there, or too old: never a reason to fail a check
            _icu = None
    return _icu


def icu_note() -> str:
    """What the start of a class says when ICU cannot tell names apart."""
    if icu():
        return ""
    return (f"names that look alike are found only by their blanks and accents, and names are "
            f"sorted by their letters, since this Python ({visible(sys.executable)}) has no "
            "ICU: install the Debian package python3-icu and run the class with "
            "/usr/bin/python3, or run pip install PyICU for this Python")


def _alike(text: str) -> str:
    """What two names that look alike share: with ICU, the confusable
    skeleton of Unicode's UTS #39 (so that a Cyrillic А is a Latin A, and
    rn is m), else what the name looks like (_looks)."""
    looks = _looks(text)
    tools = icu()
    if tools is None:
        return looks
    checker, _, error = tools
    try:
        return " ".join(checker.getSkeleton(0, looks).split())
    except error:
        return looks


def _letters(text: str) -> str:
    """A name's letters, compatibility decomposed and casefolded, without
    their accents: Élodie is elodie."""
    return "".join(letter for letter in unicodedata.normalize("NFKD", text.casefold())
                   if not unicodedata.combining(letter))


def sort_key(name: str) -> Tuple[bytes, bytes]:
    """Where a name stands in a class. With ICU, by the root locale's
    collation, in which Élodie stands among the E's; without it, by the
    name's letters (_letters), which puts Élodie there too, but a letter
    that does not decompose, such as ø, after z, and punctuation in the
    order of its code points, where ICU puts each elsewhere. Names that
    either rule puts level are then in the order of their bytes, so that
    the order is one and the same on every run of the same Python."""
    exact = name.encode("utf-8", "surrogatepass")
    tools = icu()
    if tools is not None:
        _, collator, error = tools
        try:
            return collator.getSortKey(name), exact
        except error:
            pass
    return _letters(name).encode("utf-8", "surrogatepass"), exact


def told_apart(names: List[str], width: Optional[int] = None) -> List[str]:
    """The names of a class as its rows show them, each cut to width columns
    where given. Where two look alike (_alike), and where one looks empty,
    each such one ends with its place in the class (" #3"), until no two
    rows look like one student. The files that are data keep the names
    exact, with the place beside them."""
    marked = {number for number, name in enumerate(names) if not _alike(name)}
    while True:
        rows = [_row(name, width, number + 1 if number in marked else 0)
                for number, name in enumerate(names)]
        seen: dict = {}
        for number, row in enumerate(rows):
            seen.setdefault(_alike(row), []).append(number)
        more = {number for alike in seen.values() if len(alike) > 1
                for number in alike if number not in marked}
        if not more:  # a row that ends with its own place looks like no other
            return rows
        marked |= more


def _row(name: str, width: Optional[int], place: int) -> str:
    mark = f" #{place}" if place else ""
    return (fit(name, width - len(mark)) if width else name) + mark


def csv_field(text: str) -> str:
    """A CSV field that a spreadsheet never takes for a formula: one that
    begins with =, +, - or @ (or a tab or CR, which some strip first) is
    written with a quote mark before it. So is one that begins with a quote
    mark already, so that a reader who takes one off every field that begins
    with one gets every text exact."""
    if text[:1] in ("=", "+", "-", "@", "\t", "\r", "'"):
        text = "'" + text
    return text


def markup(text: str) -> str:
    """Text for HTML or XML, with the characters that XML 1.0 cannot hold
    written out visibly."""
    return html.escape(visible(text), quote=True)
