"""Time limits cut only what runs into them. A hand-in whose average_demo
loops for good, busy, once its input has run out, and whose seven other
programs are the listings, is checked alone, by Gradescope's autograder and
as twelve identical students of one class, on two cores and on all of them,
all at once: every row of every class file is the same, each program has the
verdict that the check alone gives it and that the autograder scores it by,
the seven listings pass, and average_demo fails with the two cases, in the
order of its cases, that ran into their time limit named as busy, the cases
before them run and those after them not run, each saying why."""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as tree
from pathlib import Path

from test_formats import Cells
from runner import model, project

ROOT = project.ROOT
PROGRAMS = project.programs()
LOOPS = "average_demo"
STUDENTS = 12
# The listing's read, and the same read followed by a loop that never ends
# once the input has run out: a read of a stream at its end fails at once.
READ = "    std::cin >> a >> b >> c;\n"
LOOP = READ + "    while (std::cin.eof())\n    {\n        std::cin >> a;\n    }\n"


def spreadsheets() -> str:
    """A Python that imports openpyxl, so that the class writes its
    spreadsheet, and the test reads it, with that; "" where there is none."""
    for each in (sys.executable, "/usr/bin/python3"):
        if Path(each).exists() and subprocess.run(
                [each, "-c", "import openpyxl"], capture_output=True).returncode == 0:
            return each
    return ""


def sheet(python: str, book: Path, name: str):
    """The rows of a sheet of book as openpyxl reads them, each by its headings."""
    script = ("import json, sys, openpyxl\nbook = openpyxl.load_workbook(sys.argv[1])\n"
              "print(json.dumps([[cell.value for cell in row] for row in "
              "book[sys.argv[2]].iter_rows()]))")
    done = subprocess.run([python, "-c", script, str(book), name], capture_output=True,
                          text=True, check=True)
    headings, *rows = json.loads(done.stdout)
    return [dict(zip(headings, row)) for row in rows]


def said(case: model.Case):
    """What a case says, but for how long it took."""
    return case.name, case.status, case.lines, case.finding, case.output


def hand_in(folder: Path):
    for name in PROGRAMS:
        (folder / name).mkdir(parents=True)
        source = (ROOT / name / "main.cpp").read_text(encoding="utf-8")
        if name == LOOPS:
            assert source.count(READ) == 1, "the listing's read is not where this test looks"
            source = ("// Known bad: once its input has run out, it loops for good.\n"
                      + source.replace(READ, LOOP))
        (folder / name / "main.cpp").write_text(source, encoding="utf-8")


def run(command, cores=None) -> subprocess.CompletedProcess:
    """A check from the project's root; with cores, held to those cores, as
    the check counts them."""
    return subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, preexec_fn=(lambda: os.sched_setaffinity(0, cores))
                          if cores else None)


