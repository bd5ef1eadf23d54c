"""A check of one or more folders handed in, each read once into a copy by
handed_in.py: every program found is compiled from its copy, all of them
side by side, and every case of each is then run, side by side too, within
the limits, in the order of _Job's key. After the N-th case of a program,
in the order of its cases, that ran into its time limit (N is limits.json's
time_limits_per_program), its later cases are not run: which those are
follows from its cases' own results, never from which runs end first. A
folder may also have a budget of time for its runs together (a student's,
in a class), far above what its cases may take, past which what is left of
it is not checked. What comes out is the model, one model.Check for each
folder, as each one ends. A fault of the runner itself while it checks one
program (or one folder) makes that program (or folder) not checked, with
the reason and a file that keeps its traceback, and never ends the others;
every job ends, whatever it raises, so no fault leaves the check waiting."""
import heapq
import itertools
import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Set, Union

from . import build, golden, handed_in, hints, model, project, runs, sessions, timing
from .golden import Target, Verdict
from .handed_in import Fault, HandIn
from .project import LIMITS
from .toolchain import Toolchain

# The linker's words, which say that a program compiled and did not link.
NOT_LINKED = "undefined reference"
LINKER_FAILED = ("collect2: error: ld returned", "clang: error: linker command failed")


@dataclass
class _Program:
    """One program while it is checked."""
    name: str
    cases: List[project.Case]
    built: Optional[build.Built] = None
    verdicts: Dict[str, Verdict] = field(default_factory=dict)  # by case name
    seconds: Dict[str, float] = field(default_factory=dict)  # how long each case ran, by name
    fault: str = ""  # the runner's own failure on it, in a sentence
    # Its cases that did not run to their end: its folder's budget ran out.
    unfinished: Set[str] = field(default_factory=set)
    hurried: bool = False  # a case of it ran into its time limit, so its others go first

    def __post_init__(self):
        self.places = {case.name: place for place, case in enumerate(self.cases)}

    def cut(self) -> Optional[int]:
        """The place of the case after which none is run, as far as the
        cases that have ended tell: see last_run."""
        return last_run([self.verdicts[case.name].ran_out if case.name in self.verdicts
                         else None for case in self.cases])

    def after_cut(self, case: project.Case) -> bool:
        cut = self.cut()
        return cut is not None and self.places[case.name] > cut


@dataclass
class Setting:
    """What every folder of one check shares."""
    toolchain: Toolchain
    sandbox: runs.Sandbox
    sessions: bool  # whether sessions are played: expect is there, and no Wine
    notes: List[str] = field(default_factory=list)  # for the start of the report

    def cases(self, program: str) -> List[project.Case]:
        """The cases of a program that this check runs."""
        return [case for case in project.cases_of(program)
                if self.sessions or not case.is_session]

    def unrun(self, program: str) -> List[model.Case]:
        """The cases of a program, none of them run."""
        return [model.Case(case.name, case.holds, model.Status.ERROR,
                           code=golden.test_code(case)) for case in self.cases(program)]

    def model(self, name: str, programs: List[model.Program], hints=()) -> model.Check:
        return model.Check(name, programs, hints=list(hints),
                           notes=self.notes + self.sandbox.notes,
                           checks=self.toolchain.sentence(), preset=self.toolchain.preset,
                           brief=self.brief)

    @property
    def brief(self) -> str:
        """What checks, in a few words: the compiler, and whether runs are
        confined and sessions played, which a learner must not miss."""
        said = [self.toolchain.short(),
                "runs confined" if self.sandbox.confine else "runs not confined"]
        if not self.sessions:
            said.append("no sessions")
        return ", ".join(said)


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _available_mib() -> Optional[int]:
    """The memory free for the check: the machine's, or less where the
    check's own control group, as in a container, holds it to less."""
    found = None
    try:
        with open("/proc/meminfo", encoding="ascii") as file:
            for line in file:
                if line.startswith("MemAvailable:"):
                    found = int(line.split()[1]) // 1024
    except OSError:
        pass
    held = _group_room_mib()
    if held is not None:
        found = held if found is None else min(found, held)
    return found


