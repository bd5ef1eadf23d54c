"""Compiles a program handed in, from its copy (handed_in.py), within the
compile limits and, where runs are confined, seeing only the system's
folders and that copy. A build is kept in the cache under the hash of all
that went into it: every entry of the program's copy, each file by its
bytes and each folder, empty or not, by its name; the command, the
compiler, the compile's environment and its launcher, which says whether
it was confined, and so what it could see, and within which limits. It is
reused only while each other file that the compiler read (its dependency
file names them, the system's headers among them) and each program that
its driver runs, such as the linker, is as it was, and each folder that
the compiler searches for headers, and every folder below them, is as it
was too: a header added to one, which the compile looked for in vain,
makes it build afresh. A file or folder that changed as the compile ran,
or just before, leaves the build unused again, since one time of change
may not tell two changes a moment apart. What runs is not the build, but
the copy of it that cache.py makes for the check."""
import functools
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Tuple

from . import cache, handed_in, hints, private, runs
from .locks import locked
from .project import LIMITS
from .toolchain import Toolchain

SHOWN_BYTES = 8192
# The folder, beside the program's own, that the program file is built into:
# no program's name begins with a dot.
OUTPUT = ".program"


@dataclass
class Built:
    program: str
    compiled: bool
    messages: str  # what the compiler said, its first few KB
    file: Path  # the program, when it compiled
    stopped: str = ""  # the limit that stopped the compile, in words
    reused: bool = False  # found in the cache, not compiled afresh


def command_for(program: str, toolchain: Toolchain) -> List[str]:
    return ([toolchain.compiler] + toolchain.flags
            + ["-MD", "-MF", f"{OUTPUT}/depends.d", f"{program}/main.cpp",
               "-o", f"{OUTPUT}/{program}{toolchain.suffix}"])


def _stamp(path: Path) -> List[int]:
    info = path.stat()
    return [info.st_size, info.st_mtime_ns]


# Where the compile's own folder stands in its launcher until the key, which
# names that folder, is known: no path holds a NUL.
_PLACE = "\0the compile's folder"
# The search path of a confined compile, which run_bounded.sh sets.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
# How long before a compile a file or folder must have last changed for its
# time of change to tell any later change: the coarsest times of change of
# the usual file systems, FAT's, are 2 s apart.
SETTLED_NS = 2 * 10**9


def _key(program: str, given: handed_in.Program, command: List[str], toolchain: Toolchain,
         launcher: List[str]) -> str:
    """The hash of all that goes into a build: every entry of the copy, each
    file by its own hash, the command, the compiler, the environment and the
    launcher, but for the spare user it names, which differs from one
    compile to the next and sees what any other does."""
    compiler = Path(shutil.which(toolchain.compiler) or toolchain.compiler).resolve()
    # The launcher's script says what a confined compile sees; its options,
    # which of that.
    seen = [_launcher_script()] + launcher
    for at in range(len(seen) - 1):
        if seen[at] == "--user":
            seen[at + 1] = "a spare user"
    entries = sorted([[name, "file", digest] for name, digest in given.files.items()]
                     + [[name, "folder"] for name in given.folders])
    digest = hashlib.sha256()
    digest.update(json.dumps([program, command, str(compiler), _stamp(compiler),
                              toolchain.compiler_version, sorted(runs.environment().items()),
                              seen, entries]).encode())
    return digest.hexdigest()[:40]


@functools.lru_cache(maxsize=None)
def _launcher_script() -> str:
    return hashlib.sha256(Path(runs.RUN_BOUNDED[-1]).read_bytes()).hexdigest()


