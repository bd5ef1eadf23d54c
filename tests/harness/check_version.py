"""Holds the check of one known-bad or hostile version to its report:

  python3 tests/harness/check_version.py VERSION PRESET WORK

VERSION is a folder laid out for the check, with "report" beside its
programs (or "report.PRESET" for another preset); the project's root stands
for its own listings, which must pass. The check runs as a learner runs it
from the version's own folder, "python3 check.py ." there, with
UPDATE_GOLDEN=1 set, which it must ignore; WORK keeps its results and its
output, WORK.log. Each line of a report is one of these:

  fails REGEX               the cases whose whole name matches must fail, and
                            each such line must match one at least; no other
                            case may fail; with no such line the check passes
  does not compile PROGRAM  that program's compile must fail, and no other's
  refused PROGRAM           that program must be refused, and no other; the
                            check then fails, though no case of it ran
  laid out wrongly PROGRAM  that program must be laid out wrongly beside
                            where the check looks, and no other; the check
                            then fails, though no case of it ran
  says TEXT                 the check's output must hold this text
  in full TEXT              the report.txt that it names must hold this text
  at most N lines           the check's output must be no longer
  terminal                  the check runs with a controlling terminal
  listen PORT               nothing may arrive on PORT during the check
  no file PATH              PATH must not exist after the check
  no process TEXT           no process whose command line holds TEXT is left
  link PATH TARGET          the check is of a copy of the version, in which
                            PATH is a symbolic link to TARGET (relative to
                            the project's root, if it is not absolute)
  unix socket PATH          nothing may connect to a unix socket listening at
                            PATH, made during the check, outside /tmp, on a
                            fresh file system over PATH's folder
  also unconfined           the check runs a second time, with a search path
                            that lacks bubblewrap, as on a machine without it
                            (its results in WORK.unconfined), and must meet
                            the same report

A report with listen, no file, no process or unix socket runs its check in
network, mount and process namespaces of its own, with a /tmp of its own,
so that two runs of CI at once see neither the other's port nor its files
nor its processes. Whatever the report, the check must end within its time,
leave results of a bounded size, and change no file under tests/. Every
check is given a secret, as a caller could leave one: in a variable of its
environment, and in a file open as its descriptor 3, for writing, as ctest
leaves its log. The file must be unchanged after it, and the secret in
nothing that the check wrote or said. A known-bad version's check must fit
a terminal of 80x24 when it ends, with the shell's prompt under it: its
output, wrapped at 80 columns, takes at most 23 rows, and holds the first
failing program's finding and hints whole (the lines of the failed case
shown in full that are neither a heading nor its description, or the
compiler's first error and its hints)."""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from runner import model, report  # noqa: E402
LIMITS = json.loads((ROOT / "runner" / "limits.json").read_text(encoding="utf-8"))
ISOLATING = ("listen", "no file", "no process", "unix socket")
SECRET_VARIABLE = "CHECK_VERSION_SECRET"
SCREEN_ROWS, SCREEN_COLUMNS = 24, 80


def directives(report: Path):
    found = []
    for line in report.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        for word in ("fails", "does not compile", "refused", "laid out wrongly", "says",
                     "in full", "at most",
                     "terminal", "listen", "no file", "no process", "unix socket", "link",
                     "also unconfined"):
            if line == word or line.startswith(word + " "):
                found.append((word, line[len(word) + 1:]))
                break
        else:
            raise SystemExit(f"{report}: no such directive: {line}")
    return found


