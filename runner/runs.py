"""Every run of a program, and every compile of a check: held to the limits of
limits.json by run_bounded.sh and, where bubblewrap works, confined. Each
starts in a session of its own with an environment built here and no
descriptor but its standard input, output and error. Its input is a pipe;
a run's outputs are sockets (a pipe where there is no /proc to open one
by), which this reads as they are written into files of which only the
start is read back (a compile is given the files): a program cannot seek
back in its output, cut it or read it back, and what is judged is what it
wrote, in order. A run that ends, or passes its time, has
its whole process group ended, by the id of the process this started, and,
where it is not confined, every process that it left, which this process
takes in. On Linux, confined or not, a run is held to one process, and to
memory that its watch can count, by seccomp.py's filter; run by root, each
run and compile is a user of its own, a spare user id, so that the kernel's
permissions hold too, and a run is in the spare group of its program's copy,
which only the runs of that program may read; and a sanitized run, whose
memory AddressSanitizer holds only while it is not told otherwise, has its
resident memory watched from here."""
import atexit
import contextlib
import itertools
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Set, Tuple

from . import seccomp
from .project import LIMITS, ROOT, RUNNER, WORK

RUN_BOUNDED = ["bash", str(RUNNER / "run_bounded.sh")]
# Every process that a run started and that has not been ended yet, so that
# an interrupted check can end them all. Reentrant: the interrupt's handler
# may run while its own thread holds it.
_running: Set[subprocess.Popen] = set()
_running_lock = threading.RLock()
# Once end_all has begun, no run starts: a run started before then is among
# _running by the time it ends them, and one that would start after then is
# never started, where its outer process could miss the end of the check.
_starting = 0  # the runs being started
_started = threading.Condition(_running_lock)
_ending = False
# The check's own other processes (those of a class), told to end with it.
_helpers: Set[subprocess.Popen] = set()
_helper_pids: Set[int] = set()  # of every helper kept, whose filters' folders are dropped
UNCONFINED = "writes by absolute path, reads of any file and the network are not stopped"
# Spare user ids, one a run or compile, and spare group ids, one for each
# copy of a program that a check runs: no account has them. Each check
# takes a span of its own from its process id, below 2**31, where every
# tool takes a user id for a number: its users, then as many groups.
SPARE_USERS = 1_900_000_000
SPARE_SPAN = 8192
# How often a sanitized run's memory is looked at.
WATCH_SECONDS = 0.02
# How long a run's pipes are still read once its group is ended: a process
# that escaped the group may hold them open for good.
DRAIN_SECONDS = 1
# How often a run is looked at where no descriptor tells its end (macOS).
LOOK_SECONDS = 0.05
CHUNK = 65536
# Whether poll or select can wait for a pipe: not on Windows.
PIPES_WAITED = os.name == "posix"