def _group_room_mib(cgroup: Path = Path("/proc/self/cgroup"),
                    root: Path = Path("/sys/fs/cgroup")) -> Optional[int]:
    """What the limit of this process's control group (cgroup v2) leaves
    free, or None where none is set."""
    try:
        with open(cgroup, encoding="ascii") as file:
            group = next((line.strip()[3:] for line in file if line.startswith("0::")), None)
        if group is None:
            return None
        folder = root / group.lstrip("/")
        limit = (folder / "memory.max").read_text(encoding="ascii").strip()
        if limit == "max":
            return None
        used = int((folder / "memory.current").read_text(encoding="ascii").strip())
        return max(0, int(limit) - used) // (1024 * 1024)
    except (OSError, ValueError):
        return None


def compiles_at_once() -> int:
    """As many compiles as cores, but no more than fit in the memory that is
    free, each at its limit."""
    available = _available_mib()
    fit = cores() if available is None else available // project.LIMITS["compile_memory_mib"]
    return max(1, min(cores(), fit))


def runs_at_once() -> int:
    """As many runs as fit in the memory that is free, each at its limit, up
    to runs_at_most, whatever the cores: most cases wait (for a prompt, for
    their time to run out) far longer than they compute, so that more runs
    than cores keep the machine busy, but a container may see far more
    cores than its memory holds runs. Where the free memory is not known, as
    many as cores; one at least."""
    available = _available_mib()
    fit = cores() if available is None else available // project.LIMITS["run_memory_mib"]
    return max(1, min(fit, project.LIMITS["runs_at_most"]))


def setting(toolchain: Toolchain) -> Setting:
    sandbox = runs.probe(toolchain.uses_address, toolchain.windows)
    plays = sessions.available() and not toolchain.windows
    notes = []
    if toolchain.windows:
        notes.append("the sessions are not played for Windows programs: they need this "
                     "machine's own terminal, so they are no cases of this check")
    elif not plays:
        notes.append("expect is not installed, so the sessions are not played (install the "
                     "Debian package expect to play them)")
    return Setting(toolchain, sandbox, plays, notes)


def target(setting: Setting, built: build.Built, files: Dict[str, bytes]) -> Target:
    toolchain = setting.toolchain
    env = runs.environment()
    if toolchain.windows:
        env["HOME"] = os.environ.get("HOME", "/tmp")
    return Target(built.file, setting.sandbox, toolchain.emulator, toolchain.line_end,
                  toolchain.traps, env, files, toolchain.pattern, toolchain.server)


def failure(messages: str, name: str) -> str:
    """Why a program that did not build did not, in a sentence: "does not
    link" where the compiler found no error and the linker did."""
    errors = messages
    for said in LINKER_FAILED:
        errors = errors.replace(said, "")
    links_not = NOT_LINKED in messages and "error:" not in errors
    return f"{name} {'does not link' if links_not else 'does not compile'}"


def last_run(ran_out: List[Optional[bool]]) -> Optional[int]:
    """Of a program's cases in their order, whether each ran into its time
    limit (None for one that has not ended): the place of the N-th that did,
    after which no case of the program is run, or None while fewer did. As
    more cases end, the place can only move earlier, so a case before it is
    run whatever ends later, and one after it is never needed."""
    found = 0
    for place, limited in enumerate(ran_out):
        found += bool(limited)
        if found == LIMITS["time_limits_per_program"]:
            return place
    return None


def most_seconds(case: project.Case) -> float:
    """The most that a case may take within its own limits."""
    return sessions.seconds() if case.is_session else golden.most_seconds(case)


@dataclass
class Budget:
    """How long the runs of one folder (a student's) may take, their seconds
    added up, before what is left of its check is stopped; and the reason
    that its unfinished programs are given."""
    seconds: float
    reason: str


def student_budget() -> Budget:
    """A student's budget in a class: a few times what every case of every
    program may take within its own limits, so that it never stops a
    program whose cases keep to them, however long the others take."""
    times = LIMITS["student_budget_times"]
    seconds = times * sum(most_seconds(case) for program in project.programs()
                          for case in project.cases_of(program))
    return Budget(seconds, f"the check of this student stopped before every case of this "
                           f"program had run: the student's runs had taken {seconds:g} s together, "
                           f"the most that one student may have ({times:g} times what every case "
                           "of every program may take within its own limits)")


