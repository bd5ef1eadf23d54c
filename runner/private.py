"""What a check keeps is a student's work: the files handed in, the builds,
what the programs wrote and the results. No other user of the machine may
read any of it. A check starts with a umask that makes each file it creates
0600 and each folder 0700; a folder that a run's spare user must pass
through on the way to its own program is 0711, which lets it pass but not
list, and a program's own folder is open to its run's group only."""
import os
from pathlib import Path
from typing import Optional

UMASK = 0o077
FILE = 0o600
FOLDER = 0o700
PASSABLE = 0o711


# The umask of whoever started the check, for the one file that it writes
# for them to read: an exercise platform's results.json.
_caller: Optional[int] = None


def start():
    """Makes everything this process creates from now on private: once, at
    the start of a check, before it writes anything."""
    global _caller
    _caller = os.umask(UMASK)


def caller_mode() -> Optional[int]:
    """The mode that the caller's own umask gives a new file, for a file
    that the check writes for its caller to read."""
    return None if _caller is None else 0o666 & ~_caller


def as_caller(path: Path):
    """Gives a folder that the check has just made for its caller the mode
    that the caller's own umask gives a new one; never through a link."""
    if _caller is None:
        return
    handle = os.open(path, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0)
                     | getattr(os, "O_NOFOLLOW", 0))
    try:
        if hasattr(os, "fchmod"):
            os.fchmod(handle, 0o777 & ~_caller)
    finally:
        os.close(handle)


def folder(path: Path, passable: bool = False) -> Path:
    """path, held private: 0700, or 0711 where passable, even where it exists,
    as one that an older check made open to all. A folder above it that is
    missing is made passable, as build/ is, which holds the cache too."""
    missing = []
    at = path
    while not at.is_dir():
        missing.append(at)
        at = at.parent
    for each in reversed(missing):
        try:
            each.mkdir(PASSABLE)
        except FileExistsError:  # another check made it meanwhile
            pass
        os.chmod(each, PASSABLE)  # the umask takes its bits away
    os.chmod(path, PASSABLE if passable else FOLDER)
    return path


def write_bytes(path: Path, data: bytes):
    """Writes a file that only its owner may read, whatever the umask, and
    whatever the mode of the file it replaces."""
    with open(_private(path), "wb") as file:
        file.write(data)


def write_text(path: Path, text: str, encoding: str = "utf-8", newline: Optional[str] = None):
    with open(_private(path), "w", encoding=encoding, newline=newline) as file:
        file.write(text)


def _private(path: Path) -> int:
    # Windows would write a file opened without O_BINARY with CR LF line ends.
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | getattr(os, "O_BINARY", 0)
    descriptor = os.open(path, flags, FILE)
    if hasattr(os, "fchmod"):  # not on Windows, where a file has no such mode
        os.fchmod(descriptor, FILE)
    return descriptor