def _depends(depends_file: Path, work: Path) -> Optional[Dict[str, List[int]]]:
    """The files outside the copy that the compiler read, from its
    dependency file, with their size and time of change; None where one
    of them is no regular file."""
    try:
        text = depends_file.read_text(encoding="utf-8", errors="surrogateescape")
    except OSError:
        return None
    text = text.replace("\\\n", " ").partition(": ")[2]
    names, name, escaped = [], "", False
    for letter in text:
        if escaped:
            name, escaped = name + letter, False
        elif letter == "\\":
            escaped = True
        elif letter.isspace():
            if name:
                names.append(name)
            name = ""
        else:
            name += letter
    if name:
        names.append(name)
    found = {}
    for name in names:
        path = (work / name).resolve()
        if work not in path.parents:
            try:
                if not stat.S_ISREG(path.stat().st_mode):
                    return None
                found[str(path)] = _stamp(path)
            except OSError:
                # Such as /dev/stdout: a build that read what is not a file
                # is never used again.
                return None
    return found


def _unchanged(depends: Dict[str, List[int]]) -> bool:
    for name, stamp in depends.items():
        try:
            if _stamp(Path(name)) != stamp:
                return False
        except OSError:
            return False
    return True


_searched: Dict[tuple, Optional[List[str]]] = {}  # by compiler, flags and environment
# Each folder by its stamp, as _folder_stamp makes it.
Stamps = Dict[str, Optional[List[int]]]
_walked: Dict[Tuple[str, ...], Tuple[Stamps, str]] = {}  # by search folders: their stamps and digest
_searching = threading.Lock()


def search_folders(toolchain: Toolchain) -> Optional[List[str]]:
    """The folders in which the compiler looks for headers, given the check's
    flags and environment, as it lists them itself, those that it passes
    over as missing among them (one made later is searched then); None
    where it cannot say. Asked once for each compiler, flags and
    environment."""
    env = runs.environment()
    asked = (toolchain.compiler, tuple(toolchain.flags), tuple(sorted(env.items())))
    with _searching:
        if asked not in _searched:
            _searched[asked] = _ask_search_folders(toolchain, env)
        return _searched[asked]


def _ask_search_folders(toolchain: Toolchain, env: Dict[str, str]) -> Optional[List[str]]:
    try:
        done = subprocess.run([toolchain.compiler] + toolchain.flags
                              + ["-E", "-v", "-x", "c++", os.devnull, "-o", os.devnull],
                              stdin=subprocess.DEVNULL, capture_output=True, env=env,
                              timeout=LIMITS["compile_seconds"])
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    folders, listing = [], False
    for line in done.stderr.decode("utf-8", errors="surrogateescape").splitlines():
        passed_over = re.fullmatch(r'ignoring (?:nonexistent|duplicate) directory "(.*)"', line)
        if passed_over:
            folders.append(passed_over.group(1))
        elif line.startswith("#include ") and line.endswith("search starts here:"):
            listing = True
        elif line == "End of search list.":
            return [os.path.abspath(folder) for folder in folders]
        elif listing and line.startswith(" "):
            # Clang on macOS marks the folders of its frameworks so.
            folders.append(line[1:].removesuffix(" (framework directory)"))
    return None


# The programs that a compiler's driver runs, which may change without it.
DRIVEN = ("cc1plus", "as", "ld", "collect2")
_driven: Dict[tuple, List[str]] = {}  # by compiler and environment


def driven_programs(toolchain: Toolchain) -> List[str]:
    """The programs that the compiler's driver runs to compile and link, as
    it names them, each found on the search path of an unconfined compile
    and on a confined one's where it names no folder; those that it does not
    run are not found."""
    env = runs.environment()
    asked = (toolchain.compiler, tuple(sorted(env.items())))
    with _searching:
        if asked not in _driven:
            found = []
            for name in DRIVEN:
                try:
                    said = subprocess.run([toolchain.compiler, f"-print-prog-name={name}"],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          env=env, timeout=LIMITS["compile_seconds"])
                except (OSError, subprocess.SubprocessError):
                    continue
                named = said.stdout.decode("utf-8", errors="surrogateescape").strip()
                places = ([named] if os.path.isabs(named) else
                          [shutil.which(named, path=path) for path in (env["PATH"], SYSTEM_PATH)])
                found += [str(Path(place).resolve()) for place in places
                          if place and os.path.isfile(place)]
            _driven[asked] = sorted(set(found))
        return _driven[asked]


