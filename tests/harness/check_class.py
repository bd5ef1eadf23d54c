"""The checks of .ci/check-class on what a class wrote, one a subcommand:

  table LOG CSV           every line of the printed table fits 100 display
                          columns, a row for every student and the count of
                          those who pass every program
  junit PARSED CSV        the counts that a JUnit parser read (as JSON) are
                          those of results.csv, a suite a student
  sheets VERDICTS LONG CSV  the sheets of results.xlsx as LibreOffice wrote
                          them out hold every name as it is
  page DOM CSV            report.html as Chromium rendered it: a row for
                          every student, every link leads to its target
  class300 OUT DIR        writes the files of a class of 300 made from the
                          students of OUT into DIR
  descendants PID         the ids of every process below PID

Each prints what it found, or exits 1 saying what is wrong."""
import copy
import csv
import html.parser
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
from runner import classroom, exports, model, project  # noqa: E402
from runner.names import columns, fit  # noqa: E402


def fail(text: str):
    sys.exit(f"check class: {text}")


def csv_rows(path: str):
    with open(path, encoding="utf-8-sig", newline="") as file:
        return list(csv.DictReader(file))


def students(rows):
    """Each student of results.csv as named, and whether all pass."""
    found = {}
    for row in rows:
        name = row["student"][1:] if row["student"].startswith("'") else row["student"]
        found[name] = found.get(name, True) and row["verdict"] == "pass"
    return found


def table(log: str, results: str):
    lines = Path(log).read_text(encoding="utf-8").splitlines()
    wide = [line for line in lines if columns(line) > classroom.WIDTH]
    if wide:
        fail(f"{len(wide)} lines of the table are wider than {classroom.WIDTH} columns, "
             f"such as:\n{wide[0]}")
    named = students(csv_rows(results))
    for name in named:
        if not any(line.startswith(fit(name, classroom.NAME_COLUMNS) + " ") for line in lines):
            fail(f"the table has no row for {name}")
    passing = sum(named.values())
    said = f"{passing} of {len(named)} students pass every program."
    if said not in lines:
        fail(f"the table does not end with \"{said}\"")
    print(f"check class: the table fits {classroom.WIDTH} columns, with a row for each of the "
          f"{len(named)} students, and says \"{said}\"")


def junit(parsed: str, results: str):
    read = json.loads(Path(parsed).read_text(encoding="utf-8"))
    rows = csv_rows(results)
    total = sum(int(row["passed"]) + int(row["failed"]) for row in rows)
    failed = sum(int(row["failed"]) for row in rows)
    named = students(rows)
    problems = []
    if (read["total"], read["failed"], read["passed"]) != (total, failed, total - failed):
        problems.append(f"JUnit counts {read['total']} cases, {read['failed']} failed, "
                        f"results.csv {total}, {failed} failed")
    if sorted(read["suites"]) != sorted(named):
        problems.append(f"the suites are {read['suites']}, the students {list(named)}")
    if read["skipped"] or read["errors"]:
        problems.append("some cases are skipped or errors, not failures")
    if problems:
        fail("junit.xml as a JUnit parser reads it: " + "; ".join(problems))
    print(f"check class: junit.xml, read by a JUnit parser, has a suite for each of the "
          f"{len(named)} students and {total} cases, {failed} failed, as results.csv")


def sheets(verdicts: str, long_form: str, results: str):
    rows = csv_rows(results)
    named = students(rows)
    with open(verdicts, encoding="utf-8", newline="") as file:
        table_rows = list(csv.reader(file))
    with open(long_form, encoding="utf-8", newline="") as file:
        long_rows = list(csv.reader(file))
    problems = []
    if table_rows[0] != ["student"] + project.programs() + ["passes every program"]:
        problems.append(f"the sheet of verdicts begins {table_rows[0]}")
    if [row[0] for row in table_rows[1:]] != list(named):
        problems.append(f"the sheet of verdicts names {[row[0] for row in table_rows[1:]]}, "
                        f"results.csv {list(named)}")
    expected = [[name for name in named for _ in project.programs()],
                [row["verdict"] for row in rows]]
    if [[row[0] for row in long_rows[1:]], [row[2] for row in long_rows[1:]]] != expected:
        problems.append("the sheet of results is not results.csv")
    for name in ("Chloé", "王小明", "=1+1", "-Frank", "Björn (2)"):
        if name in named and name not in [row[0] for row in table_rows]:
            problems.append(f"{name} did not come back as it is")
    if problems:
        fail("results.xlsx as LibreOffice opens it: " + "; ".join(problems))
    print(f"check class: results.xlsx opens in LibreOffice with all {len(named)} names as "
          "they are, accented, Chinese and formula-like ones too, and its sheets agree "
          "with results.csv")


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.students, self.stack = set(), [], [], []
        self.sticky = False

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        if tag == "a":
            self.links.append(attributes.get("href", ""))
        self.stack.append((tag, attributes, []))

    def handle_data(self, data):
        if self.stack:
            self.stack[-1][2].append(data)
        if "position: sticky" in data:
            self.sticky = True

    def handle_endtag(self, tag):
        name, attributes, text = self.stack.pop()
        if self.stack:
            self.stack[-1][2].extend(text)
        if name == "th" and attributes.get("class") == "student":
            self.students.append("".join(text))


def page(dom: str, results: str):
    found = Page()
    found.feed(Path(dom).read_text(encoding="utf-8"))
    rows = csv_rows(results)
    named = students(rows)
    problems = [f"no row for {name}" for name in named if name not in found.students]
    broken = [link for link in found.links if not link.startswith("#") or link[1:] not in found.ids]
    if broken:
        problems.append(f"{len(broken)} links lead nowhere, such as {broken[0]!r}")
    cells = sum(row["verdict"] != "pass" for row in rows)
    behind = sum(not passes for passes in named.values())
    # A link from each cell that is not pass, one back from each report, one
    # to each student who does not pass, and two in the header.
    if len(found.links) != 2 * cells + behind + 2 * (behind > 0) + (behind == 0):
        problems.append(f"{len(found.links)} links for {cells} cells that are not pass and "
                        f"{behind} students who do not pass")
    if not found.sticky:
        problems.append("no header stays on screen")
    if problems:
        fail("report.html as Chromium renders it: " + "; ".join(problems[:5]))
    print(f"check class: report.html shows all {len(named)} students, and each of its "
          f"{len(found.links)} links leads to its target")


def class300(out: str, folder: str):
    whole = model.load_class(Path(out))
    made = []
    for number in range(300):
        student = copy.deepcopy(whole.students[number % len(whole.students)])
        student.name = f"{student.name} ({number // len(whole.students) + 1})"
        student.number = number + 1
        made.append(student)
    Path(folder).mkdir(parents=True, exist_ok=True)
    exports.write_all(model.Class(made), Path(folder))


def descendants(pid: str):
    pending, found = [pid], []
    while pending:
        here = pending.pop()
        # A process may end while it is looked at.
        try:
            tasks = list(Path(f"/proc/{here}/task").iterdir())
        except OSError:
            tasks = []
        for task in tasks:
            try:
                pending += (task / "children").read_text().split()
            except OSError:
                pass
        if here != pid:
            found.append(here)
    print(" ".join(found))


if __name__ == "__main__":
    commands = {"table": table, "junit": junit, "sheets": sheets, "page": page,
                "class300": class300, "descendants": descendants}
    commands[sys.argv[1]](*sys.argv[2:])
