"""A watch: python3 check.py --watch DIR checks DIR, then checks a program
again as soon as one of its sources or headers is saved, until Ctrl-C.

Between checks it looks at DIR every watch_poll_seconds of limits.json with
handed_in.look, which opens no file and sees, within the caps of what is
handed in, the entries that a check copies: a write, a file renamed over
the old one (as many editors save), a file or a folder made, renamed or
removed. A change must look the same for watch_quiet_seconds, looked at
every poll, before its check starts, waited for at most watch_settle_seconds,
so that a file written in parts with a pause between them is not copied
half-way. Checks run one after another into one folder of results,
which the command line holds for the whole watch, and each compares what
it sees next with the look taken before it copied anything: a save during a
check is checked as soon as that check ends. A program whose copy is, byte
for byte, the one that was checked before keeps its results; every other is
checked again. Ctrl-C ends the watch, and every process it started, with
the exit status of the signal (130 for Ctrl-C): a watch gives no verdict."""
import dataclasses
import os
import shutil
import signal
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

from . import cache, checking, handed_in, model, project, report, results, toolchain
from .model import Kind
from .names import printable

OUT = project.WORK / "watch"
POLL_SECONDS = project.LIMITS["watch_poll_seconds"]
QUIET_SECONDS = project.LIMITS["watch_quiet_seconds"]
SETTLE_SECONDS = project.LIMITS["watch_settle_seconds"]
# Home, then clear the screen: what a terminal shows stays in its scrollback.
CLEAR = "\033[H\033[2J"
# A check whose copy was made while a file changed is dropped, and the folder
# looked at again; so many in a row at most, for a file that never rests.
DROPPED_AT_MOST = 3
PROGRAM_HEADING = "== {}: "


def settled(seen: handed_in.Look, look: Callable[[], Optional[handed_in.Look]],
            sleep=None, clock=None) -> Optional[handed_in.Look]:
    """What the folder shows once it has looked the same for
    watch_quiet_seconds, or after watch_settle_seconds at most, when a file
    keeps changing: seen is the look that showed the change, just taken."""
    sleep, clock = sleep or time.sleep, clock or time.monotonic
    since = clock()  # when the folder was first seen as seen shows it
    deadline = since + SETTLE_SECONDS
    while True:
        now = clock()
        if now - since >= QUIET_SECONDS or now >= deadline:
            return seen
        sleep(min(POLL_SECONDS, since + QUIET_SECONDS - now, deadline - now))
        again = look()
        if again != seen:
            # It may have changed at any time since the last look: the
            # quiet time counts from this one.
            seen, since = again, clock()


def changed(before: Optional[handed_in.Look], now: handed_in.Look,
            programs: List[str]) -> List[str]:
    """The programs that now shows otherwise than before: every one, where
    there was no folder before."""
    if before is None:
        return list(programs)
    return [name for name in programs if before.get(name) != now.get(name)]


def state(program: model.Program) -> str:
    """A program's state in one line: the heading of its report."""
    heading = report.program_report(program, "")[0]
    return heading[len(PROGRAM_HEADING.format(program.name)):]


def header(check: model.Check) -> List[str]:
    """What builds the programs and what holds their runs, as a check says it
    first."""
    return [f"check: {check.checks}"] + [f"check: {note}" for note in check.notes]


def screen(check: model.Check, checked: List[str], all_reports: str) -> List[str]:
    """What a watch shows after a check: what holds the runs, how many
    programs pass and which are not written yet, the state of each other
    program in a line, and the report of the program just checked where it
    does not pass, else of the first one that does not pass; then what looks
    laid out wrongly."""
    lines = header(check)
    if check.reason:
        lines.append(f"{check.name} is not checked: {check.reason}.")
    progress = report.progress(check)
    lines += progress
    lines += [f"  {program.name}: {state(program)}" for program in check.programs
              if program.name not in check.not_written or not progress]
    failing = [program for program in check.programs
               if not program.passed and program.kind not in model.NOT_FOUND]
    shown = ([program for program in failing if program.name in checked] + failing)[:1]
    for program in shown:
        lines += [""] + report.program_report(program, all_reports)
    if check.hints:
        lines.append("")
    lines += [f"{hint}." for hint in check.hints]
    return lines