def environment(**extra: str) -> dict:
    """What a run is given of the environment: a search path, and the C
    locale, in which compilers write plain quotes. Nothing of the caller's
    own, such as a token, is passed on."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    env.update(extra)
    return env


class SpareUsers:
    """Hands out spare user and group ids in turn, a span for each check."""

    def __init__(self):
        base = SPARE_USERS + (os.getpid() % ((2**31 - 1 - SPARE_USERS) // SPARE_SPAN)) * SPARE_SPAN
        half = base + SPARE_SPAN // 2
        self._ids = itertools.cycle(range(base, half))
        self.groups = range(half, base + SPARE_SPAN)
        self._groups = itertools.cycle(self.groups)
        self._lock = threading.Lock()

    def next(self) -> str:
        with self._lock:
            return str(next(self._ids))

    def group(self) -> int:
        with self._lock:
            return next(self._groups)

    def group_of(self, folder: Path) -> Optional[str]:
        """The spare group that the program in folder is open to, if any."""
        try:
            group = os.stat(folder).st_gid
        except OSError:
            return None
        return str(group) if group in self.groups else None


@dataclass
class Sandbox:
    """How this system holds a run: what the probes found."""
    confine: str = ""  # bubblewrap's path, where it confines a run
    limits: Set[str] = field(default_factory=set)  # the options of run_bounded.sh that work
    memory: str = "none"  # how memory is held: address-space, asan or none
    notes: List[str] = field(default_factory=list)  # what holds, then what does not, a sentence each
    filter: str = ""  # the seccomp filter's file, where it holds a run to one process
    forks_filter: str = ""  # the same, but for the processes that a run under gdb must start
    users: Optional[SpareUsers] = None  # where each run is a user of its own
    # Where the check ends what a run that is not confined leaves, with the
    # run: one under gdb, or any where the filter does not hold (Linux, but
    # for Wine, whose server the runs share).
    ends_orphans: bool = False
    own: Optional[Path] = None  # the check's own folder in the cache, once it has one

    def run_launcher(self, scratch: Path, program_folder: Path, forks: bool = False) -> List[str]:
        """run_bounded.sh's command for a run of a program in program_folder:
        confined, it sees that folder read-only and only the system's own
        folders besides; unconfined, it starts in scratch, made afresh. With
        forks it may start processes, up to the limit of tasks: gdb starts
        the program it runs; the filter still holds its memory."""
        command = RUN_BOUNDED + ["--memory", self.memory, str(LIMITS["run_memory_mib"])]
        if "--file-mib" in self.limits:
            command += ["--file-mib", str(LIMITS["run_output_mib"])]
        if "--cpu-seconds" in self.limits:
            command += ["--cpu-seconds", str(LIMITS["run_seconds"])]
        if "--processes" in self.limits:
            command += ["--processes", str(LIMITS["run_tasks"])]
        if "--descriptors" in self.limits:
            command += ["--descriptors", str(LIMITS["run_descriptors"])]
        command += self._user(program_folder)
        if self.filter:
            command += _filtered(self.forks_filter if forks else self.filter)
        if self.confine:
            command += ["--confine", self.confine, "--system-only", "--no-writes", "--read",
                        str(program_folder)]
        else:
            if self.users and self.own:
                # A spare user cannot pass through the folders of the results.
                scratch = self.own / "starts" / secrets.token_hex(8)
            command += ["--start", str(scratch), "--system-path"]
        return command + ["--"]

    def _user(self, program_folder: Path) -> List[str]:
        """A spare user's options: a user of its own, in the group that its
        program is open to."""
        if not self.users:
            return []
        group = self.users.group_of(program_folder)
        return ["--user", self.users.next()] + (["--group", group] if group else [])

    def compile_launcher(self, folder: Path) -> List[str]:
        """run_bounded.sh's command for a compile in folder, which holds the
        copy of the program's files: confined, it sees only the system's
        folders and that one."""
        command = RUN_BOUNDED + ["--file-mib", str(LIMITS["compile_file_mib"]),
                                 "--cpu-seconds", str(LIMITS["compile_seconds"]),
                                 "--in", str(folder)]
        if "--memory" in self.limits:
            command += ["--memory", "address-space", str(LIMITS["compile_memory_mib"])]
        if "--processes" in self.limits:
            command += ["--processes", str(LIMITS["compile_tasks"])]
        if self.users:
            command += ["--user", self.users.next()]
        if self.confine:
            command += ["--confine", self.confine, "--system-only",
                        "--scratch-mib", str(LIMITS["compile_scratch_mib"])]
        return command + ["--"]

    @property
    def tasks_held(self) -> bool:
        """Whether a run's processes are held to the limit of tasks, which
        counts only its own where it is confined or a user of its own."""
        return "--processes" in self.limits and bool(self.confine or self.users)

    def held(self) -> str:
        """What holds a run here, in one sentence."""
        kept = [f"{LIMITS['run_seconds']} s"]
        if "--file-mib" in self.limits:
            kept.append(f"{LIMITS['run_output_mib']} MiB of each output")
        if self.memory == "asan":
            kept.append(f"{LIMITS['run_memory_mib']} MiB of resident memory (watched)")
        elif self.memory != "none":
            kept.append(f"{LIMITS['run_memory_mib']} MiB of memory")
        if "--descriptors" in self.limits:
            kept.append(f"{LIMITS['run_descriptors']} open descriptors")
        if self.filter:
            kept.append("one process, with its threads: a program that starts another process, "
                        "or takes memory that no process maps (shmget, memfd_create), is stopped")
        elif self.tasks_held:
            kept.append(f"{LIMITS['run_tasks']} processes and threads")
        given = ("gets its input through a pipe, a built environment and no descriptor but 0, 1 "
                 "and 2")
        own = ", runs as a user of its own" if self.users else ""
        if self.confine:
            sentence = ("each run is confined with bubblewrap: it sees only the system's folders "
                        f"and its own program, {given}, has no network{own} and leaves no "
                        "process behind")
        elif self.filter:
            sentence = f"each run starts in a fresh folder, {given}{own}, and leaves no process behind"
        else:
            sentence = f"each run starts in a fresh folder, {given}{own}"
        return f"{sentence}; it is held to {', '.join(kept[:-1])} and {kept[-1]}" if len(kept) > 1 \
            else f"{sentence}; it is held to {kept[0]}"


def probe_limits(uses_address: bool, under_wine: bool) -> Sandbox:
    """Which limits this system can set on a run, each tried once on a
    command that does nothing, and how memory is held."""
    sandbox = Sandbox()
    options = [["--file-mib", "1"], ["--cpu-seconds", "1"], ["--memory", "address-space", "512"],
               ["--processes", "64"]]
    # Not under Wine, whose server, which runs share, a run may start.
    if not under_wine:
        options.append(["--descriptors", "64"])
    for option in options:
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
        sandbox.notes.append(_unfiltered(sandbox))
        return sandbox
    bwrap = shutil.which("bwrap")
    users = SpareUsers() if hasattr(os, "geteuid") and os.geteuid() == 0 else None
    # A spare user must be able to reach the builds, which lie in the project.
    builds = WORK / "cache"
    reach = ["test", "-x", str(builds if builds.exists() else ROOT)]
    if users and shutil.which("setpriv") and _works(["--user", users.next(), "--"] + reach):
        sandbox.users = users
    elif users:
        sandbox.notes.append("runs and compiles run as root, the check's own user: setpriv "
                             "(Debian's util-linux) is missing, or a user other than root cannot "
                             f"reach {ROOT}")
    if not bwrap:
        sandbox.notes.append(f"runs are not confined, so {UNCONFINED} (install the Debian "
                             "package bubblewrap to confine them)")
    elif _works(_as(sandbox, ["--confine", bwrap, "--system-only"])):
        sandbox.confine = bwrap
    elif sandbox.users and _works(["--confine", bwrap, "--system-only"]):
        # bubblewrap as a spare user needs a user namespace, or the folders
        # of the build may not be open to others.
        sandbox.users = None
        sandbox.confine = bwrap
        sandbox.notes.append("runs and compiles run as root, the check's own user: bubblewrap "
                             "cannot confine them as a spare user here")
    else:
        sandbox.notes.append(f"bubblewrap cannot confine a run here, so {UNCONFINED}")
    confined = ["--confine", bwrap, "--system-only"] if sandbox.confine else []
    held = _filter_file()
    if held and all(_works(_as(sandbox, _filtered(each) + confined)) for each in held):
        sandbox.filter, sandbox.forks_filter = held
    sandbox.ends_orphans = not sandbox.confine and _adopt_orphans()
    if not sandbox.filter:
        sandbox.notes.append(_unfiltered(sandbox))
    sandbox.notes.insert(0, sandbox.held())
    adopt(sandbox)
    return sandbox


def _unfiltered(sandbox: Sandbox) -> str:
    """What goes unstopped where a run is not held by the filter."""
    many = f"up to {LIMITS['run_tasks']}" if sandbox.tasks_held else "any number"
    each = " and of memory" if sandbox.memory == "address-space" else ""
    left = ("is ended when its run ends" if sandbox.confine or sandbox.ends_orphans
            else "may outlive the check")
    return (f"a program that starts other processes ({many} of them) or takes memory that no "
            f"process maps (shmget, memfd_create) is not stopped here, and what it starts {left}: "
            "the seccomp filter that stops it holds only on Linux on x86-64 or ARM64, not under "
            f"Wine, and a run's limit of processor time{each} holds for each of its processes "
            "alone")


def _filtered(filter_file: str) -> List[str]:
    """run_bounded.sh's options for a run held by the filter in filter_file:
    unconfined, this Python loads it."""
    return ["--seccomp", filter_file, "--python", sys.executable]


def _as(sandbox: Sandbox, options: List[str]) -> List[str]:
    return (["--user", sandbox.users.next()] if sandbox.users else []) + options


# The start of the name of each check's folder of filters, followed by its process id.
FILTERS = "check-filter-"
_filter_folders: List[str] = []


def _filter_file() -> Tuple[str, ...]:
    """The seccomp filters, a run's and the one that lets a run under gdb
    start processes, written once for this check into a folder that only its
    user may write, and removed at its end; none but on Linux, and where it
    has no numbers."""
    if not sys.platform.startswith("linux") or not seccomp.supported():
        return ()
    folder = tempfile.mkdtemp(prefix=f"{FILTERS}{os.getpid()}-")
    if not _filter_folders:
        atexit.register(drop_filters)
    _filter_folders.append(folder)
    paths = (os.path.join(folder, "one-process.bpf"), os.path.join(folder, "forks.bpf"))
    seccomp.write(paths[0])
    seccomp.write(paths[1], forks=True)
    return paths


def drop_filters():
    """Removes the filters' folders, for a check that ends, or is
    interrupted once its runs have ended: its own, one that an interrupt
    left made but not yet counted, and those of the processes of its class,
    which are ended by then, and which a kill keeps from removing theirs."""
    while _filter_folders:
        shutil.rmtree(_filter_folders.pop(), ignore_errors=True)
    with _running_lock:
        owners = {os.getpid()} | _helper_pids
    try:
        entries = list(os.scandir(tempfile.gettempdir()))
    except OSError:
        return
    for entry in entries:
        owner = entry.name[len(FILTERS):].split("-")[0]
        if (entry.name.startswith(FILTERS) and owner.isdigit() and int(owner) in owners
                and _ours_or_gone(int(owner))):
            shutil.rmtree(entry.path, ignore_errors=True)


def _ours_or_gone(pid: int) -> bool:
    """Whether pid is this process, or a child of it, or no process at all:
    an id that another process has taken since is not this check's."""
    if pid == os.getpid():
        return True
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
            parent = file.read().rpartition(")")[2].split()[1]
    except (OSError, IndexError):
        return not os.path.isdir(f"/proc/{pid}")
    return parent == str(os.getpid())


