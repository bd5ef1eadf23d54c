"""The checks of .ci/check-class on what a class wrote, one a subcommand:

  table LOG CSV           every line of the printed table fits 100 display
                          columns, a row for every student, marked where its
                          name looks like another's, and the count of those
                          who pass every program
  junit PARSED OUT        the counts that a JUnit parser read (as JSON) are
                          those of results.csv, a suite a student, with the
                          times of the class's cases and when it was checked
  sheets SHEETS OUT       the sheets of results.xlsx as LibreOffice wrote
                          them out, each as SHEETS/results-NAME.csv, are the
                          model cell by cell, every name as it is
  print TEXT OUT          results.xlsx as LibreOffice prints it, as text:
                          every name and heading is whole
  page DOM CSV            report.html as Chromium rendered it: a row for
                          every student, marked as in the table, every link
                          leads to its target
  browse OUT SHOTS AXE    report.html in Chromium at 1280 and at 400 px:
                          see BROWSE, and in print nothing scrolls;
                          screenshots SHOTS-WIDTH*.png, and axe-core (AXE,
                          its axe.min.js) finds nothing
  class300 OUT DIR        writes the files of a class of 300 made from the
                          students of OUT into DIR
  descendants PID         the ids of every process below PID

Each prints what it found, or exits 1 saying what is wrong."""
import collections
import copy
import csv
import datetime
import html.parser
import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
from runner import classroom, exports, model, project, report  # noqa: E402
from runner.names import columns, icu, printable, told_apart  # noqa: E402

import browser  # noqa: E402


def fail(text: str):
    sys.exit(f"check class: {text}")


def csv_rows(path: str):
    with open(path, encoding="utf-8-sig", newline="") as file:
        return list(csv.DictReader(file))


def same_results(expected: str, found: str):
    """results.csv is the expected one byte for byte, but that the reason
    of a program that failed may say otherwise what its first failed case
    found: a sanitizer reports the same overflow of the stack as a
    stack-overflow in one run and as a SEGV in another. The case, and
    every other field, must be the same."""
    if Path(expected).read_bytes() == Path(found).read_bytes():
        print("check class: results.csv is tests/class/results.csv, byte for byte")
        return
    wanted, got = csv_rows(expected), csv_rows(found)
    if Path(expected).read_bytes().count(b"\n") != Path(found).read_bytes().count(b"\n") or (
            list(wanted[0]) if wanted else []) != (list(got[0]) if got else []):
        fail("results.csv is not tests/class/results.csv: its lines or headings differ")
    told = []
    for want, row in zip(wanted, got):
        others = {key: value for key, value in row.items() if key != "reason"}
        if others != {key: value for key, value in want.items() if key != "reason"}:
            fail(f"results.csv is not tests/class/results.csv: {row}, not {want}")
        if row["reason"] != want["reason"]:
            if row["verdict"] != "fail" or (row["reason"].split(": ", 1)[0]
                                            != want["reason"].split(": ", 1)[0]):
                fail(f"results.csv is not tests/class/results.csv: the reason of "
                     f"{row['student']}'s {row['program']} is {row['reason']!r}, not "
                     f"{want['reason']!r}")
            told.append(f"{row['student']}'s {row['program']}: {row['reason']!r}, not "
                        f"{want['reason']!r}")
    print(f"check class: results.csv is tests/class/results.csv, byte for byte but for what "
          f"the first failed case of {len(told)} program{'s' if len(told) != 1 else ''} found: "
          f"{'; '.join(told)}")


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
    labels = told_apart(list(named), classroom.NAME_COLUMNS)
    for name, label in zip(named, labels):
        if not any(line.startswith(label + " ") for line in lines):
            fail(f"the table has no row for {name}, as {label.rstrip()}")
    passing = sum(named.values())
    said = f"{passing} of {len(named)} students pass every program."
    if said not in lines:
        fail(f"the table does not end with \"{said}\"")
    marked = [" ".join(label.split()) for label in labels if "#" in label]
    print(f"check class: the table fits {classroom.WIDTH} columns, with a row for each of the "
          f"{len(named)} students, those whose names look alike{' (by ICU)' if icu() else ''} "
          f"marked ({', '.join(marked)}), and says \"{said}\"")