class Twelve(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp())
        alone = cls.work / "alone"
        hand_in(alone)
        for number in range(1, STUDENTS + 1):
            shutil.copytree(alone, cls.work / "class" / f"s{number:02}")
        cores = sorted(os.sched_getaffinity(0))
        cls.cores = {"two": set(cores[:2]), "all": set(cores)}
        cls.python = spreadsheets()
        autograder = cls.work / "autograder"
        (autograder / "source").mkdir(parents=True)
        (autograder / "source" / "check.py").symlink_to(ROOT / "check.py")
        shutil.copy(ROOT / "platforms" / "gradescope" / "points.json", autograder / "source")
        shutil.copytree(alone, autograder / "submission")
        commands = {"alone": ([sys.executable, "check.py", "--out", str(cls.work / "out"),
                               str(alone)], None),
                    "autograder": ([sys.executable, "-c", "import sys\nfrom pathlib import "
                                    "Path\nfrom runner import gradescope\n"
                                    "sys.exit(gradescope.autograde(Path(sys.argv[1])))",
                                    str(autograder)], None)}
        for name, held in cls.cores.items():
            commands[name] = ([cls.python or sys.executable, "check.py", "--class", "--out",
                               str(cls.work / name), str(cls.work / "class")], held)
        cls.done = {}

        def check(name):
            cls.done[name] = run(*commands[name])
        threads = [threading.Thread(target=check, args=(name,)) for name in commands]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        cls.graded = json.loads((autograder / "results" / "results.json").read_text())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_alone_the_listings_pass_and_only_the_loop_s_later_cases_are_not_run(self):
        done = self.done["alone"]
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        check = model.load_check(self.work / "out")
        for program in check.programs:
            if program.name != LOOPS:
                self.assertIs(program.kind, model.Kind.PASSED, program.name)
        loops = model.find(check, LOOPS)
        self.assertIs(loops.kind, model.Kind.FAILED)
        names = [case.name for case in loops.cases]
        self.assertEqual(names, [case.name for case in project.cases_of(LOOPS)])
        statuses = [case.status for case in loops.cases]
        failed = [place for place, status in enumerate(statuses) if status is model.Status.FAIL]
        # Two cases ran into the limit; none before the second passed
        # otherwise than as the listing does; every one after it was not run.
        self.assertEqual(len(failed), 2, statuses)
        cut = failed[1]
        self.assertTrue(all(status is model.Status.PASS for status in statuses[:cut]
                            if status is not model.Status.FAIL))
        self.assertTrue(cut < len(names) - 1)
        self.assertEqual(set(statuses[cut + 1:]), {model.Status.ERROR})
        for place in failed:
            self.assertIn("stopped: it ran for more than "
                          f"{project.LIMITS['run_seconds']} s: it was busy computing",
                          loops.cases[place].finding)
        why = (f"not run: {LOOPS} ran into its time limit in {names[failed[0]]} and "
               f"{names[cut]}, busy computing each time, and no case after the second in "
               "cases.txt that does so is run")
        self.assertEqual({case.finding for case in loops.cases[cut + 1:]}, {why})
        self.assertEqual(loops.failed, len(names) - cut + 1)
        written = json.loads((self.work / "out" / "results.json").read_text())
        tests = {test["name"]: test for test in written["tests"]}
        for case in loops.cases:
            test = tests[f"{LOOPS}/{case.name}"]
            self.assertEqual(test["status"], case.status.value)
        self.assertEqual(tests[f"{LOOPS}/{names[-1]}"]["message"], why)
        unrun = len(names) - cut - 1
        self.assertIn(f"== {LOOPS}: {loops.failed} of {len(names)} cases fail, {unrun} of "
                      "them not run", done.stdout)
        self.assertIn(f"{unrun} of its cases were {why}.", done.stdout)
        self.assertIn(f"{LOOPS}: {unrun} cases {why}:\n" + "\n".join(
            f"  {LOOPS}/{name}" for name in names[cut + 1:]),
            (self.work / "out" / "report.txt").read_text())

    def test_every_row_of_every_file_is_the_verdict_of_the_check_alone(self):
        alone = model.load_check(self.work / "out")
        cells = [program.cell for program in alone.programs]
        graded = {test["name"]: test["score"] == test["max_score"]
                  for test in self.graded["tests"]}
        self.assertEqual(graded, {program.name: program.passed for program in alone.programs})
        self.assertIn("busy computing each time", next(
            test["output"] for test in self.graded["tests"] if test["name"] == LOOPS))
        for name in self.cores:
            with self.subTest(cores=name):
                done = self.done[name]
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(f"on {len(self.cores[name])} core", done.stdout)
                out = self.work / name
                whole = model.load_class(out)
                self.assertEqual([student.name for student in whole.students],
                                 [f"s{number:02}" for number in range(1, STUDENTS + 1)])
                for student in whole.students:
                    self.assertEqual([program.cell for program in student.programs], cells)
                    self.assertEqual([said(case) for case in model.find(student, LOOPS).cases],
                                     [said(case) for case in model.find(alone, LOOPS).cases])
                table = [line.split()[1:] for line in done.stdout.split("\n")
                         if line.startswith("s") and line.split()[0] in
                         {student.name for student in whole.students}]
                self.assertEqual(table, [" ".join(cells).split()] * STUDENTS)
                with open(out / "results.csv", encoding="utf-8-sig", newline="") as file:
                    rows = list(csv.DictReader(file))
                self.assertEqual([row["verdict"] + (f" {row['failed']}" if row["verdict"] == "fail"
                                                    else "") for row in rows], cells * STUDENTS)
                suites = tree.parse(out / "junit.xml").getroot()
                for suite in suites:
                    failures = {}
                    for case in suite.iter("testcase"):
                        program = case.get("name").split("/")[0]
                        failures[program] = (failures.get(program, 0)
                                             + len(case.findall("failure")))
                    self.assertEqual(["pass" if not failures[program] else
                                      f"fail {failures[program]}" for program in PROGRAMS], cells)
                page = Cells()
                page.feed((out / "report.html").read_text(encoding="utf-8"))
                self.assertEqual([row[1:] for row in page.rows], [cells] * STUDENTS)
                self.assertIn("busy computing each time", (out / "report.html").read_text())
                self.assertEqual((out / "results.xlsx").exists(), bool(self.python))
                if self.python:
                    book = out / "results.xlsx"
                    self.assertEqual([[row[program] for program in PROGRAMS]
                                      for row in sheet(self.python, book, "verdicts")],
                                     [cells] * STUDENTS)
                    self.assertEqual([row["status"] for row in sheet(self.python, book, "cases")
                                      if row["program"] == LOOPS],
                                     [case.status.value for case in model.find(
                                         alone, LOOPS).cases] * STUDENTS)


if __name__ == "__main__":
    unittest.main()
