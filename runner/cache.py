"""The build cache, build/cache/: bounded and private. Its builds together
take at most cache_mib of limits.json: after each new build, the builds
used longest ago are dropped, but for one that a check is building or
copying now, which holds its lock. No run reads a build in the cache: each
check copies the programs that it runs into a folder of its own, under
running/, which goes when the check ends, or is interrupted (or, if it was
killed, when the next check starts). A check run by root gives each copy a
spare group of its own, and runs a program as a spare user in that group: a
run reads its own program, and no other build, copy or student's file."""
import atexit
import contextlib
import os
import secrets
import shutil
import threading
import time
from pathlib import Path
from typing import Dict, Optional

from . import private
from .locks import locked, only_one
from .project import LIMITS

# The folder of each check that is running, and the lock it holds while it runs.
RUNNING = "running"
# A copy's folder and its program may be read and run by its group only.
COPY = 0o750

_own: Optional[Path] = None  # this check's folder under running/
_holding = contextlib.ExitStack()  # its lock, held until the check ends
_copies: Dict[tuple, Path] = {}  # by the key of the build and the build's file
_own_lock = threading.Lock()
_dropped = False  # the check is ending: its folder is gone


def builds_of(preset_folder: Path) -> Path:
    """The folder of a preset's builds; a compile run by a spare user must
    pass through it to its own."""
    return private.folder(preset_folder / "builds", passable=True)


def _own_folder(cache: Path) -> Path:
    global _own
    if _own is None:
        running = private.folder(cache / RUNNING, passable=True)
        with locked(running / ".lock"):
            _drop_stale(running)
            name = f"{os.getpid()}-{secrets.token_hex(8)}"
            _holding.enter_context(only_one(running / f"{name}.lock"))
            _own = private.folder(running / name, passable=True)
            private.folder(_own / "starts", passable=True)
        atexit.register(drop_own)
    return _own


def _drop_stale(running: Path):
    """Drops the folders of checks that ended without dropping their own."""
    names = {entry.name[:-len(".lock")] if entry.name.endswith(".lock") else entry.name
             for entry in running.iterdir() if not entry.name.startswith(".")}
    for name in names:
        lock = running / f"{name}.lock"
        with only_one(lock) as ended:
            if ended:
                shutil.rmtree(running / name, ignore_errors=True)
                lock.unlink(missing_ok=True)


def drop_ended(cache: Path):
    """Drops the folders of checks that have ended without dropping their
    own, as the processes of a class that are killed when it is interrupted,
    for a check that is ending: unless another check keeps them from it
    for more than a moment, as when this one was making its own."""
    running = cache / RUNNING
    deadline = time.monotonic() + 2
    try:
        while running.is_dir():
            with only_one(running / ".lock") as mine:
                if mine:
                    _drop_stale(running)
                    return
            if time.monotonic() > deadline:
                return
            time.sleep(0.05)
    except OSError:  # what is left, the next check drops
        pass


def drop_own():
    """Drops this check's folder under running/, for a check that ends, or
    is interrupted once its runs have ended: from then on no program is
    copied, so that no compile still going makes the folder anew."""
    global _dropped
    # An interrupt runs this in the main thread, which may hold the lock
    # itself: past two seconds the folder is dropped without it.
    held = _own_lock.acquire(timeout=2)
    try:
        _dropped = True
        if _own is not None:
            shutil.rmtree(_own, ignore_errors=True)
            try:
                _own.with_name(_own.name + ".lock").unlink(missing_ok=True)
            except OSError:  # the next check drops it
                pass
            _holding.close()
    finally:
        if held:
            _own_lock.release()


def copy_for_runs(program_file: Path, key: str, cache: Path, sandbox) -> Path:
    """The copy of a build's program that this check runs, made once for each
    build: in a folder of its own, readable to the group of its runs only,
    or to this check's user alone. A build made again under the same key,
    as when a header it read has changed, is copied again."""
    info = program_file.stat()
    made = (key, info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)
    with _own_lock:
        if _dropped:
            raise RuntimeError("the check is ending: no program is copied to run")
        if made in _copies:
            return _copies[made]
        own = _own_folder(cache)
        sandbox.own = own
        folder = own / secrets.token_hex(8)
        folder.mkdir(private.FOLDER)
        copy = folder / program_file.name
        shutil.copyfile(program_file, copy)
        if sandbox.users:
            group = sandbox.users.group()
            for path in (folder, copy):
                os.chown(path, -1, group)
                os.chmod(path, COPY)
        else:
            os.chmod(copy, private.FOLDER)
        _copies[made] = copy
        return copy


def drop_copies():
    """Drops this check's copies of its programs and the folders that its
    unconfined runs started in, for a check that goes on once its runs have
    ended, as a watch does from one save to the next: the next runs have
    copies made anew."""
    with _own_lock:
        for copy in _copies.values():
            shutil.rmtree(copy.parent, ignore_errors=True)
        _copies.clear()
        if _own is not None:
            for start in (_own / "starts").iterdir():
                shutil.rmtree(start, ignore_errors=True)


def give_back(folder: Path, spare: bool):
    """Makes every file in folder private, and this check's own again where
    a compile's spare user wrote it."""
    for place, folders, files in os.walk(folder):
        for name in [place] + [os.path.join(place, each) for each in folders + files]:
            if spare:
                os.chown(name, os.getuid(), os.getgid(), follow_symlinks=False)
            if not os.path.islink(name):
                os.chmod(name, private.FOLDER if os.path.isdir(name) else private.FILE)


def _size(entry: Path) -> int:
    total = 0
    for place, _, files in os.walk(entry):
        for name in files:
            try:
                total += os.lstat(os.path.join(place, name)).st_size
            except OSError:
                pass
    return total


def _last_used(entry: Path) -> float:
    try:
        return (entry / "built.json").stat().st_mtime
    except OSError:
        return entry.stat().st_mtime


def open_to_others(entry: Path) -> bool:
    """Whether an older check left the build readable to every user."""
    try:
        return bool((entry / "work").stat().st_mode & 0o044)
    except OSError:
        return False


def prune(cache: Path):
    """Drops builds, those used longest ago first, until all of them take at
    most cache_mib; and every build that an older check left open to others.
    A build whose lock a check holds, as it builds or copies it, is kept."""
    limit = LIMITS["cache_mib"] * 1024 * 1024
    with locked(cache / "prune.lock"):
        entries = []
        for builds in sorted(cache.glob("*/builds")):
            for entry in builds.iterdir():
                if entry.is_dir() and not entry.is_symlink():
                    entries.append((_last_used(entry), _size(entry), entry))
        total = sum(size for _, size, _ in entries)
        for _, size, entry in sorted(entries):
            if total <= limit and not open_to_others(entry):
                continue
            lock = entry.with_name(entry.name + ".lock")
            with only_one(lock) as free:
                if free:
                    shutil.rmtree(entry, ignore_errors=True)
                    lock.unlink(missing_ok=True)
                    total -= size
