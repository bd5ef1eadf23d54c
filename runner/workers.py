"""A class checked by several processes of the runner at once, each a
checking.Checker of its own: one process keeps only so many runs going
before its own Python, which starts each run and judges it, is what they
all wait for. The class's process hands out one student at a time to
whichever process asks for more work, takes back each student's results,
and ends them all when it is interrupted. A process that fails makes the
students it held not checked, with the reason, and never ends the class:
once none is left, the class's own process checks the rest itself.

  python3 -m runner.workers FD   (started by the class, never by hand)

Everything passes over a socket between the class's own processes, as
Python's pickled objects: what the students handed in is data in them."""
import dataclasses
import math
import os
import signal
import socket
import subprocess
import sys
import threading
from multiprocessing.connection import Connection, wait
from pathlib import Path
from typing import Callable, List, Optional, Set

from . import cache, checking, model, project, runs, timing
from .handed_in import HandIn

# How long a process that is told to end may take to end its runs.
ENDING_SECONDS = 5


def processes_for(students: int) -> int:
    """How many processes check a class: enough that none keeps more than
    runs_per_process runs going, and at most one for every
    students_per_process students."""
    if os.name != "posix":  # a process is handed its socket by descriptor
        return 1
    wanted = math.ceil(checking.runs_at_once() / project.LIMITS["runs_per_process"])
    return max(1, min(wanted, students // project.LIMITS["students_per_process"],
                      checking.cores()))


