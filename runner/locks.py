"""A lock on a file, held while a cache entry is written, so that two checks
at once never build or configure the same thing together."""
import contextlib
import os
from pathlib import Path

try:
    import fcntl
except ImportError:  # Windows, which locks a byte of the file instead
    fcntl = None
    import msvcrt


def _open(path: Path):
    """A lock's file, which only its owner may open: it lies in the cache,
    which a spare user passes through."""
    file = open(path, "a+", opener=lambda name, flags: os.open(name, flags, 0o600))
    if hasattr(os, "fchmod"):
        try:
            os.fchmod(file.fileno(), 0o600)
        except PermissionError:  # another user's, as a results folder's may be
            pass
    return file


def _at(file, path: Path) -> bool:
    """Whether the file is still the one at path."""
    try:
        return os.path.samestat(os.fstat(file.fileno()), os.stat(path))
    except FileNotFoundError:
        return False


@contextlib.contextmanager
def locked(path: Path):
    """Holds the lock on path. A pruning removes a lock file with what it
    guards, while holding it: a lock got on a file that is no longer at path
    is let go, and the one at path is taken instead."""
    path.parent.mkdir(parents=True, exist_ok=True)
    while True:
        file = _open(path)
        if not fcntl:
            break
        fcntl.flock(file, fcntl.LOCK_EX)
        if _at(file, path):
            break
        file.close()
    with file:
        if not fcntl:
            while True:
                try:
                    file.seek(0)
                    msvcrt.locking(file.fileno(), msvcrt.LK_LOCK, 1)
                    break
                except OSError:  # LK_LOCK gives up after ten seconds
                    continue
        try:
            yield
        finally:
            if fcntl:
                fcntl.flock(file, fcntl.LOCK_UN)
            else:
                file.seek(0)
                msvcrt.locking(file.fileno(), msvcrt.LK_UNLCK, 1)


@contextlib.contextmanager
def only_one(path: Path):
    """Yields whether this process got the lock on path, without waiting for
    it: False while another holds it. As with locked, a lock got on a file
    that a pruning has just removed from path is let go, and the one at
    path is tried instead."""
    path.parent.mkdir(parents=True, exist_ok=True)
    while True:
        file = _open(path)
        try:
            if fcntl:
                fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                file.seek(0)
                msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        except OSError:
            file.close()
            yield False
            return
        if not fcntl or _at(file, path):
            break
        file.close()
    with file:
        yield True