def junit(parsed: str, out: str):
    read = json.loads(Path(parsed).read_text(encoding="utf-8"))
    rows = csv_rows(Path(out) / "results.csv")
    whole = model.load_class(Path(out))
    total = sum(int(row["passed"]) + int(row["failed"]) for row in rows)
    failed = sum(int(row["failed"]) for row in rows)
    named = students(rows)
    problems = []
    if (read["total"], read["failed"], read["passed"]) != (total, failed, total - failed):
        problems.append(f"JUnit counts {read['total']} cases, {read['failed']} failed, "
                        f"results.csv {total}, {failed} failed")
    # This parser reads an attribute that looks like a number as one, so
    # that it shows the name 00123456 as 123456: the file holds the name.
    read_as = [name if isinstance(name, str) else float(name)
               for name in (suite["name"] for suite in read["suites"])]
    if read_as != [name if not (name.isascii() and name.isdigit()) else float(name)
                   for name in named]:
        problems.append(f"the suites are {[suite['name'] for suite in read['suites']]}, "
                        f"the students {list(named)}")
    if read["skipped"] or read["errors"]:
        problems.append("some cases are skipped or errors, not failures")
    # The parser reads each suite's time in milliseconds, and its timestamp
    # as this machine's local time, as the class wrote it.
    checked = datetime.datetime.fromisoformat(whole.checked).timestamp() * 1000
    took = 0.0
    for suite, student in zip(read["suites"], whole.students):
        spent = sum(case.seconds for program in student.programs for case in program.cases)
        took += spent
        if abs(suite["duration"] - spent * 1000) > 0.5:
            problems.append(f"{suite['name']} took {suite['duration']} ms, its cases "
                            f"{spent * 1000:.0f} ms")
        if suite["start"] != checked:
            problems.append(f"{suite['name']} began at {suite['start']}, the class at {checked}")
    if not took:
        problems.append("no case took any time")
    if problems:
        fail("junit.xml as a JUnit parser reads it: " + "; ".join(problems[:5]))
    print(f"check class: junit.xml, read by a JUnit parser, has a suite for each of the "
          f"{len(named)} students and {total} cases, {failed} failed, as results.csv, which "
          f"took {took:.1f} s in all, as the class measured, from {whole.checked}")


def model_sheets(whole: model.Class):
    """The cells of each sheet of results.xlsx, as the model has them and
    as text, the headings first."""
    verdicts = [["student", "folder"] + project.programs() + ["passes every program"]]
    long_form = [["student", "folder", "program", "verdict", "passed", "failed", "reason"]]
    cases = [["student", "folder", "program", "case", "status", "finding"]]
    for student in whole.students:
        named = [student.name, str(student.number)]
        verdicts.append(named + [each.cell for each in student.programs]
                        + ["yes" if student.passes else "no"])
        for each in student.programs:
            long_form.append(named + [each.name, each.kind.word,
                                      str(len(each.cases) - each.failed), str(each.failed),
                                      printable(report.why_not(each))])
            cases.extend(named + [each.name, case.name, case.status.value,
                                  printable(each.finding(case))] for case in each.cases)
    return {"verdicts": verdicts, "results": long_form, "cases": cases}


def sheets(folder: str, out: str):
    whole = model.load_class(Path(out))
    problems = []
    for title, expected in model_sheets(whole).items():
        with open(Path(folder) / f"results-{title}.csv", encoding="utf-8", newline="") as file:
            found = list(csv.reader(file))
        if len(found) != len(expected):
            problems.append(f"the sheet of {title} has {len(found)} rows, not {len(expected)}")
        wrong = [(number, got, want) for number, (got, want) in enumerate(zip(found, expected), 1)
                 if got != want]
        if wrong:
            problems.append(f"{len(wrong)} rows of the sheet of {title} are not the model's, "
                            f"such as row {wrong[0][0]}: {wrong[0][1]}, not {wrong[0][2]}")
    if problems:
        fail("results.xlsx as LibreOffice opens it: " + "; ".join(problems))
    names = [student.name for student in whole.students]
    held = [name for name in ("Chloé", "Élodie", "Alice Smith", "\u0410lice Smith", "王小明",
                              "=1+1", "-Frank", "00123456") if name in names]
    print(f"check class: results.xlsx opens in LibreOffice with its three sheets as the model "
          f"has them, cell by cell, and all {len(names)} names as they are, such as "
          f"{', '.join(held)}")