def _works(options: List[str]) -> bool:
    """Whether run_bounded.sh with options runs a command, true by default."""
    if "--" not in options:
        options = options + ["--", "true"]
    return subprocess.run(RUN_BOUNDED + options, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=environment()).returncode == 0


@dataclass
class Outcome:
    status: Optional[int]  # the exit status, 128 + N for signal N; None when its time ran out
    stdout: Path
    stderr: Path
    memory_exceeded: bool = False  # stopped by the watch of its resident memory
    doing: str = ""  # where its time ran out, what it was doing then: one of DOING, or ""
    # Its program ended, but a process that it started still held an output
    # open when its time ran out (a run that waits for what it started).
    left_running: bool = False

    @property
    def timed_out(self) -> bool:
        return self.status is None

    def read(self, which: str, limit: int) -> bytes:
        with open(self.stdout if which == "stdout" else self.stderr, "rb") as file:
            return file.read(limit)

    def size(self, which: str) -> int:
        return (self.stdout if which == "stdout" else self.stderr).stat().st_size


class Ended(Exception):
    """A run that did not start, or was ended, because its group was ended."""


class Group:
    """The runs of one folder of a class, which are ended together once the
    folder has used up its time: a run of a group that has ended ends at
    once, and raises Ended."""

    def __init__(self):
        self.ended = False
        self._processes: Set[subprocess.Popen] = set()
        self._lock = threading.Lock()

    def end(self):
        with self._lock:
            self.ended = True
            processes = list(self._processes)
        for process in processes:
            end_group(process)

    def _join(self, process: subprocess.Popen):
        with self._lock:
            if not self.ended:
                self._processes.add(process)
                return
        end_group(process)
        raise Ended()

    def _leave(self, process: subprocess.Popen):
        with self._lock:
            self._processes.discard(process)
            if self.ended:
                raise Ended()


_within = threading.local()


@contextlib.contextmanager
def within(group: Group):
    """Makes every run that this thread starts meanwhile one of group."""
    _within.group = group
    try:
        yield
    finally:
        _within.group = None


