"""A check of one or more folders handed in, each laid out as this project
is: every program found is compiled, all of them side by side, and every
case of each is then run, side by side too, within the limits. What comes
out is data, one Checked for each folder, which results.py writes."""
import os
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

from . import build, finding, golden, project, runs, sessions
from .golden import Target, Verdict
from .toolchain import Toolchain


@dataclass
class Program:
    name: str
    refused: str = ""  # why it is not checked, though it was handed in
    built: Optional[build.Built] = None
    cases: List[project.Case] = field(default_factory=list)
    verdicts: Dict[str, Verdict] = field(default_factory=dict)  # by case name

    @property
    def verdict(self) -> str:
        if self.refused:
            return "not checked"
        if not self.built or not self.built.compiled:
            return "does not compile"
        return "pass" if all(v.passed for v in self.verdicts.values()) else "fail"


@dataclass
class Checked:
    folder: Path
    found: finding.Found
    programs: Dict[str, Program] = field(default_factory=dict)


@dataclass
class Setting:
    """What every folder of one check shares."""
    toolchain: Toolchain
    sandbox: runs.Sandbox
    sessions: bool  # whether sessions are played: expect is there, and no Wine
    notes: List[str] = field(default_factory=list)  # for the start of the report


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
                  toolchain.traps, env, files)


def check(folders: List[Path], setting: Setting, out: Path) -> List[Checked]:
    """Checks every folder; out/N/ keeps what the runs of folder N wrote."""
    known = project.programs()
    return check_found([finding.find(folder, known) for folder in folders], setting, out)


def check_found(found: List[finding.Found], setting: Setting, out: Path) -> List[Checked]:
    known = project.programs()
    checked = [Checked(each.folder, each) for each in found]
    with ThreadPoolExecutor(compiles_at_once()) as compiling, \
            ThreadPoolExecutor(runs_at_once()) as running:
        pending: List[Future] = []
        for number, each in enumerate(checked):
            for name in known:
                if name in each.found.refused:
                    each.programs[name] = Program(name, refused=each.found.refused[name])
                elif name in each.found.sources:
                    program = Program(name, cases=[
                        case for case in project.cases_of(name)
                        if setting.sessions or not case.is_session])
                    each.programs[name] = program
                    scratch = out / str(number) / name
                    pending.append(compiling.submit(
                        _build_then_run, program, each.found.sources[name], setting, scratch,
                        running))
        for future in pending:
            for run in future.result():
                run.result()
    return checked


def _build_then_run(program: Program, files, setting: Setting, scratch: Path, running):
    program.built = build.build(program.name, files, setting.toolchain, setting.sandbox)
    if not program.built.compiled:
        return []
    where = target(setting, program.built, files)
    return [running.submit(_run_case, program, case, where, scratch) for case in program.cases]


def _run_case(program: Program, case: project.Case, where: Target, scratch: Path):
    scratch.mkdir(parents=True, exist_ok=True)
    if case.is_session:
        verdict = sessions.play(case, where, scratch)
    else:
        verdict = golden.run(case, where, scratch)
    program.verdicts[case.name] = verdict
