"""The one model of what a check found: a case's status, a program's
outcome, a folder's (a learner's, or one student's of a class) and a
class's. Each kind of outcome carries its own words, once: every file that
the check writes (the printed report, report.txt, results.json, the table,
results.csv, results.xlsx, junit.xml and report.html) is made from these
types alone, and check.json and class.json are this model written out, read
back into it by load_check and load_class. Nothing here decides anything
twice: whether a program, a folder or a student passes is a property of its
type."""
import datetime
import enum
import json
import os
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Tuple

# The version of check.json and class.json: a file of another is not read.
VERSION = 4

# How every report and file names a program laid out wrongly.
LAID_OUT_WRONGLY = "laid out wrongly"


class Status(str, enum.Enum):
    """A case's status, in the words of an exercise platform's results.json:
    error when the case did not run."""
    PASS = "pass"
    FAIL = "fail"
    ERROR = "error"


class Kind(enum.Enum):
    """A program's outcome. Its value is the one word that every file, sheet,
    CSV row and page shows for it; the printed table, whose cells are
    narrower, shows its short word, which its legend ties to the word."""
    PASSED = "pass"
    FAILED = "fail"
    NOT_HANDED_IN = "missing"
    LAID_OUT_WRONGLY = LAID_OUT_WRONGLY
    DOES_NOT_COMPILE = "no build"
    REFUSED = "refused"
    NOT_CHECKED = "unchecked"

    @property
    def word(self) -> str:
        return self.value

    @property
    def ran(self) -> bool:
        """Whether its cases ran: otherwise each of them is an error."""
        return self in (Kind.PASSED, Kind.FAILED)

    @property
    def short(self) -> str:
        """Its word in a cell of the printed table, which has room for nine
        columns: the legend ties a shorter one to its word."""
        return SHORT.get(self, self.word)

    @property
    def legend(self) -> str:
        """The word and what it means, for the legend of a table."""
        shown = f"{self.short} ({self.word})" if self.short != self.word else self.word
        return shown + LEGENDS[self]


LEGENDS = {
    Kind.PASSED: ", when every case passes",
    Kind.FAILED: " N, with N of its cases failed",
    Kind.DOES_NOT_COMPILE: ", when it does not compile or does not link",
    Kind.NOT_HANDED_IN: ", when it was not handed in",
    Kind.LAID_OUT_WRONGLY: ", when it was handed in, but not where the check looks for it",
    Kind.REFUSED: ", when what was handed in is refused",
    Kind.NOT_CHECKED: ", when the check could not get to it",
}
SHORT = {Kind.LAID_OUT_WRONGLY: "misplaced"}


@dataclass
class Case:
    name: str
    holds: str  # what the case holds a program to, its line of cases.txt
    status: Status
    lines: List[str] = field(default_factory=list)  # what a failed case says
    finding: str = ""  # the line that says most, for a list of failed cases
    output: str = ""  # the start of what the program wrote
    code: str = ""  # what the case is: its line of cases.txt and its input
    seconds: float = 0.0  # how long it ran, in wall time; 0 where it did not run
    output_cut: bool = False  # the program wrote more than output holds

    @property
    def passed(self) -> bool:
        return self.status is Status.PASS


@dataclass
class Program:
    name: str
    kind: Kind
    cases: List[Case] = field(default_factory=list)  # every case of the program, run or not
    reason: str = ""  # why it did not run, a sentence without its full stop
    messages: str = ""  # what the compiler said, with the hints after it
    stopped: str = ""  # the limit that stopped its compile, in words

    @property
    def passed(self) -> bool:
        return self.kind is Kind.PASSED

    @property
    def failed(self) -> int:
        """How many of its cases did not pass: all of them, where none ran."""
        return sum(not case.passed for case in self.cases)

    @property
    def misplaced(self) -> bool:
        """Whether it was not found where the check looks, but laid out
        wrongly beside it: its reason then says how."""
        return self.kind is Kind.LAID_OUT_WRONGLY

    @property
    def cell(self) -> str:
        """What a table shows of it: its word, with the count of failed cases."""
        return f"fail {self.failed}" if self.kind is Kind.FAILED else self.kind.word

    @property
    def short_cell(self) -> str:
        """What the printed table shows of it, in at most nine columns."""
        return f"fail {self.failed}" if self.kind is Kind.FAILED else self.kind.short

    def finding(self, case: Case) -> str:
        """What a case that did not pass says in a line: its own finding
        where it ran, else why the program did not run."""
        if case.passed:
            return ""
        return case.finding if self.kind.ran else self.reason

    def message(self, case: Case) -> str:
        """What a case that did not pass says, in a line or more: its own
        lines where it ran, else why the program did not run."""
        if self.kind.ran:
            return "\n".join(case.lines) or case.finding
        if self.kind is Kind.DOES_NOT_COMPILE and self.messages:
            return f"this case did not run: {self.reason}:\n{self.messages}"
        return f"this case did not run: {self.reason}"