def shares(total: int, processes: int) -> List[int]:
    """What each process may have going at once, of total for them all: as
    even as may be, and no more than total together, but for one each where
    total is less than the processes."""
    return [max(1, total // processes + (number < total % processes))
            for number in range(processes)]


def check(handed_in: List[HandIn], setting: checking.Setting, out: Path, known: List[str],
          budget: Optional[checking.Budget], done: Callable[[int, model.Check], None],
          processes: int):
    """Checks every folder with processes processes, calling done(number,
    check) as each folder ends, N counted from 0 as checking.check counts."""
    runs_at_once = shares(checking.runs_at_once(), processes)
    compiles = shares(checking.compiles_at_once(), processes)
    sandbox = setting.sandbox
    # Each process hands out spare users of its own, and keeps its own copies
    # of the programs it runs.
    given = dataclasses.replace(setting, sandbox=dataclasses.replace(sandbox, users=None,
                                                                     own=None))
    start = {"setting": given, "users": sandbox.users is not None, "out": out, "known": known,
             "budget": budget, "began": timing.began(), "times": timing.wanted()}
    workers = [_Worker(number, dict(start, compiles=compiles[number], runs=runs_at_once[number]),
                       out) for number in range(processes)]
    left = list(enumerate(handed_in))
    left.reverse()
    try:
        while any(worker.connection for worker in workers):
            ready = wait([worker.connection for worker in workers if worker.connection])
            for worker in workers:
                if worker.connection in ready:
                    worker.receive(left, done, lambda number: _lost(
                        number, handed_in[number], setting, known, worker))
        if left:  # no process was left to take them: this one checks them
            checker = checking.Checker(setting, out, known, checking.compiles_at_once(),
                                       checking.runs_at_once(), budget, done)
            for number, each in reversed(left):
                checker.add(number, each)
            checker.finish()
    finally:
        for worker in workers:
            worker.close()


def _lost(number: int, each: HandIn, setting: checking.Setting, known: List[str],
          worker: "_Worker") -> model.Check:
    """The results of a folder whose process ended before it was checked."""
    how = worker.ending()
    if worker.log.exists():
        how += (f" (what it said is in {worker.log.relative_to(worker.log.parents[1])} beside "
                "the results)")
    reason = (f"the runner itself failed while it checked this student: the process that "
              f"checked it ended {how}; this is no fault of the student's, please report it")
    return setting.model(each.shown, [model.not_run(name, model.Kind.NOT_CHECKED, reason,
                                                    setting.unrun(name)) for name in known])


class _Worker:
    """One process of the class, as the class's own process sees it."""

    def __init__(self, number: int, start: dict, out: Path):
        mine, theirs = socket.socketpair()
        env = dict(os.environ)
        env.pop(timing.VARIABLE, None)  # its times come back to the class's own process
        # Whatever it might say goes to a file beside the runs, never to the
        # teacher's terminal.
        out.mkdir(parents=True, exist_ok=True)
        self.log = out / f"process-{number}.log"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [sys.executable, "-m", "runner.workers", str(theirs.fileno())],
                pass_fds=[theirs.fileno()], cwd=project.ROOT, env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        runs.keep_helper(self.process)
        theirs.close()
        self.connection: Optional[Connection] = Connection(mine.detach())
        self.held: Set[int] = set()
        try:
            self.connection.send(start)
        except OSError:  # it ended at once: the class goes on without it
            self.close()

    def receive(self, left: list, done, lost):
        try:
            message = self.connection.recv()
        except (EOFError, OSError):
            self._ended(done, lost)
            return
        what = message[0]
        if what == "more":
            given = left.pop() if left else None
            try:
                self.connection.send(("folder",) + given if given else ("none",))
            except OSError:  # it ended meanwhile: another process takes the folder
                if given:
                    left.append(given)
                self._ended(done, lost)
                return
            if given:
                self.held.add(given[0])
        elif what == "done":
            number, found = message[1], message[2]
            self.held.discard(number)
            done(number, found)
        elif what == "times":  # its last message
            timing.merge(message[1])
            self.close()

    def _ended(self, done, lost):
        self.close()
        for number in sorted(self.held):
            done(number, lost(number))
        self.held.clear()

    def ending(self) -> str:
        """How its process ended, in words."""
        try:
            status = self.process.wait(timeout=ENDING_SECONDS)
        except subprocess.TimeoutExpired:
            return "without a word"
        return f"killed by signal {-status}" if status < 0 else f"with status {status}"

    def close(self):
        if self.connection:
            self.connection.close()
            self.connection = None
        try:
            self.process.wait(timeout=ENDING_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        runs.forget_helper(self.process)
        try:
            if not self.log.stat().st_size:
                self.log.unlink()
        except OSError:
            pass


def _serve(connection: Connection):
    """What one process of a class does: asks for folders while it has room,
    checks them, and sends each one's results back."""
    start = connection.recv()
    timing.begin(start["began"], start["times"])
    setting = start["setting"]
    if start["users"]:
        setting.sandbox.users = runs.SpareUsers()
    runs.adopt(setting.sandbox)
    sending = threading.Lock()
    state = {"asked": False, "last": False, "open": 0}
    changed = threading.Condition()

    def send(message):
        with sending:
            connection.send(message)

    def ask():
        """Asks for one more folder while too few cases wait, the lock held."""
        if not state["asked"] and not state["last"] and \
                checker.waiting() < start["runs"] * ROOM:
            state["asked"] = True
            send(("more",))

    def done(number: int, found: model.Check):
        send(("done", number, found))
        with changed:
            state["open"] -= 1
            ask()
            changed.notify_all()

    checker = checking.Checker(setting, start["out"], start["known"], start["compiles"],
                               start["runs"], start["budget"], done)
    with changed:
        ask()
    while True:
        message = connection.recv()
        with changed:
            state["asked"] = False
            if message[0] == "none":
                state["last"] = True
                break
            state["open"] += 1
        checker.add(message[1], message[2])
        with changed:
            ask()
    # Nothing more comes but the end of the connection: sooner, if the
    # class's process ends before this one has finished.
    finished = threading.Event()
    watching = threading.Thread(target=_until_closed, args=(connection, finished), daemon=True)
    watching.start()
    checker.finish()
    send(("times", timing.report()))
    finished.set()
    watching.join()


def _until_closed(connection: Connection, finished: threading.Event):
    try:
        connection.recv()
    except (EOFError, OSError):
        pass
    if not finished.is_set():
        _end(1)


def _end(status: int):
    """Ends every run of this process and what it keeps while it runs, then
    the process, at once: its threads, which may be waiting for runs or for
    the class, are not waited for."""
    runs.end_all()
    runs.end_children()
    cache.drop_own()
    runs.drop_filters()
    os._exit(status)


# A process asks for another folder while fewer cases than this many times
# its runs at once wait to begin.
ROOM = 4


def _stop(signal_number, frame):
    """Ends every run of this process at once: its class was interrupted. A
    Ctrl-C reaches this process and the class's, which then tells it to end
    too: once is enough."""
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_IGN)
    _end(128 + signal_number)


def main(arguments: List[str]) -> int:
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signal_number, _stop)
    connection = Connection(int(arguments[0]))
    try:
        _serve(connection)
    except (EOFError, ConnectionError):  # the class's process ended first, even killed
        _end(1)
    finally:
        runs.end_all()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