class Watch:
    """One watch of a folder: the checks, one after another, and what each
    program's last check found."""

    def __init__(self, folder: Path, shown: str, programs: List[str], out: Path,
                 said: Callable[[Path], str], end_all: Callable[[], None], stream=sys.stdout):
        self.folder, self.shown, self.programs = folder, shown, programs
        self.out, self.said, self.end_all = out, said, end_all
        self.setting: Optional[checking.Setting] = None
        self.stream = stream
        self.terminal = stream.isatty()
        self.sleep, self.clock = time.sleep, time.monotonic  # a test gives a clock of its own
        # For each program, its model and the hashes of the files it was made from.
        self.kept: Dict[str, Tuple[model.Program, Dict[str, str]]] = {}
        self.seen: Optional[handed_in.Look] = None  # the look before the last check's copy
        self.checking: List[str] = []  # what the check in progress checks again
        self.dropped = 0  # the checks dropped in a row
        self.finished = False  # whether a check has written its results
        self.writing = False  # while the results are written, an interrupt waits
        self.interrupt = 0

    def look(self) -> Optional[handed_in.Look]:
        return handed_in.look(self.folder, self.programs)

    def run(self, preset: str, cache: Path):
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signal_number, self.interrupted)
        self.show([f"check --watch: checking {self.shown} ..."], clear=True)
        self.setting = checking.setting(toolchain.configure(preset, cache))
        self.show(header(self.setting.model(self.shown, [])))
        now = self.look()
        if now is None:
            self.gone()
        else:
            self.check(self.programs, now, [self.shown])
        while True:
            now = self.look()
            if now == self.seen:
                self.sleep(POLL_SECONDS)
                continue
            if now is None:
                self.gone()
                continue
            now = settled(now, self.look, self.sleep, self.clock)
            if now is None:
                continue
            again = changed(self.seen, now, self.programs)
            if self.seen is None:
                named, said = [self.shown], "is back"
            else:
                named, said = again or [self.shown], "changed"
            self.show([f"check --watch: {', '.join(named)} {said}: checking again ..."])
            self.check(again, now, named)

    def gone(self):
        self.seen = None
        there = "is gone" if not os.path.lexists(self.folder) else "is no folder that can be read"
        self.show([f"check --watch: {self.shown} {there}; the watch waits for it to come back "
                   "(Ctrl-C ends the watch).", self.results_line()], clear=True)

    def check(self, saved: List[str], seen: handed_in.Look, named: List[str]):
        """Checks the folder again: the programs saved, and every other one
        whose copy is not the one checked before; named is what an interrupt
        says was being checked."""
        before, self.seen, self.checking = self.seen, seen, named
        into = self.out / "handed-in.new"
        shutil.rmtree(into, ignore_errors=True)
        found = handed_in.take(self.folder, self.programs, into, self.shown)
        if self.look() != seen and self.dropped < DROPPED_AT_MOST:
            # The next check has every change since the last one.
            self.dropped += 1
            self.seen, self.checking = before, []
            return
        self.dropped = 0
        again = [name for name in self.programs if name in saved or not self.same(name, found)]
        for name in again:
            shutil.rmtree(self.out / "runs" / "1" / name, ignore_errors=True)
        # The programs not checked again are left out here, and their kept
        # models put back in their places.
        given = dataclasses.replace(found, programs={name: program for name, program
                                                     in found.programs.items() if name in again})
        checked = checking.check([given], self.setting, self.out / "runs", self.programs)[0]
        # A watch goes on for many checks: no more is kept of their runs than of one.
        cache.drop_copies()
        for program in checked.programs:
            if program.name in again:
                copy = found.programs.get(program.name)
                self.kept[program.name] = (program, copy.files if copy else {})
        checked.programs = [self.kept[name][0] for name in self.programs]
        self.write(checked, into)
        shown = model.load_check(self.out)
        lines = screen(shown, again, self.said(self.out / "report.txt"))
        self.show(lines + ["", self.results_line(),
                           f"check --watch: watching {self.shown}, checked at "
                           f"{time.strftime('%H:%M:%S')}: a save checks its program again; "
                           "Ctrl-C ends the watch."], clear=True)

    def same(self, name: str, found: handed_in.HandIn) -> bool:
        """Whether a program's copy is the one its kept model was made from,
        and that model is of a check that ran to its end."""
        kept = self.kept.get(name)
        copy = found.programs.get(name)
        return (kept is not None and copy is not None and not copy.refused
                and not found.refused and kept[0].kind in (Kind.PASSED, Kind.FAILED,
                                                           Kind.DOES_NOT_COMPILE)
                and kept[1] == copy.files)

    def write(self, checked: model.Check, copy: Path):
        """The results, whole: an interrupt meanwhile waits for them."""
        self.writing = True
        model.write_check(self.out, checked)
        results.write(self.out, checked)
        (self.out / "report.txt").write_text(report.all_failed(checked), encoding="utf-8")
        shutil.rmtree(self.out / "handed-in", ignore_errors=True)
        copy.replace(self.out / "handed-in")
        self.finished, self.checking, self.writing = True, [], False
        if self.interrupt:
            self.interrupted(self.interrupt, None)

    def results_line(self) -> str:
        if not self.finished:
            return "Results: none yet."
        return f"Results: {self.said(self.out / results.FILE)}"

    def show(self, lines: List[str], clear: bool = False):
        # What a program wrote is in a report: none of it may reach the terminal raw.
        text = printable("\n".join(lines)) + "\n"
        self.stream.write((CLEAR if clear and self.terminal else "") + text)
        self.stream.flush()

    def interrupted(self, signal_number, frame):
        if self.writing:
            self.interrupt = signal_number
            return
        self.end_all()
        during = (f" during a check of {', '.join(self.checking)}, which did not finish"
                  if self.checking else "")
        kept = (f"the results of its last check that finished are in {self.said(self.out)}"
                if self.finished else "no check of it finished")
        print(f"\nThe watch ended: it was interrupted{during}; {kept}.", file=sys.stderr,
              flush=True)
        os._exit(128 + signal_number)


def watch(folder: Path, shown: str, preset: str, out: Path, only: Optional[str], cache: Path,
          said: Callable[[Path], str], end_all: Callable[[], None]) -> int:
    """Watches folder until an interrupt ends the watch: the process ends
    then, with the signal's status. A program not handed in is listed as
    not written yet, and fails nothing."""
    for left in ("handed-in", "runs", "handed-in.new"):
        shutil.rmtree(out / left, ignore_errors=True)
    Watch(folder, shown, [only] if only else project.programs(), out, said, end_all).run(
        preset, cache)
    return 1