# The kinds of a program not found where the check looks.
NOT_FOUND = (Kind.NOT_HANDED_IN, Kind.LAID_OUT_WRONGLY)


def not_handed_in(name: str) -> str:
    """Why a program not found did not run, where nothing looks like it."""
    return f"{name} was not handed in"


def not_run(name: str, kind: Kind, reason: str, cases: List[Case], messages: str = "",
            stopped: str = "") -> Program:
    """A program none of whose cases ran: each is an error."""
    return Program(name, kind, [Case(case.name, case.holds, Status.ERROR, code=case.code)
                                for case in cases], reason, messages, stopped)


def ran(name: str, cases: List[Case], messages: str = "") -> Program:
    """A program whose cases ran: it passes when every one of them does."""
    kind = Kind.PASSED if all(case.passed for case in cases) else Kind.FAILED
    return Program(name, kind, cases, "", messages)


@dataclass
class Check:
    """What was found in one folder: a learner's, or one student's of a
    class. Every program of the project is in programs, in the project's
    order; one not handed in counts only where required names it, as every
    program does for a student of a class."""
    name: str  # the folder as shown, or the student's name
    programs: List[Program] = field(default_factory=list)
    required: List[str] = field(default_factory=list)
    reason: str = ""  # why the whole folder is not checked
    number: int = 0  # a student's place in the class, from 1
    hints: List[str] = field(default_factory=list)  # what looks laid out wrongly
    # Of the hints, those that fail the check: each names a program not
    # found where the check looks, whose reason is the first of them.
    blocking: List[str] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)  # what holds the runs, and what does not
    checks: str = ""  # the compiler and the checks it builds, in a sentence
    preset: str = ""
    brief: str = ""  # the compiler, and what holds the runs, in a few words

    @property
    def laid_out_wrongly(self) -> List[Program]:
        """The programs not found where the check looks, but laid out wrongly
        beside it: a blocking hint names each."""
        return [program for program in self.programs if program.kind is Kind.LAID_OUT_WRONGLY]

    @property
    def counted(self) -> List[Program]:
        """The programs that the verdict is made of: those handed in, those
        required and those laid out wrongly."""
        return [program for program in self.programs
                if program.kind is not Kind.NOT_HANDED_IN or program.name in self.required]

    @property
    def not_written(self) -> List[str]:
        """The programs not found, and not laid out wrongly either."""
        return [program.name for program in self.programs if program.kind is Kind.NOT_HANDED_IN]

    @property
    def handed_in(self) -> List[Program]:
        return [program for program in self.programs if program.kind not in NOT_FOUND]

    @property
    def not_found(self) -> List[str]:
        return [program.name for program in self.programs if program.kind in NOT_FOUND]

    @property
    def passes(self) -> bool:
        counted = self.counted
        return (not self.reason and not self.blocking and bool(counted)
                and all(program.passed for program in counted))

    @property
    def status(self) -> Status:
        """The whole folder's status in an exercise platform's words: error
        when no case of it ran at all."""
        if self.passes:
            return Status.PASS
        if not any(program.kind.ran for program in self.counted):
            return Status.ERROR
        return Status.FAIL


def student_not_checked(name: str, number: int, reason: str, programs, cases_of) -> Check:
    """A student whose folder is not checked at all: every program is so.
    cases_of gives a program's cases."""
    return Check(name, [not_run(program, Kind.NOT_CHECKED, reason, cases_of(program))
                        for program in programs], list(programs), reason, number)