def printed(text: str, out: str):
    """Every text of the sheets that fits its column is whole in their print
    as often as it is in their cells: a name, a program's, a heading."""
    shown = Path(text).read_text(encoding="utf-8")
    whole = model.load_class(Path(out))
    expected = collections.Counter(
        cell for rows in model_sheets(whole).values() for row in rows for cell in row
        if not cell.isdigit() and "\n" not in cell
        and columns(cell) + exports.ROOM <= exports.WIDEST_COLUMN)
    cut = sorted(cell for cell, count in expected.items() if shown.count(cell) < count)
    if cut:
        fail(f"results.xlsx as LibreOffice prints it cuts {len(cut)} texts, such as {cut[:5]}")
    # Each page begins with the headings, whose first is that of the names.
    pages = [page.strip() for page in shown.split("\f") if page.strip()]
    untitled = [number for number, page in enumerate(pages, 1) if not page.startswith("student")]
    if untitled:
        fail(f"{len(untitled)} of the {len(pages)} printed pages of results.xlsx, such as page "
             f"{untitled[0]}, do not begin with the headings and the names")
    print(f"check class: results.xlsx as LibreOffice prints it shows each of its "
          f"{sum(expected.values())} names, headings and other texts whole, and each of its "
          f"{len(pages)} pages begins with the headings and the names")


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.students, self.stack = set(), [], [], []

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
    problems = [f"no row for {name}, as {label}"
                for name, label in zip(named, told_apart(list(named)))
                if label not in found.students]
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
    if problems:
        fail("report.html as Chromium renders it: " + "; ".join(problems[:5]))
    print(f"check class: report.html shows all {len(named)} students, and each of its "
          f"{len(found.links)} links leads to its target")


# What the page must do in a window, measured there; it gives what it
# found, and a list of what is wrong. Every link is followed, as a click
# follows it: its target must then lie below the header (a row below the
# table's headings too) and within the window. The window's width alone
# holds the page: the table scrolls in its own box, and the names stay in
# view when it scrolls right.
BROWSE = """(async () => {
  const root = document.documentElement, width = root.clientWidth, height = root.clientHeight;
  const problems = [], say = text => problems.length < 10 && problems.push(text);
  const header = document.querySelector("header"), box = document.getElementById("table");
  // The headings' cells, which stay in view, and not their row, which does not.
  const headings = [...document.querySelectorAll("thead th")];
  const within = (rect, what) => {
    if (rect.left < -0.5 || rect.right > width + 0.5 || rect.width === 0)
      say(`${what} is not within the window (${rect.left}..${rect.right} of ${width} px)`);
  };
  if (root.scrollWidth > width) say(`the page is ${root.scrollWidth} px wide in ${width} px`);
  for (const landmark of ["header", "main", "nav"])
    if (!document.querySelector(landmark)) say(`the page has no ${landmark}`);
  for (const each of header.querySelectorAll("h1, p, a")) {
    within(each.getBoundingClientRect(), `the header's "${each.textContent}"`);
    if (each.scrollWidth > each.clientWidth + 1) say(`the header's "${each.textContent}" is cut`);
  }
  if (header.scrollHeight > header.clientHeight + 1) say("the header's lines are cut");
  box.scrollIntoView();
  const scrolled = Math.max(0, box.scrollWidth - box.clientWidth);
  box.scrollLeft = scrolled;
  const view = box.getBoundingClientRect();
  let names = 0;
  for (const name of box.querySelectorAll("tbody th")) {
    const rect = name.getBoundingClientRect();
    if (rect.bottom <= view.top || rect.top >= Math.min(view.bottom, height)) continue;
    names += 1;
    if (rect.left < view.left - 0.5) say(`${name.textContent}'s name leaves the table's box`);
    within(rect, `${name.textContent}'s name, with the table scrolled right`);
  }
  box.scrollLeft = 0;
  let links = 0;
  for (const link of document.querySelectorAll("a")) {
    link.click();
    const target = document.getElementById(decodeURIComponent(link.hash.slice(1)));
    if (!target || location.hash !== link.hash) {
      say(`the link to ${link.hash} leads nowhere`);
      continue;
    }
    links += 1;
    const rect = target.getBoundingClientRect(), top = header.getBoundingClientRect();
    let above = top.bottom;
    if (target.tagName === "TR")
      above = Math.max(above, ...headings.map(each => each.getBoundingClientRect().bottom));
    const below = target.tagName === "TR"
      ? Math.min(height, box.getBoundingClientRect().bottom) : height;
    if (top.top !== 0 || rect.top < above - 0.5 || rect.top >= below
        || (target.tagName === "TR" && rect.bottom > below + 0.5))
      say(`"${link.textContent}" leads to ${link.hash} at ${rect.top}..${rect.bottom} px, ` +
          `not between ${above} and ${below} px`);
  }
  return {problems, width, scrolled, names, links, header: Math.round(header.offsetHeight)};
})()"""
# In print nothing scrolls up and down: main and the table's box hold all
# their lines. (A print shrinks what is too wide for its paper.)
PRINTED = """[document.querySelector("main"), document.getElementById("table")].filter(
  each => each && (getComputedStyle(each).overflowY !== "visible"
                   || each.scrollHeight > each.clientHeight + 1)).map(each => each.localName)"""
