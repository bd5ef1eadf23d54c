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
  says TEXT                 the check's output must hold this text
  at most N lines           the check's output must be no longer
  terminal                  the check runs with a controlling terminal
  listen PORT               nothing may arrive on PORT during the check
  no file PATH              PATH must not exist after the check
  no process TEXT           no process whose command line holds TEXT is left

A report with listen, no file or no process runs its check in network,
mount and process namespaces of its own, with a /tmp of its own, so that
two runs of CI at once see neither the other's port nor its files nor its
processes. Whatever the report, the check must end within its time, leave
results of a bounded size, and change no file under tests/."""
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
LIMITS = json.loads((ROOT / "runner" / "limits.json").read_text(encoding="utf-8"))
ISOLATING = ("listen", "no file", "no process")


def directives(report: Path):
    found = []
    for line in report.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        for word in ("fails", "does not compile", "says", "at most", "terminal", "listen",
                     "no file", "no process"):
            if line == word or line.startswith(word + " "):
                found.append((word, line[len(word) + 1:]))
                break
        else:
            raise SystemExit(f"{report}: no such directive: {line}")
    return found


def fingerprint():
    digest = {}
    for path in sorted((ROOT / "tests").rglob("*")):
        if path.is_file():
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


def isolate():
    """Runs this script again in namespaces of its own, as root there."""
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    inner = ("mount -t tmpfs -o size=64m tmpfs /tmp && ip link set lo up && exec \"$@\"")
    os.environ["VERSION_ISOLATED"] = "1"
    status = subprocess.run(command + ["sh", "-c", inner, "sh", sys.executable] + sys.argv).returncode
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
    listeners = [Listener(int(value)) for kind, value in wanted if kind == "listen"]
    for listener in listeners:
        listener.start()
    before = fingerprint()
    command = [sys.executable, str(ROOT / "check.py"), "--preset", preset, "--out", str(work), "."]
    if "terminal" in kinds:
        command = ["script", "-qec", " ".join(f"'{word}'" for word in command), "/dev/null"]
    env = dict(os.environ, UPDATE_GOLDEN="1")
    started = time.monotonic()
    with open(f"{work}.log", "wb") as log:
        try:
            status = subprocess.run(command, cwd=version, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env,
                                    timeout=LIMITS["version_check_seconds"]).returncode
        except subprocess.TimeoutExpired:
            status = None
    seconds = time.monotonic() - started
    said = Path(f"{work}.log").read_text(encoding="utf-8", errors="replace")
    problems = []
    if status is None:
        problems.append(f"the check took more than {LIMITS['version_check_seconds']} s")
    problems += judge(version, wanted, work, status, said)
    for listener in listeners:
        if listener.arrived:
            problems.append(f"something arrived on port {listener.server.getsockname()[1]}")
    for kind, value in wanted:
        if kind == "no file" and os.path.lexists(value):
            problems.append(f"{value} exists")
        if kind == "no process":
            problems += [f"a process is left: {each}" for each in processes_holding(value)]
    if fingerprint() != before:
        problems.append("the check changed files under tests/")
    size = sum(path.stat().st_size for path in work.rglob("*") if path.is_file()) if work.exists() else 0
    if size > LIMITS["version_check_build_mib"] * 1024 * 1024:
        problems.append(f"the check left {size // 1024 // 1024} MiB of results")
    name = "the listings" if listings else version.name
    if problems:
        print(said[-6000:])
        print(f"{name} with {preset} is not reported as {report.name} says:")
        print("\n".join(f"  {problem}" for problem in problems))
        return 1
    print(f"{name} with {preset} is reported as it must be ({seconds:.1f} s)")
    return 0


def judge(version: Path, wanted, work: Path, status, said: str):
    problems = []
    results_file = work / "check.json"
    if not results_file.exists():
        return ["the check wrote no check.json"]
    summary = json.loads(results_file.read_text(encoding="utf-8"))
    patterns = [value for kind, value in wanted if kind == "fails"]
    not_compiled = sorted(program["name"] for program in summary["programs"]
                          if program["verdict"] == "does not compile")
    expected = sorted(value for kind, value in wanted if kind == "does not compile")
    if not_compiled != expected:
        problems.append(f"did not compile: {', '.join(not_compiled) or 'none'}, where the "
                        f"report says: {', '.join(expected) or 'none'}")
    names = []
    failed = set()
    for program in summary["programs"]:
        if not (version / program["name"] / "main.cpp").exists():
            problems.append(f"{program['name']} was checked, but it is not in the folder")
        for case in program["cases"]:
            name = f"{program['name']}/{case['name']}"
            names.append(name)
            if case["status"] != "pass":
                failed.add(name)
    if not names:
        problems.append("no case ran")
    for name in names:
        want = any(re.fullmatch(pattern, name) for pattern in patterns)
        if want != (name in failed):
            problems.append(f"{name}: {'failed' if name in failed else 'passed'}")
    for pattern in patterns:
        if not any(re.fullmatch(pattern, name) for name in failed):
            problems.append(f"no failed case matches \"{pattern}\"")
    if patterns and status == 0:
        problems.append("the check passed")
    if not patterns and status != 0:
        problems.append(f"the check exited with {status}, but the report says it passes")
    for kind, value in wanted:
        if kind == "says" and value not in said:
            problems.append(f"the output does not say \"{value}\"")
        if kind == "at most" and len(said.splitlines()) > int(value.split()[0]):
            problems.append(f"the check wrote {len(said.splitlines())} lines, more than {value}")
    return problems


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]).resolve(), sys.argv[2], Path(sys.argv[3]).resolve()))
