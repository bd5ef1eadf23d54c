"""Compiles a program handed in, from its copy (handed_in.py), within the
compile limits and, where runs are confined, seeing only the system's
folders and that copy. A build is kept in the cache under the hash of all
that went into it: the program's files, the command and the compiler. It is
reused only while every other file that the compiler read (its dependency
file names them, the system's headers among them) is as it was."""
import hashlib
import json
import shutil
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

from . import handed_in, hints, runs
from .locks import locked
from .project import LIMITS
from .toolchain import Toolchain

SHOWN_BYTES = 8192
# How much of each file the hints look at.
HINTS_READ = 1024 * 1024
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


def build(program: str, given: handed_in.Program, toolchain: Toolchain,
          sandbox: runs.Sandbox) -> Built:
    command = command_for(program, toolchain)
    entry = toolchain.folder / "builds" / _key(program, given.files, command, toolchain)
    work = entry / "work"
    record = entry / "built.json"
    program_file = work / OUTPUT / f"{program}{toolchain.suffix}"
    with locked(entry.with_suffix(".lock")):
        if record.exists():
            kept = json.loads(record.read_text(encoding="utf-8"))
            # A failed compile is tried again: it may have failed on what has changed since.
            if kept["compiled"] and kept["depends"] is not None and _unchanged(kept["depends"]):
                return Built(program, kept["compiled"], _hinted(kept["messages"], given),
                             program_file, kept["stopped"], reused=True)
        shutil.rmtree(entry, ignore_errors=True)
        (work / OUTPUT).mkdir(parents=True)
        shutil.copytree(given.folder, work / program)
        outcome = runs.run(sandbox.compile_launcher(work) + command, b"",
                           entry / "messages.txt", entry / "messages.txt.stderr",
                           LIMITS["compile_seconds"] + 30, cwd=work)
        said = (outcome.read("stdout", SHOWN_BYTES) + outcome.read("stderr", SHOWN_BYTES))
        messages = said.decode("utf-8", errors="replace").strip()
        stopped = ""
        if outcome.timed_out or outcome.status == 128 + 24:  # SIGXCPU
            stopped = f"the compile took more than {LIMITS['compile_seconds']} s"
        elif any(text in messages for text in ("out of memory allocating",
                                               "virtual memory exhausted", "std::bad_alloc")):
            stopped = f"the compile used more than {LIMITS['compile_memory_mib']} MiB of memory"
        compiled = outcome.status == 0 and program_file.exists() and not stopped
        depends = {}
        if compiled:
            depends = _depends(work / OUTPUT / "depends.d", work.resolve())
        record.write_text(json.dumps({"compiled": compiled, "messages": messages,
                                      "stopped": stopped, "depends": depends}), encoding="utf-8")
        # The hints are looked up afresh each time, not kept with the build.
        return Built(program, compiled, _hinted(messages, given), program_file, stopped)


def _hinted(messages: str, given: handed_in.Program) -> str:
    """The messages with the hints after them, looked up afresh each time."""
    return hints.add(messages, handed_in.read(given, HINTS_READ))
