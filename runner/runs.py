"""Every run of a program, and every compile of a check: held to the limits
of limits.json by run_bounded.sh and, where bubblewrap works, confined.
Each starts in a session of its own with an environment built here and no
descriptor but its standard input, output and error; its input comes
through a pipe, its outputs go to files, and only the start of each is read
back. A run that ends, or passes its time, has its whole process group
ended, by the id of the process this started."""
import os
import shutil
import signal
import subprocess
import threading
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Set

from .project import LIMITS, RUNNER

RUN_BOUNDED = ["bash", str(RUNNER / "run_bounded.sh")]
# Every process that a run started and that has not been ended yet, so that
# an interrupted check can end them all.
_running: Set[subprocess.Popen] = set()
_running_lock = threading.Lock()
UNCONFINED = ("writes by absolute path, reads of any file, the network and processes that "
              "outlive a run are not stopped")


def environment(**extra: str) -> dict:
    """What a run is given of the environment: a search path, and the C
    locale, in which compilers write plain quotes. Nothing of the caller's
    own, such as a token, is passed on."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    env.update(extra)
    return env


@dataclass
class Sandbox:
    """How this system holds a run: what the probes found."""
    confine: str = ""  # bubblewrap's path, where it confines a run
    limits: Set[str] = field(default_factory=set)  # the options of run_bounded.sh that work
    memory: str = "none"  # how memory is held: address-space, asan or none
    notes: List[str] = field(default_factory=list)  # what does not hold, a sentence each

    def run_launcher(self, scratch: Path, program_folder: Path) -> List[str]:
        """run_bounded.sh's command for a run of a program in program_folder:
        confined, it sees that folder read-only and only the system's own
        folders besides; unconfined, it starts in scratch, made afresh."""
        command = RUN_BOUNDED + ["--memory", self.memory, str(LIMITS["run_memory_mib"]),
                                 "--scratch-mib", str(LIMITS["run_scratch_mib"])]
        if "--file-mib" in self.limits:
            command += ["--file-mib", str(LIMITS["run_output_mib"])]
        if "--cpu-seconds" in self.limits:
            command += ["--cpu-seconds", str(LIMITS["run_seconds"])]
        if self.confine:
            command += ["--confine", self.confine, "--system-only", "--read", str(program_folder)]
        else:
            command += ["--start", str(scratch)]
        return command + ["--"]

    def compile_launcher(self, folder: Path) -> List[str]:
        """run_bounded.sh's command for a compile in folder, which holds the
        copy of the program's files: confined, it sees only the system's
        folders and that one."""
        command = RUN_BOUNDED + ["--file-mib", str(LIMITS["compile_file_mib"]),
                                 "--cpu-seconds", str(LIMITS["compile_seconds"]),
                                 "--in", str(folder)]
        if "--memory" in self.limits:
            command += ["--memory", "address-space", str(LIMITS["compile_memory_mib"])]
        if self.confine:
            command += ["--confine", self.confine, "--system-only"]
        return command + ["--"]


def probe_limits(uses_address: bool, under_wine: bool) -> Sandbox:
    """Which limits this system can set on a run, each tried once on a
    command that does nothing, and how memory is held."""
    sandbox = Sandbox()
    for option in (["--file-mib", "1"], ["--cpu-seconds", "1"], ["--memory", "address-space", "512"]):
        if _works(option):
            sandbox.limits.add(option[0])
        else:
            sandbox.notes.append(f"this system cannot hold a run with {option[0]}: that limit "
                                 "does not apply")
    if uses_address:
        # AddressSanitizer's shadow memory needs a large address space; it
        # holds the memory itself.
        sandbox.memory = "asan"
    elif under_wine:
        sandbox.memory = "none"
    elif "--memory" in sandbox.limits:
        sandbox.memory = "address-space"
    return sandbox


def probe(uses_address: bool, under_wine: bool) -> Sandbox:
    """The limits, and whether bubblewrap confines a run here: what a check
    of code that nobody here wrote holds its runs to."""
    sandbox = probe_limits(uses_address, under_wine)
    if under_wine:
        # Wine keeps its server and prefix where a confined run could not reach them.
        sandbox.notes.append(f"under Wine runs are held to {LIMITS['run_seconds']} s and "
                             f"{LIMITS['run_output_mib']} MiB of output, but not to a memory "
                             f"limit, and not confined: {UNCONFINED}")
        return sandbox
    bwrap = shutil.which("bwrap")
    if not bwrap:
        sandbox.notes.append(f"runs are not confined, so {UNCONFINED} (install the Debian "
                             "package bubblewrap to confine them)")
    elif _works(["--confine", bwrap]):
        sandbox.confine = bwrap
    else:
        sandbox.notes.append(f"bubblewrap cannot confine a run here, so {UNCONFINED}")
    return sandbox


def _works(options: List[str]) -> bool:
    return subprocess.run(RUN_BOUNDED + options + ["--", "true"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=environment()).returncode == 0


@dataclass
class Outcome:
    status: Optional[int]  # the exit status, 128 + N for signal N; None when its time ran out
    stdout: Path
    stderr: Path

    @property
    def timed_out(self) -> bool:
        return self.status is None

    def read(self, which: str, limit: int) -> bytes:
        with open(self.stdout if which == "stdout" else self.stderr, "rb") as file:
            return file.read(limit)

    def size(self, which: str) -> int:
        return (self.stdout if which == "stdout" else self.stderr).stat().st_size


def run(command: List[str], given: bytes, stdout: Path, stderr: Path, seconds: float,
        env: Optional[dict] = None, cwd: Optional[Path] = None) -> Outcome:
    """Runs command with given on its standard input, its outputs into the
    files stdout and stderr, for at most seconds of wall time."""
    stdout.parent.mkdir(parents=True, exist_ok=True)
    with open(stdout, "wb") as out, open(stderr, "wb") as err:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out, stderr=err,
                                   env=env if env is not None else environment(), cwd=cwd,
                                   start_new_session=True, close_fds=True)
        with _running_lock:
            _running.add(process)
        feeder = threading.Thread(target=_feed, args=(process.stdin, given), daemon=True)
        feeder.start()
        try:
            status: Optional[int] = process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            status = None
        end_group(process)
        with _running_lock:
            _running.discard(process)
        feeder.join(timeout=1)
    if status is not None and status < 0:
        status = 128 - status
    return Outcome(status, stdout, stderr)


def _feed(pipe, given: bytes):
    # A program that reads nothing, or stops reading, closes the pipe early.
    try:
        pipe.write(given)
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def end_group(process: subprocess.Popen):
    """Ends the process group that process leads, and waits for process."""
    try:
        if hasattr(os, "killpg"):
            os.killpg(process.pid, signal.SIGKILL)
        else:  # Windows has no process groups of this kind
            process.kill()
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


def end_all():
    """Ends every run still going, for a check that is interrupted."""
    with _running_lock:
        for process in list(_running):
            end_group(process)
