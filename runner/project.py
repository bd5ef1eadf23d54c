"""This project as the runner sees it: its folders, its limits, its programs
and the cases of each, read from tests/PROGRAM/. Nothing here reads what a
student hands in."""
import hashlib
import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

ROOT = Path(__file__).resolve().parent.parent
RUNNER = ROOT / "runner"
LIMITS = json.loads((RUNNER / "limits.json").read_text(encoding="utf-8"))


def _work() -> Path:
    """Where a check keeps its builds and, unless told otherwise, its
    results: the project's build/ where this user may write there, else a
    folder in this user's own cache, one for each copy of the project, as on
    a course server where the project is shared and no student may write in
    it."""
    build = ROOT / "build"
    mine = next(path for path in (build / "cache", build, ROOT) if path.exists())
    if os.access(mine, os.W_OK | os.X_OK):
        return build
    base = (os.environ.get("XDG_CACHE_HOME") or os.environ.get("LOCALAPPDATA")
            or str(Path.home() / ".cache"))
    return Path(base) / "classes-check" / hashlib.sha256(str(ROOT).encode()).hexdigest()[:12]


WORK = _work()

# A program that reads nothing is also run with stray input and arguments,
# which must change nothing. No program takes arguments.
STRAY_CASE = "stray_input_and_arguments"
STRAY_INPUT = RUNNER / "stray.in"
STRAY_ARGUMENTS = ["--help", "42", "some words"]
STRAY_HOLDS = "input and arguments given to a program that reads nothing change nothing"
SESSION_MODES = ("terminal", "pipe")


def programs(root: Path = ROOT) -> List[str]:
    """The programs, in the order in which reports list them."""
    lines = (root / "tests" / "programs.txt").read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line and not line.startswith("#")]


@dataclass
class Case:
    program: str
    name: str
    holds: str
    expected: Path
    input: Optional[Path] = None
    arguments: List[str] = field(default_factory=list)
    mode: str = ""  # a session's: terminal or pipe
    how: str = ""  # how the listing does what the case holds it to, for a case that fails

    @property
    def is_session(self) -> bool:
        return bool(self.mode)

    @property
    def full_name(self) -> str:
        return f"{self.program}/{self.name}"


# A line "CASE.how: ..." of cases.txt says how the listing does what CASE
# holds a program to, for a version that fails it.
HOW = ".how"


def _lines(program: str, root: Path):
    for line in (root / "tests" / program / "cases.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith("#") or not line:
            continue
        name, _, said = line.partition(": ")
        yield name, said


def described_cases(program: str, root: Path = ROOT):
    """The lines of tests/PROGRAM/cases.txt, as (case, what it holds a program to)."""
    return [(name, said) for name, said in _lines(program, root) if not name.endswith(HOW)]


def hows(program: str, root: Path = ROOT) -> dict:
    """The "CASE.how" lines of tests/PROGRAM/cases.txt, by case."""
    return {name[:-len(HOW)]: said for name, said in _lines(program, root) if name.endswith(HOW)}


def cases_of(program: str, root: Path = ROOT) -> List[Case]:
    """Every case of a program, in the order of its cases.txt."""
    folder = root / "tests" / program
    found: List[Case] = []
    reads_input = any(folder.glob("*.in"))
    how = hows(program, root)
    for name, holds in described_cases(program, root):
        if name.endswith(".session"):
            for mode in SESSION_MODES:
                found.append(Case(program, f"{name}/{mode}", holds, folder / name, mode=mode,
                                  how=how.get(name, "")))
            continue
        given = folder / f"{name}.in"
        found.append(Case(program, name, holds, folder / f"{name}.out",
                          given if given.exists() else None, how=how.get(name, "")))
        if not reads_input and name == "output":
            found.append(Case(program, STRAY_CASE, STRAY_HOLDS, folder / "output.out",
                              STRAY_INPUT, list(STRAY_ARGUMENTS)))
    return found


def tree_problems(root: Path = ROOT) -> List[str]:
    """What makes a file under tests/ pass unseen, a sentence each: only the
    harness, the runner's own tests, the versions with their reports, the
    small class, the list of programs and a folder per program belong there,
    and in a program's folder only cases.txt and case files that it
    describes, each input with its expected output. Names that begin with
    "." (an editor's swap files) are left alone."""
    tests = root / "tests"
    known = programs(root)
    problems = []

    def entries(folder: Path):
        return sorted(p for p in folder.iterdir() if not p.name.startswith("."))

    for entry in entries(tests):
        name = entry.name
        if name in ("CMakeLists.txt", "programs.txt", "harness", "runner"):
            continue
        if name == "class":
            if [p.name for p in entries(entry)] != ["class.txt", "results.csv"]:
                problems.append("tests/class/ holds class.txt and results.csv, and nothing else")
        elif name in ("known_bad", "hostile"):
            for version in entries(entry):
                if not list(version.glob("report*")):
                    problems.append(f"tests/{name}/{version.name} has no report beside it: say in "
                                    f"tests/{name}/{version.name}/report what the check must "
                                    "report for it (or in report.PRESET, for the preset PRESET)")
        elif not entry.is_dir():
            problems.append(f"tests/{name}: not a file of the test harness; a case belongs in "
                            "the folder of its program, tests/PROGRAM/")
        elif name not in known:
            problems.append(f"tests/{name}/ is named after no program of tests/programs.txt")
        else:
            problems.extend(_program_problems(root, name, entries(entry)))
    return problems


def _program_problems(root: Path, program: str, files) -> List[str]:
    problems = []
    if not (root / "tests" / program / "cases.txt").exists():
        return [f"tests/{program}/ has no cases.txt, a line for each case"]
    described = {}
    for name, holds in described_cases(program, root):
        if not holds or not name.replace("_", "a").replace(".session", "").isalnum():
            problems.append(f"tests/{program}/cases.txt: \"{name}\" is not CASE: WHAT IT HOLDS")
        described[name] = False
    for name, how in hows(program, root).items():
        if name not in described or not how:
            problems.append(f"tests/{program}/cases.txt: \"{name}{HOW}\" is not CASE.how: HOW "
                            "THE LISTING DOES IT, for a case described there")
    for file in files:
        if file.name == "cases.txt":
            continue
        shown = f"tests/{program}/{file.name}"
        if file.is_dir() or file.suffix not in (".out", ".in", ".session"):
            problems.append(f"{shown}: not a case file (.out, .in or .session), nor cases.txt")
            continue
        case = file.name if file.suffix == ".session" else file.stem
        if case not in described:
            problems.append(f"{shown}: tests/{program}/cases.txt says nothing of {case}: add a "
                            f"line \"{case}: what it holds a program to\"")
            continue
        described[case] = True
        if file.suffix == ".in" and not file.with_suffix(".out").exists():
            problems.append(f"{shown} has no tests/{program}/{file.stem}.out beside it")
    missing = [name for name, seen in described.items() if not seen]
    if missing:
        problems.append(f"tests/{program}/cases.txt names cases that do not exist: "
                        + ", ".join(missing))
    return problems