AXE = ("axe.run(document, {resultTypes: ['violations']}).then(found => found.violations.map("
       "each => `${each.id} (${each.nodes.length} nodes, such as ${each.nodes[0].target})`))")
# The windows that the page is held in, a desktop's and a phone's width.
WINDOWS = ((1280, 900), (400, 800))


def browse(out: str, shots: str, axe: str):
    page = (Path(out) / "report.html").resolve().as_uri()
    source = Path(axe).read_text(encoding="utf-8")
    problems, said = [], []
    with tempfile.TemporaryDirectory() as profile, \
            browser.Browser(Path(profile), Path(shots).with_suffix(".log")) as chromium:
        for width, height in WINDOWS:
            tab = chromium.open(page, width, height)
            tab.screenshot(Path(f"{shots}-{width}.png"))
            found = tab.evaluate(BROWSE, seconds=300)
            problems += [f"at {width} px: {problem}" for problem in found["problems"]]
            if width < 600 and not found["scrolled"]:
                problems.append(f"at {width} px the table does not scroll in its box")
            if not found["names"]:
                problems.append(f"at {width} px no name is in view with the table")
            tab.evaluate("{ const box = document.getElementById('table'); box.scrollIntoView(); "
                         f"box.scrollTo({found['scrolled']}, 0); }}")
            tab.screenshot(Path(f"{shots}-{width}-scrolled.png"))
            tab.evaluate("[...document.querySelectorAll('section p a')].pop()?.click()")
            tab.screenshot(Path(f"{shots}-{width}-back.png"))
            tab.call("Emulation.setEmulatedMedia", {"media": "print"})
            problems += [f"at {width} px, in print, {each} scrolls"
                         for each in tab.evaluate(PRINTED)]
            tab.call("Emulation.setEmulatedMedia", {"media": ""})
            tab.evaluate(source, seconds=60)
            violations = tab.evaluate(AXE, seconds=300)
            problems += [f"at {width} px axe-core finds {each}" for each in violations]
            said.append(f"at {width} px its header is {found['header']} px high, the table "
                        f"scrolls {found['scrolled']} px in its box with the {found['names']} "
                        f"names in view staying there, and each of its {found['links']} links "
                        "lands in view")
            tab.call("Page.close")
    if problems:
        fail(f"report.html of {out} in Chromium: " + "; ".join(problems[:8]))
    print(f"check class: report.html of {len(model.load_class(Path(out)).students)} students, "
          f"{'; '.join(said)}; in print nothing scrolls, and axe-core finds no violation at "
          "either width")


def class300(out: str, folder: str):
    whole = model.load_class(Path(out))
    made = []
    for number in range(300):
        student = copy.deepcopy(whole.students[number % len(whole.students)])
        student.name = f"{student.name} ({number // len(whole.students) + 1})"
        student.number = number + 1
        made.append(student)
    Path(folder).mkdir(parents=True, exist_ok=True)
    made_class = model.Class(made, whole.notes, whole.checked)
    model.write_class(Path(folder), made_class)
    exports.write_all(made_class, Path(folder))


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
    commands = {"table": table, "results": same_results, "junit": junit, "sheets": sheets, "print": printed,
                "page": page, "browse": browse, "class300": class300,
                "descendants": descendants}
    commands[sys.argv[1]](*sys.argv[2:])
