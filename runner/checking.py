"""A check of one or more folders handed in, each read once into a copy by
handed_in.py: every program found is compiled from its copy, all of them
side by side, and every case of each is then run, side by side too, within
the limits. What comes out is the model, one model.Check for each folder.
A fault of the runner itself while it checks one program makes that
program not checked, with the reason, and never ends the others."""
import os
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

from . import build, golden, handed_in, hints, model, project, runs, sessions
from .golden import Target, Verdict
from .handed_in import HandIn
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
                           checks=self.toolchain.sentence(), preset=self.toolchain.preset)


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _available_mib() -> Optional[int]:
    try:
        with open("/proc/meminfo", encoding="ascii") as file:
            for line in file:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


def compiles_at_once() -> int:
    """As many compiles as cores, but no more than fit in the memory that is
    free, each at its limit."""
    available = _available_mib()
    fit = cores() if available is None else available // project.LIMITS["compile_memory_mib"]
    return max(1, min(cores(), fit))


def runs_at_once() -> int:
    """As many runs as fit in the memory that is free, each at its limit, and
    at least as many as cores: most cases wait (for a prompt, for their time
    to run out) far longer than they compute, so the cores alone would
    leave most of the machine idle."""
    available = _available_mib()
    fit = cores() if available is None else available // project.LIMITS["run_memory_mib"]
    return max(cores(), min(fit, project.LIMITS["runs_at_most"]))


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
                  toolchain.traps, env, files, toolchain.pattern)


def failure(messages: str, name: str) -> str:
    """Why a program that did not build did not, in a sentence: "does not
    link" where the compiler found no error and the linker did."""
    errors = messages
    for said in LINKER_FAILED:
        errors = errors.replace(said, "")
    links_not = NOT_LINKED in messages and "error:" not in errors
    return f"{name} {'does not link' if links_not else 'does not compile'}"


def check(handed_in: List[HandIn], setting: Setting, out: Path,
          known: Optional[List[str]] = None) -> List[model.Check]:
    """Checks every folder handed in, for the programs known (by default
    every program); out/N/ keeps what the runs of folder N wrote, N counted
    from 0."""
    known = known or project.programs()
    checking: List[Dict[str, _Program]] = []
    with ThreadPoolExecutor(compiles_at_once()) as compiling, \
            ThreadPoolExecutor(runs_at_once()) as running:
        pending: List[tuple] = []
        for number, each in enumerate(handed_in):
            programs: Dict[str, _Program] = {}
            checking.append(programs)
            if each.refused:
                continue
            for name, given in each.programs.items():
                if given.refused:
                    continue
                program = _Program(name, setting.cases(name))
                programs[name] = program
                scratch = out / str(number) / name
                pending.append((program, scratch, compiling.submit(
                    _build_then_run, program, given, setting, scratch, running)))
        for program, scratch, future in pending:
            try:
                started = future.result()
            except Exception as error:  # a fault of the runner's own
                program.fault = _fault(error, scratch, out)
                continue
            for run in started:
                try:
                    run.result()
                except Exception as error:
                    program.fault = program.fault or _fault(error, scratch, out)
    return [_model(each, programs, setting, known) for each, programs in zip(handed_in, checking)]


def _fault(error: Exception, scratch: Path, out: Path) -> str:
    """Keeps the traceback of a fault of the runner's own, and says it in a sentence."""
    scratch.mkdir(parents=True, exist_ok=True)
    place = scratch / "fault.txt"
    place.write_text("".join(traceback.format_exception(type(error), error,
                                                        error.__traceback__)), encoding="utf-8")
    shown = place.relative_to(out.parent).as_posix()
    return (f"the runner itself failed while it checked this program ({type(error).__name__}), "
            f"and its traceback is in {shown} beside the results; this is no fault of the "
            "program, please report it")


def _model(each: HandIn, checked: Dict[str, _Program], setting: Setting,
           known: List[str]) -> model.Check:
    programs = []
    for name in known:
        cases = setting.cases(name)
        unrun = setting.unrun(name)
        given = each.programs.get(name)
        program = checked.get(name)
        if each.refused:
            programs.append(model.not_run(name, model.Kind.NOT_CHECKED, each.refused, unrun))
        elif given is None:
            programs.append(model.not_run(name, model.Kind.NOT_HANDED_IN,
                                          each.misplaced.get(name, model.not_handed_in(name)),
                                          unrun))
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
            programs.append(model.ran(name, [_case(case, program.verdicts.get(case.name),
                                                   program.seconds.get(case.name, 0.0))
                                             for case in cases], program.built.messages))
    found = setting.model(each.shown, programs, each.hints)
    found.reason, found.blocking = each.refused, list(each.blocking)
    return found


def _case(case: project.Case, verdict: Optional[Verdict], seconds: float) -> model.Case:
    if verdict is None:
        return model.Case(case.name, case.holds, model.Status.ERROR,
                          finding="the case did not run")
    return model.Case(case.name, case.holds,
                      model.Status.PASS if verdict.passed else model.Status.FAIL,
                      verdict.lines, verdict.finding, verdict.output, verdict.code, seconds)


def _build_then_run(program: _Program, given, setting: Setting, scratch: Path, running):
    program.built = build.build(program.name, given, setting.toolchain, setting.sandbox)
    if not program.built.compiled:
        return []
    where = target(setting, program.built, handed_in.read(given, hints.READ_BYTES + 1))
    return [running.submit(_run_case, program, case, where, scratch) for case in program.cases]


def _run_case(program: _Program, case: project.Case, where: Target, scratch: Path):
    scratch.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    if case.is_session:
        verdict = sessions.play(case, where, scratch)
    else:
        verdict = golden.run(case, where, scratch)
    program.seconds[case.name] = time.monotonic() - started
    program.verdicts[case.name] = verdict