def to_json(check: Check) -> dict:
    return {"version": VERSION, "name": check.name, "number": check.number,
            "reason": check.reason, "required": check.required, "preset": check.preset,
            "checks": check.checks, "brief": check.brief, "notes": check.notes,
            "hints": check.hints,
            "blocking": check.blocking,
            "programs": [{"name": program.name, "kind": program.kind.word,
                          "reason": program.reason, "messages": program.messages,
                          "stopped": program.stopped,
                          "cases": [{"name": case.name, "holds": case.holds,
                                     "status": case.status.value, "lines": case.lines,
                                     "finding": case.finding, "output": case.output,
                                     "code": case.code, "seconds": case.seconds,
                                     "output_cut": case.output_cut}
                                    for case in program.cases]}
                         for program in check.programs]}


def from_json(data: dict) -> Check:
    if data.get("version") != VERSION:
        raise ValueError(f"results of version {data.get('version')}, not {VERSION}")
    kinds = {kind.word: kind for kind in Kind}
    # What every student's results repeat (a case's name, what it holds a
    # program to, its input, the output of a pass) is kept once: a class
    # loads them all.
    same = sys.intern
    programs = [Program(program["name"], kinds[program["kind"]],
                        [Case(same(case["name"]), same(case["holds"]), Status(case["status"]),
                              case["lines"], same(case["finding"]), same(case["output"]),
                              same(case["code"]), case["seconds"], case["output_cut"])
                         for case in program["cases"]],
                        program["reason"], program["messages"], program["stopped"])
                for program in data["programs"]]
    return Check(data["name"], programs, data["required"], data["reason"], data["number"],
                 data["hints"], data["blocking"], data["notes"], data["checks"], data["preset"],
                 data["brief"])


def write_json(path: Path, data, mode: Optional[int] = None):
    """Writes a JSON file whole or not at all, through a new file of a name
    of its own beside it, so that nothing already in the folder (a link, a
    FIFO, a folder planted there under a name the check uses) is ever
    written through; mode, where given, is the file's, else the umask's."""
    handle, aside = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".new", dir=path.parent)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            if mode is not None and hasattr(os, "fchmod"):
                os.fchmod(file.fileno(), mode)
            file.write(json.dumps(data, indent=2, ensure_ascii=False) + "\n")
        os.replace(aside, path)
    except BaseException:
        Path(aside).unlink(missing_ok=True)
        raise


CHECK_FILE = "check.json"
CLASS_FILE = "class.json"


def write_check(folder: Path, check: Check):
    write_json(folder / CHECK_FILE, to_json(check))


def load_check(folder: Path) -> Check:
    return from_json(json.loads((folder / CHECK_FILE).read_text(encoding="utf-8")))


def now() -> str:
    """The time, as a JUnit file gives when its tests ran: ISO 8601, local
    time to the second, with no zone."""
    return datetime.datetime.now().isoformat(timespec="seconds")


@dataclass
class Class:
    students: List[Check]
    notes: List[str] = field(default_factory=list)
    checked: str = field(default_factory=now)  # when the check of the class began

    @property
    def passing(self) -> int:
        return sum(student.passes for student in self.students)

    @property
    def passes(self) -> bool:
        return bool(self.students) and self.passing == len(self.students)


def write_class(folder: Path, whole: Class):
    """class.json, with each student's own results in N/check.json."""
    for student in whole.students:
        place = folder / str(student.number)
        place.mkdir(parents=True, exist_ok=True)
        write_check(place, student)
    write_class_file(folder, [(student.number, student.name) for student in whole.students],
                     whole.notes, whole.checked)


def write_class_file(folder: Path, students: List[Tuple[int, str]], notes: List[str],
                     checked: str):
    """class.json alone, for students whose N/check.json is written already:
    each student's number, which names its folder, and name, in the table's
    order."""
    write_json(folder / CLASS_FILE, {"version": VERSION, "notes": notes, "checked": checked,
                                     "students": [{"number": number, "name": name}
                                                  for number, name in students]})


def load_class(folder: Path) -> Class:
    data = json.loads((folder / CLASS_FILE).read_text(encoding="utf-8"))
    if data.get("version") != VERSION:
        raise ValueError(f"results of version {data.get('version')}, not {VERSION}")
    students = []
    for listed in data["students"]:
        student = load_check(folder / str(listed["number"]))
        if (student.number, student.name) != (listed["number"], listed["name"]):
            raise ValueError(f"{listed['number']}/{CHECK_FILE} holds the results of "
                             f"{student.name} (number {student.number}), not of {listed['name']}")
        students.append(student)
    return Class(students, data["notes"], data["checked"])


def find(check: Check, name: str) -> Optional[Program]:
    return next((program for program in check.programs if program.name == name), None)
