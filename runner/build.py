"""Compiles a program handed in, from its copy (handed_in.py), within the
compile limits and, where runs are confined, seeing only the system's
folders and that copy. A build is kept in the cache under the hash of all
that went into it: the program's files, the command and the compiler. It is
reused only while every other file that the compiler read (its dependency
file names them, the system's headers among them) is as it was. What runs
is not the build, but the copy of it that cache.py makes for the check."""
import hashlib
import json
import os
import re
import shutil
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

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


def _key(program: str, files: Dict[str, str], command: List[str], toolchain: Toolchain) -> str:
    """The hash of all that goes into a build: the copy's files, by their
    own hashes, the command and the compiler."""
    compiler = Path(shutil.which(toolchain.compiler) or toolchain.compiler).resolve()
    digest = hashlib.sha256()
    digest.update(json.dumps([program, command, str(compiler), _stamp(compiler),
                              toolchain.compiler_version]).encode())
    for name in sorted(files):
        digest.update(json.dumps([name, files[name]]).encode())
    return digest.hexdigest()[:40]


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
    key = _key(program, given.files, command, toolchain)
    entry = cache.builds_of(toolchain.folder) / key
    work = entry / "work"
    record = entry / "built.json"
    program_file = work / OUTPUT / f"{program}{toolchain.suffix}"
    cache_folder = toolchain.folder.parent
    with locked(entry.with_name(key + ".lock")):
        if record.exists():
            kept = json.loads(record.read_text(encoding="utf-8"))
            # A failed compile is tried again: it may have failed on what has changed since.
            if (kept["compiled"] and kept["depends"] is not None and _unchanged(kept["depends"])
                    and program_file.exists() and not cache.open_to_others(entry)):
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
        # Its messages go into its own folder, which is its user's while it runs:
        # a source that includes /dev/stdout reads that file, where through a
        # pipe the compiler would wait on its own output.
        outcome = runs.run(sandbox.compile_launcher(work) + command, b"",
                           work / OUTPUT / "messages.txt", work / OUTPUT / "messages.txt.stderr",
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
        private.write_text(record, json.dumps({"compiled": compiled, "messages": messages,
                                               "stopped": stopped, "depends": depends}))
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