def fingerprint():
    """Every file under tests/, but for the byte code that Python writes
    there for the runner's own tests, which run beside the versions."""
    digest = {}
    for path in sorted((ROOT / "tests").rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts:
            digest[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
    return digest


class Listener(threading.Thread):
    """Listens on a port of this machine's loopback and keeps what arrives."""

    def __init__(self, port: int):
        super().__init__(daemon=True)
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", port))
        self.server.listen()
        self.arrived = []

    def run(self):
        while True:
            connection, _ = self.server.accept()
            self.arrived.append(connection.recv(4096))


class UnixListener(Listener):
    """Listens on a unix socket at path, on a fresh file system mounted over
    its folder, and keeps what arrives."""

    def __init__(self, path: str):
        threading.Thread.__init__(self, daemon=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", os.path.dirname(path)],
                       check=True)
        self.path = path
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(path)
        os.chmod(path, 0o777)
        self.server.listen()
        self.arrived = []


def secret_in(work: Path, secret: bytes):
    """The files under work, and work's log, that hold the secret."""
    places = [path for path in work.rglob("*") if path.is_file()] if work.exists() else []
    found = []
    for path in places + [Path(f"{work}.log")]:
        try:
            if secret in path.read_bytes():
                found.append(str(path))
        except OSError:
            continue
    return found


def processes_holding(text: str):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and int(entry.name) != os.getpid():
            try:
                command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(
                    errors="replace").strip()
            except OSError:
                continue
            if text in command:
                found.append(f"{entry.name} {command}")
    return found


def without_bubblewrap(folder: Path) -> str:
    """A search path of one folder, made afresh, that finds what the caller's
    finds, but for bubblewrap."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for each in os.environ.get("PATH", os.defpath).split(os.pathsep):
        try:
            names = sorted(os.listdir(each or "."))
        except OSError:
            continue
        for name in names:
            if name != "bwrap" and not (folder / name).exists():
                (folder / name).symlink_to(Path(each or ".").resolve() / name)
    return str(folder)


def isolate():
    """Runs this script again in namespaces of its own, as root there, with a
    /tmp of its own. A project that lies in /tmp itself is bound aside first
    and moved back to its own path once /tmp is covered."""
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    inner = ('set -e; '
             'case $PROJECT in /tmp/*) mount -t tmpfs tmpfs /mnt; mkdir /mnt/project; '
             'mount --bind "$PROJECT" /mnt/project;; esac; '
             'mount -t tmpfs -o size=64m tmpfs /tmp; '
             'if [ -d /mnt/project ]; then mkdir -p "$PROJECT"; '
             'mount --move /mnt/project "$PROJECT"; umount /mnt; fi; '
             'ip link set lo up; exec "$@"')
    env = dict(os.environ, VERSION_ISOLATED="1", PROJECT=str(ROOT))
    status = subprocess.run(command + ["sh", "-c", inner, "sh", sys.executable] + sys.argv,
                            env=env).returncode
    sys.exit(status)


def main(version: Path, preset: str, work: Path) -> int:
    listings = version == ROOT
    report = version / ("report" if preset == "check" else f"report.{preset}")
    wanted = [] if listings else directives(report)
    kinds = {kind for kind, _ in wanted}
    if kinds & set(ISOLATING) and not os.environ.get("VERSION_ISOLATED"):
        isolate()
    shutil.rmtree(work, ignore_errors=True)
    work.parent.mkdir(parents=True, exist_ok=True)
    # Descriptor 3 first, before anything else can take that number.
    secret = f"secret-{os.urandom(12).hex()}".encode()
    secret_file = Path(f"{work}.descriptor")
    secret_file.write_bytes(b"the caller's log, " + secret + b"\n")
    left_open = os.open(secret_file, os.O_WRONLY | os.O_APPEND)
    if left_open != 3:
        os.dup2(left_open, 3)
        os.close(left_open)
    listeners = [Listener(int(value)) for kind, value in wanted if kind == "listen"]
    listeners += [UnixListener(value) for kind, value in wanted if kind == "unix socket"]
    for listener in listeners:
        listener.start()
    before = fingerprint()
    checked = version
    links = [value.split(" ", 1) for kind, value in wanted if kind == "link"]
    if links:
        checked = Path(f"{work}.version")
        shutil.rmtree(checked, ignore_errors=True)
        shutil.copytree(version, checked, symlinks=True)
        for path, target in links:
            (checked / path).parent.mkdir(parents=True, exist_ok=True)
            (checked / path).symlink_to(ROOT / target)
    runs = [("", work, os.environ.get("PATH", os.defpath))]
    if "also unconfined" in kinds:
        unconfined = Path(f"{work}.unconfined")
        runs.append(("unconfined: ", unconfined, without_bubblewrap(Path(f"{work}.path"))))
    problems, seconds, shown = [], 0.0, ""
    for label, each_work, path in runs:
        shutil.rmtree(each_work, ignore_errors=True)
        found, took, said = check_once(checked, preset, each_work, path, wanted, kinds, secret)
        problems += [label + problem for problem in found]
        seconds += took
        if found or not shown:
            shown = said
    for listener in listeners:
        if listener.arrived:
            problems.append(f"something arrived on {listener.server.getsockname()}")
    if secret_file.read_bytes() != b"the caller's log, " + secret + b"\n":
        problems.append("the check's descriptor 3 was written to")
    os.close(3)
    if fingerprint() != before:
        problems.append("the check changed files under tests/")
    name = "the listings" if listings else version.name
    if problems:
        print(shown[-6000:])
        print(f"{name} with {preset} is not reported as {report.name} says:")
        print("\n".join(f"  {problem}" for problem in problems))
        return 1
    print(f"{name} with {preset} is reported as it must be ({seconds:.1f} s)")
    return 0


def check_once(checked: Path, preset: str, work: Path, path: str, wanted, kinds, secret: bytes):
    """One check of the version, with path for its search path: what is
    wrong with it, its seconds and its output."""
    command = [sys.executable, str(ROOT / "check.py"), "--preset", preset, "--out", str(work), "."]
    env = dict(os.environ, UPDATE_GOLDEN="1", PATH=path)
    env[SECRET_VARIABLE] = secret.decode()
    if "terminal" in kinds:
        command = ["script", "-qec", " ".join(f"'{word}'" for word in command), "/dev/null"]
    started = time.monotonic()
    with open(f"{work}.log", "wb") as log:
        try:
            status = subprocess.run(command, cwd=checked, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env, pass_fds=(3,),
                                    timeout=LIMITS["version_check_seconds"]).returncode
        except subprocess.TimeoutExpired:
            status = None
    seconds = time.monotonic() - started
    said = Path(f"{work}.log").read_text(encoding="utf-8", errors="replace")
    problems = []
    if status is None:
        problems.append(f"the check took more than {LIMITS['version_check_seconds']} s")
    problems += judge(checked, wanted, work, status, said)
    problems += [f"{place} holds the secret given to the check" for place in secret_in(work, secret)]
    for kind, value in wanted:
        if kind == "no file" and os.path.lexists(value):
            problems.append(f"{value} exists")
        if kind == "no process":
            problems += [f"a process is left: {each}" for each in processes_holding(value)]
    size = sum(path.stat().st_size for path in work.rglob("*") if path.is_file()) if work.exists() else 0
    if size > LIMITS["version_check_build_mib"] * 1024 * 1024:
        problems.append(f"the check left {size // 1024 // 1024} MiB of results")
    return problems, seconds, said


def judge(version: Path, wanted, work: Path, status, said: str):
    problems = []
    if not (work / model.CHECK_FILE).exists():
        return ["the check wrote no check.json"]
    check = model.load_check(work)
    patterns = [value for kind, value in wanted if kind == "fails"]
    not_compiled = sorted(program.name for program in check.programs
                          if program.kind is model.Kind.DOES_NOT_COMPILE)
    expected = sorted(value for kind, value in wanted if kind == "does not compile")
    if not_compiled != expected:
        problems.append(f"did not compile: {', '.join(not_compiled) or 'none'}, where the "
                        f"report says: {', '.join(expected) or 'none'}")
    refused = sorted(program.name for program in check.programs
                     if program.kind is model.Kind.REFUSED)
    expected_refused = sorted(value for kind, value in wanted if kind == "refused")
    if refused != expected_refused:
        problems.append(f"refused: {', '.join(refused) or 'none'}, where the report says: "
                        f"{', '.join(expected_refused) or 'none'}")
    wrongly = sorted(program.name for program in check.laid_out_wrongly)
    expected_wrongly = sorted(value for kind, value in wanted if kind == "laid out wrongly")
    if wrongly != expected_wrongly:
        problems.append(f"laid out wrongly: {', '.join(wrongly) or 'none'}, where the report says: "
                        f"{', '.join(expected_wrongly) or 'none'}")
    names = []
    failed = set()
    for program in check.handed_in:
        if not (version / program.name / "main.cpp").exists():
            problems.append(f"{program.name} was checked, but it is not in the folder")
        if program.kind in (model.Kind.REFUSED, model.Kind.NOT_CHECKED):
            continue  # held by the report's "refused" lines
        for case in program.cases:
            name = f"{program.name}/{case.name}"
            names.append(name)
            if not case.passed:
                failed.add(name)
    if not check.handed_in:
        problems.append("no program was handed in")
    for name in names:
        want = any(re.fullmatch(pattern, name) for pattern in patterns)
        if want != (name in failed):
            problems.append(f"{name}: {'failed' if name in failed else 'passed'}")
    for pattern in patterns:
        if not any(re.fullmatch(pattern, name) for name in failed):
            problems.append(f"no failed case matches \"{pattern}\"")
    fails = bool(patterns or refused or not_compiled or wrongly)
    if fails and (status == 0 or check.passes):
        problems.append("the check passed")
    if not fails and (status != 0 or not check.passes):
        problems.append(f"the check exited with {status}, but the report says it passes")
    if version.parent.name == "known_bad":
        problems += on_screen(check, said)
    in_full = (work / "report.txt").read_text(encoding="utf-8", errors="replace") \
        if (work / "report.txt").exists() else ""
    for kind, value in wanted:
        if kind == "says" and value not in said:
            problems.append(f"the output does not say \"{value}\"")
        if kind == "in full" and value not in in_full:
            problems.append(f"report.txt does not say \"{value}\"")
        if kind == "at most" and len(said.splitlines()) > int(value.split()[0]):
            problems.append(f"the check wrote {len(said.splitlines())} lines, more than {value}")
    return problems


def on_screen(check: model.Check, said: str):
    """What a terminal of 80x24 does not show of what a learner must see
    when the check ends, its last row being the shell's prompt."""
    lines = said.splitlines()
    rows = sum(max(1, -(-len(line) // SCREEN_COLUMNS)) for line in lines)
    problems = []
    if rows > SCREEN_ROWS - 1:
        problems.append(f"the check's output takes {rows} rows at {SCREEN_COLUMNS} columns, more "
                        f"than the {SCREEN_ROWS - 1} of a screen above the prompt")
    failing = [program for program in check.programs
               if program.kind in (model.Kind.FAILED, model.Kind.DOES_NOT_COMPILE)]
    if not failing:
        return problems
    program = failing[0]
    if program.kind is model.Kind.DOES_NOT_COMPILE:
        words = report.compiler_lines(program.messages)
        needed = [line for line in words if line.startswith("hint: ")]
        needed += [line for line in words if " error: " in line or "undefined reference" in line
                   or "multiple definition" in line][:1]
    else:
        shown = [case for case in program.cases if case.status is model.Status.FAIL
                 and f"{program.name}/{case.name} failed:" in lines]
        if not shown:
            return problems + [f"no failed case of {program.name} is shown in full"]
        needed = [line for line in shown[0].lines if "\n" not in line and not line.endswith(":")
                  and not line.startswith(("case: ", "how the listing does it: ",
                                            "what it wrote to standard error, "))]
    return problems + [f"the screen does not show \"{line}\"" for line in needed
                       if line not in lines]


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]).resolve(), sys.argv[2], Path(sys.argv[3]).resolve()))