def check(handed_in: List[HandIn], setting: Setting, out: Path,
          known: Optional[List[str]] = None, budget: Optional[Budget] = None) -> List[model.Check]:
    """Checks every folder handed in, for the programs known (by default
    every program); out/N/ keeps what the runs of the N-th folder wrote, N
    counted from 1."""
    found: Dict[int, model.Check] = {}
    check_each(handed_in, setting, out, known or project.programs(), budget, found.__setitem__)
    return [found[number] for number in range(len(handed_in))]


def check_each(handed_in: List[HandIn], setting: Setting, out: Path, known: List[str],
               budget: Optional[Budget], done):
    """Checks every folder as check does, in this process, calling
    done(number, check) as each one ends."""
    checker = Checker(setting, out, known, compiles_at_once(), runs_at_once(), budget, done)
    for number, each in enumerate(handed_in):
        checker.add(number, each)
    checker.finish()


@dataclass
class _Folder:
    """One folder while it is checked."""
    number: int
    handed_in: HandIn
    programs: Dict[str, _Program] = field(default_factory=dict)
    jobs: int = 0  # its compiles and cases not yet done
    spent: float = 0.0  # the seconds that its cases that have ended took
    running: Dict[int, "_Job"] = field(default_factory=dict)  # its cases under way, by id
    stopped: bool = False  # its budget ran out
    fault: str = ""  # the runner's own failure on the folder as a whole, in a sentence

    def used(self, now: float) -> float:
        return self.spent + sum(now - job.begun for job in self.running.values())


@dataclass(order=True)
class _Job:
    """A case waiting to run; the lowest key runs first."""
    key: tuple
    folder: _Folder = field(compare=False)
    program: _Program = field(compare=False)
    case: project.Case = field(compare=False)
    where: Target = field(compare=False)
    taken: bool = field(default=False, compare=False)
    begun: float = field(default=0.0, compare=False)
    group: runs.Group = field(default_factory=runs.Group, compare=False)  # its runs
    skipped: bool = field(default=False, compare=False)  # ended as one after the cut


# The order in which cases start: those of a program a case of which ran
# into its time limit first, in the order of its cases, so that the cases
# after the cut are known, and not run, as soon as may be; then sessions,
# which take longest, then the rest; each in the order of the folders.
HURRIED, SESSION, RUN = 0, 1, 2
# How often a folder's budget is looked at.
BUDGET_SECONDS = 0.2