def _folder_stamp(path: str) -> Optional[List[int]]:
    """What shows a change in a folder: its identity and time of change, which
    an entry added, removed or renamed in it changes; None where it is not
    there. A link is followed, as the compiler follows it."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return [stat.S_IFMT(info.st_mode), info.st_dev, info.st_ino, info.st_mtime_ns]


def _walk(roots: Iterable[str]) -> Stamps:
    """Each of the folders roots and every folder below them, by its stamp; a
    link that leads nowhere, too, which a folder made later would make lead
    somewhere."""
    stamps: Stamps = {}
    walked = set()
    waiting = list(roots)
    while waiting:
        folder = waiting.pop()
        if folder in stamps:
            continue
        stamps[folder] = stamp = _folder_stamp(folder)
        if stamp is None or not stat.S_ISDIR(stamp[0]) or tuple(stamp[1:3]) in walked:
            continue
        walked.add(tuple(stamp[1:3]))
        try:
            with os.scandir(folder) as listing:
                for entry in listing:
                    try:
                        if entry.is_dir() or (entry.is_symlink()
                                              and not os.path.exists(entry.path)):
                            waiting.append(os.path.join(folder, entry.name))
                    except OSError:
                        continue
        except OSError:  # what the check cannot list, the compiler cannot either
            continue
    return stamps


def _searched_now(roots: List[str]) -> Tuple[Stamps, str]:
    """The stamps of the search folders and of every folder below them, as
    they are now, and their digest: walked once, and walked again only once
    a stamp has changed since, so that a warm check makes a stat call for
    each and no more."""
    with _searching:
        known = _walked.get(tuple(roots))
        if known is None or any(_folder_stamp(name) != stamp for name, stamp in known[0].items()):
            stamps = _walk(roots)
            known = _walked[tuple(roots)] = (stamps, _digest(stamps))
        return known


def _digest(stamps: Stamps) -> str:
    return hashlib.sha256(json.dumps(sorted(stamps.items())).encode()).hexdigest()


def _settled(times: Iterable[int], started: int) -> bool:
    """Whether every time of change lies far enough before the compile
    started to tell any change after it."""
    return all(changed < started - SETTLED_NS for changed in times)


def _reusable(kept: dict) -> bool:
    """Whether a build that compiled may be used again: what it read and
    the folders that it searched are as they were."""
    searched = kept.get("searched")
    return (kept["compiled"] and kept["depends"] is not None and searched is not None
            and _unchanged(kept["depends"])
            and _searched_now(searched["folders"])[1] == searched["digest"])


# How a compiler says that a file it wrote reached the compile's limit of
# the size of a file: the name of the signal SIGXFSZ, or of the error EFBIG.
FILE_LIMIT = re.compile(r"File size limit exceeded|: File too large$", re.M)
# How a compiler that was stopped so goes on: as if the fault were its own.
CRASH_REPORT = re.compile(r"internal compiler error|Please submit a full bug report|"
                          r"PLEASE submit a bug report|^Stack dump:", re.I | re.M)


def _stopped(outcome: runs.Outcome, messages: str, confined: bool) -> str:
    """The limit that stopped a compile, in words, or ""."""
    if outcome.timed_out or outcome.status == 128 + 24:  # SIGXCPU
        return f"the compile took more than {LIMITS['compile_seconds']} s"
    if any(text in messages for text in ("out of memory allocating", "virtual memory exhausted",
                                         "std::bad_alloc")):
        return f"the compile used more than {LIMITS['compile_memory_mib']} MiB of memory"
    if outcome.status == 128 + 25 or FILE_LIMIT.search(messages):  # SIGXFSZ
        return (f"the compile wrote a file of more than {LIMITS['compile_file_mib']} MiB (a very "
                "large array or object?)")
    # Confined, only its /tmp is held to a size.
    if confined and "No space left on device" in messages:
        return (f"the compile's temporary files took more than {LIMITS['compile_scratch_mib']} "
                "MiB (a very large array or object?)")
    return ""


def _before_crash_report(messages: str) -> str:
    """What a compiler said before it took a limit for a crash of its own."""
    found = CRASH_REPORT.search(messages)
    if not found:
        return messages
    return messages[:messages.rfind("\n", 0, found.start()) + 1].strip()


def build(program: str, given: handed_in.Program, toolchain: Toolchain,
          sandbox: runs.Sandbox) -> Built:
    command = command_for(program, toolchain)
    launcher = sandbox.compile_launcher(Path(_PLACE))
    key = _key(program, given, command, toolchain, launcher)
    entry = cache.builds_of(toolchain.folder) / key
    work = entry / "work"
    record = entry / "built.json"
    program_file = work / OUTPUT / f"{program}{toolchain.suffix}"
    cache_folder = toolchain.folder.parent
    with locked(entry.with_name(key + ".lock")):
        if record.exists():
            kept = json.loads(record.read_text(encoding="utf-8"))
            # A failed compile is tried again: it may have failed on what has changed since.
            if _reusable(kept) and program_file.exists() and not cache.open_to_others(entry):
                os.utime(record)  # the cache keeps the builds used last
                return Built(program, kept["compiled"], _hinted(kept["messages"], given),
                             cache.copy_for_runs(program_file, key, cache_folder, sandbox),
                             kept["stopped"], reused=True)
        shutil.rmtree(entry, ignore_errors=True)
        # A compile run by a spare user passes through the build's folder to its copy.
        private.folder(entry, passable=bool(sandbox.users))
        private.folder(work / OUTPUT)
        os.chmod(work, private.FOLDER)
        shutil.copytree(given.folder, work / program)
        # Stamped before the compile: a header added while it runs is seen
        # as a change by the next check.
        started = time.time_ns()
        roots = search_folders(toolchain)
        driven = driven_programs(toolchain)
        searched = _searched_now(roots) if roots is not None else None  # stamps, digest
        # Its messages go into its own folder, which is its user's while it runs:
        # a source that includes /dev/stdout reads that file, where through a
        # pipe the compiler would wait on its own output.
        outcome = runs.run([str(work) if part == _PLACE else part for part in launcher] + command,
                           b"", work / OUTPUT / "messages.txt",
                           work / OUTPUT / "messages.txt.stderr",
                           LIMITS["compile_seconds"] + 30, cwd=work, piped=False)
        cache.give_back(work, bool(sandbox.users))
        os.chmod(entry, private.FOLDER)
        said = (outcome.read("stdout", SHOWN_BYTES) + outcome.read("stderr", SHOWN_BYTES))
        messages = said.decode("utf-8", errors="replace").strip()
        stopped = _stopped(outcome, messages, bool(sandbox.confine))
        if stopped:
            messages = _before_crash_report(messages)
        compiled = outcome.status == 0 and program_file.exists() and not stopped
        depends = {}
        if compiled:
            depends = _depends(work / OUTPUT / "depends.d", work.resolve())
        if compiled and depends is not None:
            for name in driven:
                try:
                    depends[name] = _stamp(Path(name))
                except OSError:  # gone as it compiled
                    depends = None
                    break
        kept_searched = None
        if (searched is not None and depends is not None
                and _settled([stamp[1] for stamp in depends.values()]
                             + [stamp[3] for stamp in searched[0].values() if stamp], started)):
            kept_searched = {"folders": roots, "digest": searched[1]}
        private.write_text(record, json.dumps({"compiled": compiled, "messages": messages,
                                               "stopped": stopped, "depends": depends,
                                               "searched": kept_searched}))
        file = program_file
        if compiled:
            file = cache.copy_for_runs(program_file, key, cache_folder, sandbox)
    cache.prune(cache_folder)
    # The hints are looked up afresh each time, not kept with the build.
    return Built(program, compiled, _hinted(messages, given), file, stopped)


def _hinted(messages: str, given: handed_in.Program) -> str:
    """The messages with the hints after them, looked up afresh each time."""
    # A byte past what the hints read tells them that a file was cut.
    return hints.add(messages, handed_in.read(given, hints.READ_BYTES + 1))
