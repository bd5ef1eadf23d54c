"""The compiler of a check, as a configure preset of CMakePresets.json sets it
up: CMake configures the preset into the cache, probes which checks the
compiler can build and writes toolchain.txt, which this reads. The flags are
written once, in the presets."""
import atexit
import os
import re
import shutil
import signal
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from . import private
from .locks import locked
from .project import ROOT, RUNNER

# Each check that a program may be built with, and what a learner does not
# get without it.
CHECKS = {
    "address": ("AddressSanitizer", "a write or read out of bounds is not caught where it happens"),
    "undefined": ("UndefinedBehaviorSanitizer", ""),
    "undefined_trap": ("UndefinedBehaviorSanitizer in trap mode",
                       "undefined behaviour stops the program without naming its line"),
    "pattern": ("pattern initialisation", "a variable printed before it is set may show a lucky 0"),
}


class ToolchainError(Exception):
    pass


@dataclass
class Toolchain:
    preset: str
    folder: Path  # the preset's part of the cache
    compiler: str
    compiler_id: str
    compiler_version: str
    system: str
    suffix: str
    base_flags: List[str]
    buildable: Dict[str, List[str]] = field(default_factory=dict)
    # Under Wine, the server that every run shares, held up by the check:
    # its process id and start time, as /proc tells them (Linux), or empty.
    server: Tuple[int, ...] = ()

    @property
    def chosen(self) -> List[str]:
        """The strongest set of checks that the compiler can build."""
        chosen = [name for name in ("address", "undefined") if name in self.buildable]
        if "undefined" not in chosen and "undefined_trap" in self.buildable:
            chosen.append("undefined_trap")
        return chosen + [name for name in ("pattern",) if name in self.buildable]

    @property
    def flags(self) -> List[str]:
        flags = list(self.base_flags)
        for name in self.chosen:
            flags += self.buildable[name]
        return flags

    @property
    def standard(self) -> str:
        """The C++ standard that the preset's flags build with, with its flag:
        "C++17 (-std=c++17)"; empty where no flag names one."""
        for flag in self.base_flags:
            found = re.fullmatch(r"[-/]std[=:](c|gnu)\+\+(\w+)", flag)
            if found:
                dialect = "GNU C++" if found.group(1) == "gnu" else "C++"
                return f"{dialect}{found.group(2)} ({flag})"
        return ""

    @property
    def uses_address(self) -> bool:
        return "address" in self.chosen

    @property
    def traps(self) -> bool:
        return "undefined_trap" in self.chosen

    @property
    def pattern(self) -> Optional[int]:
        """The byte that pattern initialisation fills a variable with, as
        this compiler chooses it, where it is built in."""
        if "pattern" not in self.chosen:
            return None
        return 0xAA if "Clang" in self.compiler_id else 0xFE

    @property
    def windows(self) -> bool:
        return self.system == "Windows"

    @property
    def line_end(self) -> bytes:
        # A Windows program's C runtime ends each line with CR LF.
        return b"\r\n" if self.windows else b"\n"

    @property
    def emulator(self) -> List[str]:
        if self.windows:
            return ["sh", str(RUNNER / "wine.sh"), str(self.folder), "run"]
        return []

    @property
    def name(self) -> str:
        compiler = {"GNU": "GCC", "AppleClang": "Apple's Clang"}.get(self.compiler_id,
                                                                     self.compiler_id)
        return f"{compiler} {self.compiler_version}"

    def short(self) -> str:
        """The compiler, its standard and whether it builds a sanitizer in, in
        a few words: "GCC, C++17, sanitizers"; its version is in the
        sentence, since the first screen shows the same on every machine."""
        standard = self.standard.split(" (")[0] or "its default standard"
        chosen = set(self.chosen)
        built = ("sanitizers" if {"address", "undefined"} & chosen else
                 "a sanitizer in trap mode" if "undefined_trap" in chosen else "no sanitizer")
        family = re.sub(r"\s+[0-9][0-9.]*$", "", self.name)
        return f"{family}, {standard}, {built}"

    def sentence(self) -> str:
        chosen = self.chosen
        uses = ", ".join(CHECKS[name][0] for name in chosen) or "none of the checks"
        misses = []
        if "address" not in chosen:
            misses.append(CHECKS["address"][1])
        if "undefined_trap" in chosen:
            misses.append(CHECKS["undefined_trap"][1])
        elif "undefined" not in chosen:
            misses.append("undefined behaviour, such as a signed overflow, is not caught")
        if "pattern" not in chosen:
            misses.append(CHECKS["pattern"][1])
        standard = self.standard or "the compiler's default standard"
        line = (f"each program is built by {self.name} as {standard}, "
                f"with {uses}")
        if misses:
            line += ", all that it can build here: " + "; ".join(misses)
        return line