class Checker:
    """Checks folders as they are added: every program's compile on a pool
    of threads, then its cases on threads of their own, taken in the order of
    _Job's key. done(number, check) is called as each folder ends, from the
    thread that ended it."""

    def __init__(self, setting: Setting, out: Path, known: List[str], compiles: int,
                 runs_at_once: int, budget: Optional[Budget], done):
        self.setting, self.out, self.known, self.budget, self.done = (setting, out, known,
                                                                     budget, done)
        self._compiling = ThreadPoolExecutor(compiles)
        self._changed = threading.Condition()
        self._queue: List[_Job] = []
        self._order = itertools.count()
        self._folders: Dict[int, _Folder] = {}
        self._to_compile = 0  # cases of programs still compiling
        self._closing = False
        # What kept a folder's results from being told: it ends the check.
        self._failed: Optional[Exception] = None
        self._telling = 0  # calls of done under way
        self._threads = [threading.Thread(target=self._runs, daemon=True)
                         for _ in range(runs_at_once)]
        if budget:
            self._threads.append(threading.Thread(target=self._watch_budgets, daemon=True))
        for thread in self._threads:
            thread.start()

    def add(self, number: int, each: HandIn):
        folder = _Folder(number, each)
        with self._changed:
            self._folders[number] = folder
            folder.jobs += 1  # until every compile is submitted
        try:
            if each.fault:
                folder.fault = _fault(each.fault, self.runs_of(folder), self.out, "this student")
            elif not each.refused:
                for name, given in each.programs.items():
                    if not given.refused:
                        self._add_program(folder, name, given)
        except Exception as error:  # a fault of the runner's own, on this folder alone
            folder.fault = _fault(error, self.runs_of(folder), self.out, "this student")
        self._job_done(folder)

    def _add_program(self, folder: _Folder, name: str, given: handed_in.Program):
        program = _Program(name, self.setting.cases(name))
        folder.programs[name] = program
        if given.fault:  # while it was copied
            program.fault = _fault(given.fault, self._scratch(folder, program), self.out)
            return
        with self._changed:
            folder.jobs += 1
            self._to_compile += len(program.cases)
        try:
            self._compiling.submit(self._compile, folder, program, given)
        except BaseException:  # never submitted, so never done
            with self._changed:
                folder.jobs -= 1
                self._to_compile -= len(program.cases)
            raise

    def waiting(self) -> int:
        """The cases not yet begun, those of programs still compiling among them."""
        with self._changed:
            return len(self._queue) + self._to_compile

    def finish(self):
        """Waits for every folder added to end, then ends the threads. A
        fault that kept a folder's results from being told ends the runs of
        the others at once, and is raised here."""
        with self._changed:
            while (self._folders and not self._failed) or self._telling:
                self._changed.wait()
            self._closing = True
            left = list(self._folders.values()) if self._failed else []
            if self._failed:
                self._queue.clear()
            ending = [job for folder in left for job in folder.running.values()]
            self._changed.notify_all()
        for job in ending:
            job.group.end()
        self._compiling.shutdown(cancel_futures=bool(left))
        if self._failed:
            raise self._failed

    def _scratch(self, folder: _Folder, program: _Program) -> Path:
        return self.runs_of(folder) / program.name

    def runs_of(self, folder: _Folder) -> Path:
        """Where the runs of a folder write, numbered from 1 as a class's
        students and their copies are."""
        return self.out / str(folder.number + 1)

    def _compile(self, folder: _Folder, program: _Program, given):
        scratch = self._scratch(folder, program)
        where = None
        try:
            with timing.step("compile"):
                program.built = build.build(program.name, given, self.setting.toolchain,
                                            self.setting.sandbox)
            timing.count("compiles reused" if program.built.reused else "compiles made")
            if not program.built.compiled:
                timing.count("compiles failed")
            else:
                where = target(self.setting, program.built,
                               handed_in.read(given, hints.READ_BYTES + 1))
        except Exception as error:  # a fault of the runner's own
            program.fault = _fault(error, scratch, self.out)
        with self._changed:
            self._to_compile -= len(program.cases)
            if where is not None and not program.fault:
                for case in program.cases:
                    tier = SESSION if case.is_session else RUN
                    self._push(_Job((tier, folder.number, next(self._order)), folder, program,
                                    case, where))
        self._job_done(folder)

    def _push(self, job: _Job):
        """Queues a job, the lock held."""
        job.folder.jobs += 1
        heapq.heappush(self._queue, job)
        self._changed.notify()

    def _hurry(self, program: _Program):
        """Puts the cases of program that have not begun before all others, the lock held."""
        if program.hurried:
            return
        program.hurried = True
        for job in list(self._queue):
            if job.program is program and not job.taken:
                job.taken = True
                job.folder.jobs -= 1
                self._push(_Job((HURRIED,) + job.key[1:], job.folder, program, job.case,
                                job.where))

    def _runs(self):
        while True:
            with self._changed:
                while not self._queue and not self._closing:
                    self._changed.wait()
                if not self._queue:
                    return
                job = heapq.heappop(self._queue)
                if job.taken:
                    continue
                job.taken = True
                folder, program = job.folder, job.program
                job.begun = time.monotonic()
                if self.budget and folder.used(job.begun) >= self.budget.seconds:
                    folder.stopped = True
                wanted = not program.after_cut(job.case)
                starts = wanted and not folder.stopped
                if starts:
                    folder.running[id(job)] = job
                elif wanted:
                    program.unfinished.add(job.case.name)
            try:
                if starts:
                    self._ran(job, self._run(job))
            except Exception as error:  # a fault of the runner's own, in what follows a run
                job.program.fault = job.program.fault or _fault(
                    error, self._scratch(folder, job.program), self.out)
            finally:  # the job ends whatever was raised, so no one waits for it
                self._job_done(folder)

    def _ran(self, job: _Job, verdict: Optional[Verdict]):
        """Keeps what a case's run found, and ends the runs of its program
        that the cut leaves unneeded."""
        folder, program, ending = job.folder, job.program, []
        with self._changed:
            del folder.running[id(job)]
            took = time.monotonic() - job.begun
            program.seconds[job.case.name] = took
            folder.spent += took
            if verdict:
                program.verdicts[job.case.name] = verdict
            if verdict and verdict.ran_out:
                self._hurry(program)
                ending = [each for each in folder.running.values()
                          if each.program is program and program.after_cut(each.case)]
                for each in ending:
                    each.skipped = True
        for each in ending:  # not needed now, whatever they would find
            each.group.end()

    def _run(self, job: _Job) -> Optional[Verdict]:
        """The verdict of a case, or None where the run was ended or the
        runner itself failed."""
        program, case, scratch = job.program, job.case, self._scratch(job.folder, job.program)
        try:
            scratch.mkdir(parents=True, exist_ok=True)
            with timing.step("sessions" if case.is_session else "runs"), runs.within(job.group):
                if case.is_session:
                    return sessions.play(case, job.where, scratch)
                return golden.run(case, job.where, scratch)
        except runs.Ended:
            if not job.skipped:
                with self._changed:
                    program.unfinished.add(case.name)
        except Exception as error:  # a fault of the runner's own
            program.fault = program.fault or _fault(error, scratch, self.out)
        return None

    def _watch_budgets(self):
        """Stops every folder whose runs have used up its budget, and ends
        those of its runs that are under way."""
        while True:
            time.sleep(BUDGET_SECONDS)
            now = time.monotonic()
            with self._changed:
                if self._closing:
                    return
                spent = [folder for folder in self._folders.values()
                         if not folder.stopped and folder.used(now) >= self.budget.seconds]
                for folder in spent:
                    folder.stopped = True
                ending = [job for folder in spent for job in folder.running.values()]
            for job in ending:
                job.group.end()

    def _job_done(self, folder: _Folder):
        with self._changed:
            folder.jobs -= 1
            # Once a folder's results could not be told, no other's are.
            if folder.jobs or self._failed:
                return
            self._telling += 1
        try:
            if not folder.fault:
                try:
                    found = _model(folder.handed_in, folder.programs, self.setting, self.known,
                                   self.budget)
                except Exception as error:  # a fault of the runner's own, on this folder alone
                    folder.fault = _fault(error, self.runs_of(folder), self.out, "this student")
            if folder.fault:
                found = self.setting.model(folder.handed_in.shown, [
                    model.not_run(name, model.Kind.NOT_CHECKED, folder.fault,
                                  self.setting.unrun(name)) for name in self.known])
            self.done(folder.number, found)
        except Exception as error:  # its results were not written, or not sent
            with self._changed:
                self._failed = self._failed or error
        finally:
            with self._changed:
                self._telling -= 1
                del self._folders[folder.number]
                self._changed.notify_all()