def run(command: List[str], given: bytes, stdout: Path, stderr: Path, seconds: float,
        env: Optional[dict] = None, cwd: Optional[Path] = None, piped: bool = True,
        whole: bool = False) -> Outcome:
    """Runs command with given on its standard input, its outputs into the
    files stdout and stderr, for at most seconds of wall time: through
    pipes, each output cut past output_cap() bytes, and the run ended once it
    writes more; or, not piped (a compile, which may include /dev/stdout),
    given the files themselves. A command of run_bounded.sh with --memory
    asan MIB has its resident memory, all its processes together, watched
    and is stopped past MIB; its sanitizer's report, if it names no lines,
    has them named afterwards. A run of a group (within) that is ended does
    not start, or is ended, and raises Ended. With whole, where the outputs
    can be waited for, the run ends once no process holds its outputs open:
    what the processes that its program started write, until they end, is
    judged with the rest, whether they end before or after it; one that
    still holds them when its time runs out leaves the run left_running.
    Under Wine, where no filter holds a run to one process, what the program
    started then runs on after it until then, and is ended with the run."""
    stdout.parent.mkdir(parents=True, exist_ok=True)
    watched = _watched_mib(command)
    exceeded = threading.Event()
    group: Optional[Group] = getattr(_within, "group", None)
    if group is not None and group.ended:
        raise Ended()
    with open(stdout, "wb") as out, open(stderr, "wb") as err:
        outputs = [_output_pipe(), _output_pipe()] if piped else []
        _starts()
        process = None
        try:
            process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                       stdout=outputs[0][1] if piped else out,
                                       stderr=outputs[1][1] if piped else err,
                                       env=env if env is not None else environment(), cwd=cwd,
                                       start_new_session=True, close_fds=True)
            # Opened before anything can reap the process, so that it is this one.
            ended = _end_of(process)
        finally:
            _started_as(process)
            for reading, writing in outputs:
                os.close(writing)
                if process is None:
                    os.close(reading)
        if group is not None:
            try:
                group._join(process)
            except Ended:
                _forget(process, ended)
                _close(process.stdin)
                for reading, _ in outputs:
                    os.close(reading)
                raise
        pipes = _Pipes(process, given, [(outputs[0][0], out), (outputs[1][0], err)]) \
            if piped else None
        feeder = None if pipes else _feed(process.stdin, given)
        if watched:
            _watch.add(process, watched, exceeded)
        status: Optional[int] = None
        doing = ""
        left_running = False
        deadline = time.monotonic() + seconds
        try:
            if pipes:
                status = pipes.wait(ended, seconds)
                if whole and PIPES_WAITED:
                    left_running = not pipes.until_closed(deadline)
            else:
                status = _wait(process, ended, seconds)
        except subprocess.TimeoutExpired:
            doing = doing_of(process.pid)
        finally:
            if watched:
                _watch.discard(process)
            _forget(process, ended)
            if pipes:
                pipes.finish()
        if feeder:
            feeder.join(timeout=1)
        if group is not None:
            group._leave(process)
    if status is not None and status < 0:
        status = 128 - status
    if watched and not exceeded.is_set():
        symbolize(stderr, command)
    return Outcome(status, stdout, stderr, exceeded.is_set(), doing, left_running)


# What a run whose time ran out was doing then: computing (running, or
# ready to run), blocked in a read of its standard input, or blocked on
# something else (a sleep, a lock).
BUSY, READING, BLOCKED = "busy", "reading", "blocked"
DOING = (BUSY, READING, BLOCKED)
# How often the state of a run's processes is read before it is taken as
# blocked: a loop that now and then waits a moment (for its output to be
# read, say) may be seen blocked at one look.
DOING_LOOKS = 5
# The number of the read system call, by machine, as /proc/PID/syscall shows it.
READ_CALLS = {"x86_64": 0, "aarch64": 63, "i386": 3, "i686": 3}


def doing_of(pid: int) -> str:
    """What the processes of a run, pid and those below it, are doing, from
    /proc (Linux; "" elsewhere): BUSY where a thread of one runs or is ready
    to, READING where one is blocked in a read of descriptor 0, else BLOCKED.
    It is the state of each thread that tells, not how much processor time
    it had: on a busy machine a loop may get little of it."""
    processes = [pid] + descendants(pid)
    for look in range(DOING_LOOKS):
        states = [_state(task) for each in processes for task in _tasks(each)]
        if not any(states):
            return ""
        if "R" in states:
            return BUSY
        if look < DOING_LOOKS - 1:
            time.sleep(0.01)
    call = READ_CALLS.get(os.uname().machine) if hasattr(os, "uname") else None
    if call is not None and any(_blocked_in(task, call) for each in processes
                                for task in _tasks(each)):
        return READING
    return BLOCKED