def _made_elsewhere(build: Path) -> bool:
    """Whether the configure in build was made before the project was moved
    or copied to where it is: CMake refuses to use it there."""
    try:
        lines = (build / "CMakeCache.txt").read_text(encoding="utf-8",
                                                     errors="replace").splitlines()
    except FileNotFoundError:
        return False
    made = dict(line.split("=", 1) for line in lines if "=" in line and ":INTERNAL" in line)
    return any(os.path.realpath(made.get(key, "")) != os.path.realpath(place)
               for key, place in (("CMAKE_CACHEFILE_DIR:INTERNAL", build),
                                  ("CMAKE_HOME_DIRECTORY:INTERNAL", ROOT)))


def configure(preset: str, cache: Path) -> Toolchain:
    """Configures the preset into the cache, once at a time, and reads what
    it found. Two checks at once share it: each waits for the other's
    configure step to end."""
    folder = cache / preset
    # A run's spare user passes through both to its own program's copy.
    private.folder(cache, passable=True)
    private.folder(folder, passable=True)
    build = private.folder(folder / "configure")
    with locked(folder / "configure.lock"):
        if _made_elsewhere(build):
            shutil.rmtree(build)
            private.folder(build)
        log = folder / "configure.log"
        private.write_bytes(log, b"")
        with open(log, "wb") as output:
            status = subprocess.run(["cmake", "--preset", preset, "-B", str(build)], cwd=ROOT,
                                    stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT).returncode
        if status != 0:
            said = log.read_text(encoding="utf-8", errors="replace")
            raise ToolchainError(f"the compiler of the preset {preset} could not be set up; "
                                 f"CMake said:\n{said}")
        values: Dict[str, List[str]] = {}
        for line in (build / "toolchain.txt").read_text(encoding="utf-8").splitlines():
            key, _, value = line.partition(" ")
            values.setdefault(key, []).append(value)
    if "compiler" not in values:
        raise ToolchainError(f"the preset {preset} is not a check's preset")

    def one(key):
        return values.get(key, [""])[0]

    found = Toolchain(preset, folder, one("compiler"), one("compiler_id"), one("compiler_version"),
                     one("system"), one("suffix"), values.get("flag", []),
                     {name: values[name] for name in CHECKS if name in values})
    if found.windows:
        # Wine's prefix, of about 700 MB, is made once and shared.
        with locked(folder / "wine.lock"):
            found.server = hold_server(found)
    return found


# The processes that hold a Wine server up, one for each prefix, until the
# check ends.
_holders: Dict[Path, subprocess.Popen] = {}


def hold_server(found: Toolchain) -> Tuple[int, ...]:
    """Starts and boots Wine's server for the runs of the check, outside
    every run, or shares the one that runs, and holds it up until the check
    ends: its process id and start time."""
    holder = _holders.get(found.folder)
    if holder is None or holder.poll() is not None:
        holder = subprocess.Popen(found.emulator[:3] + ["hold"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        if holder.stdout.readline() != b"ready\n":
            holder.wait()
            raise ToolchainError("Wine could not make its prefix or start its server (install "
                                 "the Debian packages wine and wine64)")
        if not _holders:
            atexit.register(release_servers)
        _holders[found.folder] = holder
    server = wine_server(found.folder / "wine-prefix")
    if server is None:
        raise ToolchainError("Wine's server, started for the check, ended before its first run")
    return server


def release_servers():
    """Lets each server that the check held end once its last program has."""
    while _holders:
        _, holder = _holders.popitem()
        holder.stdin.close()
        holder.stdout.close()
        try:
            holder.wait(timeout=10)
        except subprocess.TimeoutExpired:  # its server is gone, and it waits for it
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()


def wine_server(prefix: Path) -> Optional[Tuple[int, ...]]:
    """The process id and start time of the Wine server of prefix, which
    works in a folder named for the prefix's device and inode: empty where
    there is no /proc to tell, None where there is no such server."""
    try:
        names = os.listdir("/proc")
    except OSError:
        return ()
    try:
        place = os.stat(prefix)
    except OSError:
        return None
    folder = f"server-{place.st_dev:x}-{place.st_ino:x}"
    for name in names:
        try:
            if name.isdigit() and os.path.basename(os.readlink(f"/proc/{name}/cwd")) == folder:
                return (int(name), _started(int(name)))
        except OSError:
            continue
    return None


def _started(pid: int) -> int:
    """When process pid started, in clock ticks since boot: with its id, it
    names one process, whose id may be reused once it has ended."""
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    if fields[0] in ("Z", "X"):
        raise ProcessLookupError(pid)
    return int(fields[19])


def server_lost(server: Tuple[int, ...]) -> bool:
    """Whether the Wine server that the check held has ended."""
    if not server:
        return False
    try:
        return _started(server[0]) != server[1]
    except (OSError, ValueError, IndexError):
        return True