def _fault(error: Union[Exception, Fault], scratch: Path, out: Path,
           what: str = "this program") -> str:
    """Keeps the traceback of a fault of the runner's own (an exception, or
    a Fault), and says it in a sentence; a traceback that cannot be kept is
    said to be lost, so that this never raises."""
    kept = error if isinstance(error, Fault) else Fault.of(error)
    try:
        scratch.mkdir(parents=True, exist_ok=True)
        place = scratch / "fault.txt"
        place.write_text(kept.traceback, encoding="utf-8")
        where = f"its traceback is in {place.relative_to(out.parent).as_posix()} beside the results"
    except Exception as failed:
        where = f"its traceback could not be kept ({type(failed).__name__})"
    return (f"the runner itself failed while it checked {what} ({kept.kind}), and {where}; "
            f"this is no fault of {what.replace('this ', 'the ')}, please report it")


def _model(each: HandIn, checked: Dict[str, _Program], setting: Setting,
           known: List[str], budget: Optional[Budget] = None) -> model.Check:
    programs = []
    for name in known:
        cases = setting.cases(name)
        unrun = setting.unrun(name)
        given = each.programs.get(name)
        program = checked.get(name)
        if each.refused:
            programs.append(model.not_run(name, model.Kind.NOT_CHECKED, each.refused, unrun))
        elif given is None:
            if name in each.misplaced:
                programs.append(model.not_run(name, model.Kind.LAID_OUT_WRONGLY,
                                              each.misplaced[name], unrun))
            else:
                programs.append(model.not_run(name, model.Kind.NOT_HANDED_IN,
                                              model.not_handed_in(name), unrun))
        elif given.refused:
            programs.append(model.not_run(name, model.Kind.REFUSED, given.refused, unrun))
        elif program.fault:
            programs.append(model.not_run(name, model.Kind.NOT_CHECKED, program.fault, unrun))
        elif not program.built.compiled:
            built = program.built
            programs.append(model.not_run(name, model.Kind.DOES_NOT_COMPILE,
                                          failure(built.messages, name), unrun, built.messages,
                                          built.stopped))
        else:
            cut = program.cut()
            kept = cases if cut is None else cases[:cut + 1]
            if any(case.name in program.unfinished for case in kept):
                programs.append(model.not_run(name, model.Kind.NOT_CHECKED, budget.reason,
                                              unrun))
                continue
            found = [_case(case, program.verdicts.get(case.name),
                           program.seconds.get(case.name, 0.0)) for case in kept]
            if cut is not None:
                verdicts = [(case, program.verdicts.get(case.name)) for case in kept]
                why = not_run_after(name, [(case, verdict) for case, verdict in verdicts
                                           if verdict and verdict.ran_out])
                found += [model.Case(case.name, case.holds, model.Status.ERROR, [why], why,
                                     code=golden.test_code(case)) for case in cases[cut + 1:]]
            programs.append(model.ran(name, found, program.built.messages))
    found = setting.model(each.shown, programs, each.hints)
    found.reason, found.blocking = each.refused, list(each.blocking)
    return found