def _tasks(pid: int) -> List[str]:
    try:
        return [f"/proc/{pid}/task/{task}" for task in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def _state(task: str) -> str:
    """A thread's state, as /proc shows it (R, S, D, Z...), or ""."""
    try:
        with open(f"{task}/stat", encoding="ascii", errors="replace") as file:
            return file.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def _blocked_in(task: str, call: int) -> bool:
    """Whether a thread is in the system call numbered call on descriptor 0
    (where this process may read its /proc/PID/syscall)."""
    try:
        with open(f"{task}/syscall", encoding="ascii") as file:
            said = file.read().split()
    except OSError:
        return False
    return len(said) > 1 and said[0] == str(call) and said[1] == "0x0"


def _forget(process: subprocess.Popen, ended: Optional[int]):
    """Ends what is left of a run, and forgets it."""
    if ended is not None:
        os.close(ended)
    end_group(process)
    with _running_lock:
        _running.discard(process)
    if _reaping:
        _end_orphans()


def _end_of(process: subprocess.Popen) -> Optional[int]:
    """A descriptor that becomes readable when process ends (Linux 5.3 on),
    or None."""
    try:
        return os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        return None


def _wait(process: subprocess.Popen, ended: Optional[int], seconds: float) -> int:
    """Waits for process for at most seconds: with a descriptor of its end,
    in one call that holds no lock of Python's meanwhile; without, by
    Popen's own wait, which looks every few milliseconds."""
    if ended is not None:
        waiting = select.poll()
        waiting.register(ended, select.POLLIN)
        if not waiting.poll(max(0, int(seconds * 1000))):
            raise subprocess.TimeoutExpired(process.args, seconds)
    return process.wait(timeout=seconds)


def output_cap() -> int:
    """How much of each output of a run is kept: as --file-mib of
    run_bounded.sh cuts a file, a block of 1024 bytes past the limit, which
    shows that it was passed."""
    return (LIMITS["run_output_mib"] * 1024 + 1) * 1024


def _output_pipe() -> Tuple[int, int]:
    """A channel for an output of a run, as (the end this reads, the end the
    run writes). A program that opened a pipe again through /proc/self/fd
    would open it as either end, and could read back and take away what it
    wrote before this reads it, whatever the pipe's mode: its owner may
    change it, and root passes it. On Linux it is a pair of sockets instead,
    which no open reaches, the run's end only for writing; elsewhere, where
    /dev/fd only copies a descriptor as it is, a pipe."""
    if sys.platform.startswith("linux"):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        # A byte sent out of band is read in its place, as a pipe would hold it.
        ours.setsockopt(socket.SOL_SOCKET, socket.SO_OOBINLINE, 1)
        ours.shutdown(socket.SHUT_WR)
        theirs.shutdown(socket.SHUT_RD)
        return ours.detach(), theirs.detach()
    return os.pipe()


class _Pipes:
    """A run's standard input, fed from given, and its outputs, read into
    their files as they come, each up to output_cap() bytes: a run that
    writes more is ended. On POSIX one call waits for all of them and for
    the run's end; elsewhere, where a pipe cannot be waited for so, a
    thread reads each."""

    def __init__(self, process: subprocess.Popen, given: bytes, outputs: List[tuple]):
        self.process = process
        self.cap = output_cap()
        self.passed = False  # an output was written past the cap
        self.given = memoryview(given)
        self.files = dict(outputs)  # each output's read end: its file
        self.kept = dict.fromkeys(self.files, 0)
        self.reading = set(self.files)  # the outputs not yet at their end
        self.open = set(self.files)  # the outputs not yet closed
        self.finished = False  # the files are no more to be written
        self._lock = threading.Lock()  # for a thread that reads a pipe
        self.feeding = PIPES_WAITED and bool(given)
        self.readers: List[threading.Thread] = []
        if not PIPES_WAITED:
            _feed(process.stdin, given)
            for each in self.files:
                self.readers.append(threading.Thread(target=self._read_all, args=(each,),
                                                     daemon=True))
                self.readers[-1].start()
            return
        for each in self.files:
            os.set_blocking(each, False)
        if self.feeding:
            os.set_blocking(process.stdin.fileno(), False)
        else:
            _close(process.stdin)

    def _read(self, descriptor: int) -> bool:
        """Reads what an output holds into its file; False at its end, or
        once it is past the cap, when the run is to be ended."""
        try:
            data = os.read(descriptor, CHUNK)
        except BlockingIOError:
            return True
        except OSError:
            return False
        return self._keep(descriptor, data)

    def _keep(self, descriptor: int, data: bytes) -> bool:
        """Writes what an output gave into its file, up to the cap: False at
        its end, and once it is past the cap."""
        with self._lock:
            if not data or self.finished:
                return False
            room = self.cap - self.kept[descriptor]
            self.files[descriptor].write(data[:room])
            self.kept[descriptor] += min(room, len(data))
        if len(data) > room:
            self.passed = True
            return False
        return True

    def _feed(self):
        try:
            written = os.write(self.process.stdin.fileno(), self.given[:CHUNK])
        except BlockingIOError:
            return
        except OSError:  # a program that reads nothing, or stops reading, closes it early
            written = len(self.given)
        self.given = self.given[written:]
        if not self.given:
            self.feeding = False
            _close(self.process.stdin)

    def _ready(self, waited: List[int], timeout: float) -> Set[int]:
        """Of the outputs, the run's end and its input (when fed), waited
        for at most timeout, those that are ready."""
        feeding = [self.process.stdin.fileno()] if self.feeding else []
        if hasattr(select, "poll"):
            waiting = select.poll()
            for each in waited:
                waiting.register(each, select.POLLIN)
            for each in feeding:
                waiting.register(each, select.POLLOUT)
            return {each for each, _ in waiting.poll(max(0, int(timeout * 1000)))}
        readable, writable, _ = select.select(waited, feeding, [], max(0.0, timeout))
        return set(readable) | set(writable)

    def wait(self, ended: Optional[int], seconds: float) -> int:
        """The run's status, once it has ended, or was ended on writing past
        the cap; TimeoutExpired after seconds."""
        if self.readers:
            return _wait(self.process, ended, seconds)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise subprocess.TimeoutExpired(self.process.args, seconds)
            waited = sorted(self.reading)
            if ended is not None:
                waited.append(ended)
            elif self.process.poll() is not None:
                return self.process.returncode
            elif not self.reading and not self.feeding:
                return self.process.wait(timeout=left)
            else:
                left = min(left, LOOK_SECONDS)
            ready = self._ready(waited, left)
            if ended is not None and ended in ready:
                return self.process.wait()
            for each in ready & self.reading:
                if not self._read(each):
                    self.reading.discard(each)
            if self.passed:
                end_group(self.process)
                return self.process.wait()
            if self.feeding and self.process.stdin.fileno() in ready:
                self._feed()

    def until_closed(self, deadline: float) -> bool:
        """Once the run's program has ended: reads its outputs, and feeds
        what is left of its input to whatever reads it, until no process
        holds the outputs open, or until deadline; whether none did."""
        while self.reading and not self.passed:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready = self._ready(sorted(self.reading), left)
            for each in ready & self.reading:
                if not self._read(each):
                    self.reading.discard(each)
            if self.feeding and self.process.stdin.fileno() in ready:
                self._feed()
        return True

    def _read_all(self, descriptor: int):
        try:
            while not self.passed and self._keep(descriptor, os.read(descriptor, CHUNK)):
                pass
        except OSError:
            pass
        # Ended first: a run whose output closed under it could end itself
        # first, at the error of its next write, and not as one ended.
        if self.passed:
            end_group(self.process)
        # Closed here, where a process left holding it may keep it open past finish.
        self._close_output(descriptor)

    def finish(self):
        """Once the run's group is ended: reads what its outputs still hold,
        for at most DRAIN_SECONDS, and closes the pipes."""
        self.feeding = False
        _close(self.process.stdin)
        deadline = time.monotonic() + DRAIN_SECONDS
        if self.readers:
            for reader in self.readers:
                reader.join(timeout=max(0, deadline - time.monotonic()))
            # Each reader closes its own pipe; one still held open writes nothing more.
            with self._lock:
                self.finished = True
            return
        while self.reading and not self.passed:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready = self._ready(sorted(self.reading), left)
            if not ready:
                break
            for each in ready:
                if not self._read(each):
                    self.reading.discard(each)
        self.close()

    def close(self):
        _close(self.process.stdin)
        for each in list(self.open):
            self._close_output(each)

    def _close_output(self, descriptor: int):
        # Once only: its number may be another file's afterwards.
        with self._lock:
            if descriptor not in self.open:
                return
            self.open.discard(descriptor)
        os.close(descriptor)


def _watched_mib(command: List[str]) -> int:
    """The MIB of --memory asan MIB, where command runs run_bounded.sh."""
    options = _options(command)
    for at, option in enumerate(options[:-2]):
        if option == "--memory" and options[at + 1] == "asan":
            return int(options[at + 2])
    return 0


def resident_bytes(pid: int) -> int:
    """The resident memory of a process and of all that descend from it."""
    total, pending, page = 0, [pid], os.sysconf("SC_PAGE_SIZE")
    while pending:
        each = pending.pop()
        try:
            with open(f"/proc/{each}/statm", encoding="ascii") as file:
                total += int(file.read().split()[1]) * page
            for task in os.listdir(f"/proc/{each}/task"):
                with open(f"/proc/{each}/task/{task}/children", encoding="ascii") as file:
                    pending.extend(int(child) for child in file.read().split())
        except (OSError, ValueError, IndexError):
            continue
    return total


class _Watch:
    """One thread that looks at the resident memory of every watched run in
    turn, and stops one past its limit: a thread for each would wake as
    often, each for one run."""

    def __init__(self):
        self._watched: Dict[subprocess.Popen, tuple] = {}  # process: (bytes, exceeded)
        self._changed = threading.Condition()
        self._thread: Optional[threading.Thread] = None

    def add(self, process: subprocess.Popen, mib: int, exceeded: threading.Event):
        with self._changed:
            self._watched[process] = (mib * 1024 * 1024, exceeded)
            if self._thread is None:
                self._thread = threading.Thread(target=self._loop, daemon=True)
                self._thread.start()
            self._changed.notify()

    def discard(self, process: subprocess.Popen):
        with self._changed:
            self._watched.pop(process, None)

    def _loop(self):
        while True:
            with self._changed:
                while not self._watched:
                    self._changed.wait()
                watched = list(self._watched.items())
            for process, (limit, exceeded) in watched:
                if process.poll() is None and resident_bytes(process.pid) > limit:
                    exceeded.set()
                    self.discard(process)
                    end_group(process)
            time.sleep(WATCH_SECONDS)


_watch = _Watch()


# A sanitizer's frame that names no line, only its file and offset, as
# Clang's runtime writes it when it cannot start llvm-symbolizer; and the
# summary that names the first frame so.
UNNAMED_FRAME = re.compile(r"^( *)#\d+ (0x[0-9a-f]+)  \((/[^()+]+)\+(0x[0-9a-f]+)\)"
                           r"(?: \(BuildId: [0-9a-f]+\))?$")
UNNAMED_SUMMARY = re.compile(r"^(SUMMARY: \S+: \S+ \((/[^()+]+)\+(0x[0-9a-f]+)\)"
                             r"(?: \(BuildId: [0-9a-f]+\))?) ?$")
FRAME = re.compile(r"^( *)#(\d+) (.*)$")
# The sandbox that llvm-symbolizer runs in: the check's own.
_symbolizing: List[Sandbox] = []


def _options(command: List[str]) -> List[str]:
    """The options of run_bounded.sh in command, where command runs it:
    first, or under expect, which plays a session through it."""
    script = RUN_BOUNDED[-1]
    if script not in command:
        return []
    options = command[command.index(script) + 1:]
    return options[:options.index("--")] if "--" in options else []


def _values(options: List[str], name: str) -> List[str]:
    return [options[at + 1] for at, option in enumerate(options[:-1]) if option == name]


def _symbolized(frames: List[tuple], sandbox: Sandbox, seen: List[str]) -> Dict[tuple, List[tuple]]:
    """For each (module, offset), its frames, innermost first, as (function,
    place), by one llvm-symbolizer for all: held as a run is, and seeing what
    the run saw (its own program, the system's folders), but for the filter."""
    symbolizer = shutil.which("llvm-symbolizer")
    asked = [(module, offset) for module, offset in frames
             if '"' not in module and module == module.encode("utf-8", "replace").decode()]
    if not symbolizer or not asked:
        return {}
    launcher = RUN_BOUNDED + ["--cpu-seconds", str(LIMITS["symbolize_seconds"]), "--file-mib", "1"]
    if "--memory" in sandbox.limits:
        launcher += ["--memory", "address-space", str(LIMITS["run_memory_mib"])]
    if "--processes" in sandbox.limits:
        launcher += ["--processes", str(LIMITS["run_tasks"])]
    if sandbox.users:
        launcher += ["--user", sandbox.users.next()]
        launcher += [each for group in _values(seen, "--group")[:1] for each in ("--group", group)]
    if sandbox.confine:
        launcher += ["--confine", sandbox.confine, "--system-only"]
        launcher += [each for folder in _values(seen, "--read") for each in ("--read", folder)]
    given = "".join(f'CODE "{module}" {offset}\n' for module, offset in asked).encode()
    with tempfile.TemporaryDirectory() as folder:
        outcome = run(launcher + ["--", symbolizer, "--relativenames", "--output-style=JSON"],
                      given, Path(folder) / "out", Path(folder) / "err",
                      LIMITS["symbolize_seconds"])
        answers = outcome.read("stdout", 1 << 20).decode("utf-8", errors="replace")
    found = {}
    # A line of JSON for each frame asked, in turn; one cut short by the limits ends them.
    for (module, offset), answer in zip(asked, answers.split("\n")):
        try:
            symbols = json.loads(answer)
        except ValueError:
            break
        if not isinstance(symbols, dict) or symbols.get("ModuleName") != module:
            break
        pairs = [(symbol.get("FunctionName") or "??",
                  f"{symbol['FileName']}:{symbol.get('Line', 0)}:{symbol.get('Column', 0)}"
                  if symbol.get("FileName") else "??:0:0")
                 for symbol in symbols.get("Symbol", []) if isinstance(symbol, dict)]
        if pairs and pairs[0][0] != "??":
            found[(module, offset)] = pairs
    return found


def symbolize(stderr: Path, command: List[str] = (), limit: int = 1 << 20):
    """Names the function and line of each unnamed frame of a sanitizer's
    report, as the sanitizer would with its symbolizer: a frame for each
    function inlined there, numbered in turn. Only the first frames are
    named, as many as symbolized_frames of limits.json; command is the run's
    own, whose view of the files the symbolizer gets."""
    if not _symbolizing or stderr.stat().st_size > limit:
        return
    lines = stderr.read_bytes().decode("utf-8", errors="surrogateescape").split("\n")
    wanted: Dict[tuple, None] = {}
    for line in lines:
        if len(wanted) >= LIMITS["symbolized_frames"]:
            break
        found = UNNAMED_FRAME.match(line)
        if found:
            wanted[(found.group(3), found.group(4))] = None
            continue
        found = UNNAMED_SUMMARY.match(line)
        if found:
            wanted[(found.group(2), found.group(3))] = None
    names = _symbolized(list(wanted), _symbolizing[-1], _options(list(command)))
    if not names:
        return
    kept, number = [], 0
    for line in lines:
        frame = FRAME.match(line)
        if frame and frame.group(2) == "0":
            number = 0
        unnamed = UNNAMED_FRAME.match(line)
        pairs = names.get((unnamed.group(3), unnamed.group(4))) if unnamed else None
        if pairs:
            for function, place in pairs:
                if place.startswith("??"):
                    place = f"({unnamed.group(3)}+{unnamed.group(4)})"
                elif place.endswith(":0"):
                    place = place[:-2]
                kept.append(f"{unnamed.group(1)}#{number} {unnamed.group(2)} in {function} {place}")
                number += 1
            continue
        if frame:
            line = f"{frame.group(1)}#{number} {frame.group(3)}"
            number += 1
        summary = UNNAMED_SUMMARY.match(line)
        pairs = names.get((summary.group(2), summary.group(3))) if summary else None
        if pairs:
            line = f"{summary.group(1)} in {pairs[0][0]}"
        kept.append(line)
    stderr.write_bytes("\n".join(kept).encode("utf-8", errors="surrogateescape"))


def _feed(pipe, given: bytes) -> Optional[threading.Thread]:
    """Writes given into the pipe and closes it: at once what the pipe holds
    (all of a case's input), the rest from a thread, which it returns."""
    written = 0
    if os.name == "posix":  # elsewhere a pipe cannot be written without blocking
        try:
            os.set_blocking(pipe.fileno(), False)
            written = os.write(pipe.fileno(), given) if given else 0
        except BlockingIOError:
            pass
        except OSError:  # a program that reads nothing, or stops reading, closes it early
            written = len(given)
    if written < len(given):
        if os.name == "posix":
            os.set_blocking(pipe.fileno(), True)
        feeder = threading.Thread(target=_feed_rest, args=(pipe, given[written:]), daemon=True)
        feeder.start()
        return feeder
    _close(pipe)
    return None


def _feed_rest(pipe, given: bytes):
    try:
        pipe.write(given)
    except (BrokenPipeError, OSError):
        pass
    finally:
        _close(pipe)


def _close(pipe):
    try:
        pipe.close()
    except OSError:
        pass


def end_group(process: subprocess.Popen):
    """Ends the process group that process leads, and every process below it
    in a group or session of its own, and waits for process: bubblewrap's
    process in the run's own namespace, and a run under expect, lead
    sessions of their own, and may outlive their parents where nothing else
    ends them."""
    below = descendants(process.pid) if process.poll() is None else []
    try:
        if hasattr(os, "killpg"):
            os.killpg(process.pid, signal.SIGKILL)
        else:  # Windows has no process groups of this kind
            process.kill()
    except (ProcessLookupError, PermissionError):
        pass
    for pid in below:
        for end in (os.killpg, os.kill):
            try:
                end(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
    process.wait()


def descendants(pid: int) -> List[int]:
    """Every process below pid, from /proc (Linux; none elsewhere)."""
    found, pending = [], [pid]
    while pending:
        each = pending.pop()
        try:
            tasks = os.listdir(f"/proc/{each}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{each}/task/{task}/children", encoding="ascii") as file:
                    children = [int(child) for child in file.read().split()]
            except (OSError, ValueError):
                continue
            found += children
            pending += children
    return found


def _starts():
    """Counts a run that is about to start; once the check is ending, holds
    its thread for good instead."""
    global _starting
    with _started:
        if not _ending:
            _starting += 1
            return
    threading.Event().wait()


def _started_as(process: Optional[subprocess.Popen]):
    """A run has started as process, or failed to where process is None."""
    global _starting
    with _started:
        _starting -= 1
        if process is not None:
            _running.add(process)
        _started.notify_all()


def keep_helper(process: subprocess.Popen):
    """Counts process, one of the check's own (a process of a class), among
    those that an interrupted check ends: it is told to end, so that it ends
    its own runs first."""
    with _running_lock:
        _helpers.add(process)
        _helper_pids.add(process.pid)


def forget_helper(process: subprocess.Popen):
    with _running_lock:
        _helpers.discard(process)


def adopt(sandbox: Sandbox):
    """Takes a sandbox that this or another process of the same check
    probed."""
    global _reaping
    _symbolizing.append(sandbox)
    if sandbox.ends_orphans:
        _reaping = _adopt_orphans()
    if not sandbox.confine:
        _hold_off_runs()


def _hold_off_runs():
    """Keeps a run that is not confined, which may be of this process's own
    user, from reaching into this process through /proc/PID/mem or its
    descriptors (Linux): the filter refuses ptrace and the like, but not
    the opening of a file."""
    if not sys.platform.startswith("linux"):
        return
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(4, 0, 0, 0, 0)  # PR_SET_DUMPABLE
    except (OSError, AttributeError):
        pass


def _adopt_orphans() -> bool:
    """Makes this process the one that a process left by its parent goes to
    (Linux), so that end_children finds it: a run under expect, or the inner
    process of bubblewrap, whose parent is ended first, may outlive it where
    nothing else ends it. Whether it could: from the start only where runs
    are not confined, whose orphans _end_orphans then ends with their run."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        return False


# Whether this process is where the processes that runs leave go, from the
# start, and ends them (where runs are not confined).
_reaping = False
# A process left behind may start others while it is being ended: the times
# that _end_orphans looks again.
ORPHAN_ROUNDS = 20


def _end_orphans():
    """Ends what runs left that this process adopted, and what is below it:
    each child of its own that is in no session of the check's (as each run
    and its own processes are) and that is no run that it started, looked for
    while no run is being started, so that each one started is among _running.
    Each is waited for, which puts what it started among this process's
    children too, and they are looked for again."""
    own = os.getsid(0)
    for _ in range(ORPHAN_ROUNDS):
        with _started:
            _started.wait_for(lambda: _starting == 0)
            known = {process.pid for process in _running | _helpers}
            found = [pid for pid, session in _children_sessions()
                     if session != own and pid not in known]
            for pid in found:
                for each in [pid] + descendants(pid):
                    for end in (os.killpg, os.kill):
                        try:
                            end(each, signal.SIGKILL)
                        except (ProcessLookupError, PermissionError):
                            pass
        if not found:
            return
        for pid in found:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


def _children_sessions() -> List[Tuple[int, int]]:
    """This process's children, ended or not, each with its session."""
    found, listed = [], set()
    for task in os.listdir(f"/proc/{os.getpid()}/task"):
        try:
            with open(f"/proc/{os.getpid()}/task/{task}/children", encoding="ascii") as file:
                listed.update(file.read().split())
        except OSError:
            pass
    for child in listed:
        try:
            with open(f"/proc/{child}/stat", encoding="ascii", errors="replace") as file:
                found.append((int(child), int(file.read().rsplit(")", 1)[1].split()[3])))
        except (OSError, ValueError, IndexError):
            continue
    return found


def end_all(seconds: float = 5):
    """Ends every run still going, for a check that is interrupted and ends:
    from then on no run starts. The check's own other processes are told to
    end, and are given seconds to end their runs."""
    global _ending
    _adopt_orphans()
    with _started:
        _ending = True
        helpers = list(_helpers)
    for helper in helpers:
        try:
            helper.terminate()
        except OSError:
            pass
    with _started:
        # A run being started now is counted: it is among _running once started.
        _started.wait_for(lambda: _starting == 0, timeout=5)
        processes = list(_running)
    for process in processes:
        end_group(process)
    deadline = time.monotonic() + seconds
    for helper in helpers:
        try:
            helper.wait(timeout=max(0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()


def end_children():
    """Ends the process group of every child still there: a run that a thread
    was starting when the interrupt came is not yet among runs' own. Each
    child leads a group of its own (but for a process of a class, which is
    in the check's own), and is ended by its id."""
    deadline = time.monotonic() + 2
    quiet = 0
    while quiet < 3 and time.monotonic() < deadline:
        children = _children()
        quiet = 0 if children else quiet + 1
        for child in children:
            for end in (os.killpg, os.kill):
                try:
                    end(child, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
        time.sleep(0.05)


def _children() -> List[int]:
    """The ids of this process's children that have not ended (Linux only)."""
    found, listed = [], []
    for task in os.listdir(f"/proc/{os.getpid()}/task") if os.path.isdir("/proc") else []:
        try:
            with open(f"/proc/{os.getpid()}/task/{task}/children", encoding="ascii") as file:
                listed += file.read().split()
        except OSError:
            pass
    for child in set(listed):
        try:
            with open(f"/proc/{child}/stat", encoding="ascii", errors="replace") as file:
                state = file.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            found.append(int(child))
    return found