# What a case that ran into its time limit was doing then, in a few words.
DOING = {runs.BUSY: "busy computing", runs.BLOCKED: "waiting, neither computing nor reading "
         "its input", runs.READING: "waiting for input"}


def _doing(case: project.Case, verdict: Verdict) -> str:
    said = DOING.get(verdict.doing, "")
    if verdict.doing == runs.READING and not case.is_session:
        said += " after its input had ended"
    return said


def not_run_after(program: str, limited: List[tuple]) -> str:
    """Why the cases of a program after the cut were not run: the cases, with
    their verdicts, that ran into their time limit, each with what it was
    doing where that is known."""
    doing = [_doing(case, verdict) for case, verdict in limited]
    if len(set(doing)) == 1:
        each = " each time" if len(limited) > 1 else ""
        named = _and([case.name for case, _ in limited]) + (f", {doing[0]}{each}"
                                                            if doing[0] else "")
    else:
        named = _and([case.name + (f" ({said})" if said else "")
                      for (case, _), said in zip(limited, doing)])
    return (f"not run: {program} ran into its time limit in {named}, and no case after the "
            f"{_ordinal(len(limited))} in cases.txt that does so is run")


def _ordinal(number: int) -> str:
    return {1: "first", 2: "second", 3: "third"}.get(number, f"{number}th")


def _and(names: List[str]) -> str:
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]


def _case(case: project.Case, verdict: Optional[Verdict], seconds: float) -> model.Case:
    if verdict is None:
        return model.Case(case.name, case.holds, model.Status.ERROR,
                          finding="the case did not run")
    return model.Case(case.name, case.holds,
                      model.Status.PASS if verdict.passed else model.Status.FAIL,
                      verdict.lines, verdict.finding, verdict.output, verdict.code, seconds,
                      verdict.output_cut)
