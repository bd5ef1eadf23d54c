"""Measures the class command on classes of 30, 90 and 300 students made as
real ones are (tests/harness/make_class.py --copies), a class of students
at every cap on what is handed in (--caps), a class of the hostile versions
with --hostile, then the class of 30 checked one student after another, as
a loop over the students would (the loop of 300 too with --loop-300). Not a test: run it by hand, on Linux, on an idle machine.

  python3 tests/harness/benchmark_class.py [--loop-300] [--hostile] [PYTHON]

PYTHON runs the checks (by default the one that runs this). For each
measure it prints the wall time and the processor time: the machine's (user
and system, from the kernel's counters in /proc/stat) and, where perf can
count it, the check's own, all its processes together (the time that a
shell counts for a command misses the processes of a confined run, which a
namespace of its own reaps). The floor is the check's processor time shared
out over the cores: wall / floor is 1 when the check kept every core busy
all the time. What the machine spent on other work meanwhile is shown in
cores, since it leaves the check fewer. Then come the times of the check's
phases, from the runner's own record (CHECK_TIMES), whether the cache held
the compiles, the peak resident memory of each process of the check, and
the host's free memory (MemAvailable), at its least while the check ran."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from runner import exports, model, report, results, timing  # noqa: E402

CORES = len(os.sched_getaffinity(0))
TICK = os.sysconf("SC_CLK_TCK")
SIZES = (30, 90, 300)


def machine_seconds() -> float:
    with open("/proc/stat", encoding="ascii") as file:
        fields = file.readline().split()
    # user, nice, system, irq and softirq: not idle, not waiting for a disc.
    return sum(int(fields[index]) for index in (1, 2, 3, 6, 7)) / TICK


def available_mib() -> int:
    with open("/proc/meminfo", encoding="ascii") as file:
        for line in file:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def perf_works() -> bool:
    return bool(shutil.which("perf")) and subprocess.run(
        ["perf", "stat", "-e", "task-clock", "-x,", "--", "true"], stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Sampler:
    """Samples the host's free memory while a check runs."""

    def __init__(self):
        self.least = available_mib()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()

    def _sample(self):
        while not self._done.wait(0.2):
            self.least = min(self.least, available_mib())

    def stop(self) -> int:
        self._done.set()
        self._thread.join()
        return self.least


def measure(label: str, command, work: Path, perf: bool, timed: bool = True,
            aim=(1.3, 10)) -> dict:
    """Runs command (its output to a log), and prints and returns its figures;
    timed, with the times of its phases. aim is (times, seconds): the wall
    time that the check aims at is within times its floor plus seconds."""
    times = work / f"{label.replace(' ', '-')}.times.json"
    env = dict(os.environ)
    env.pop(timing.VARIABLE, None)
    if timed:
        env[timing.VARIABLE] = str(times)
    counted = work / "perf.txt"
    if perf:
        command = ["perf", "stat", "-e", "task-clock", "-x,", "-o", str(counted), "--"] + command
    load = os.getloadavg()[0]
    memory = Sampler()
    before, start = machine_seconds(), time.monotonic()
    with open(work / "last.log", "wb") as log:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                       env=env, cwd=ROOT)
    wall, machine = time.monotonic() - start, machine_seconds() - before
    least = memory.stop()
    own = None
    if perf and counted.exists():
        for line in counted.read_text(encoding="utf-8").splitlines():
            if line.endswith("task-clock") or ",task-clock," in line:
                own = float(line.split(",")[0]) / 1000
    spent = own if own is not None else machine
    floor = spent / CORES
    others = max(0.0, machine - spent) / wall if own is not None else None
    print(f"{label:<20} wall {wall:6.1f} s  processor {spent:7.1f} s "
          f"({'the check' if own is not None else 'the machine'})  floor {floor:5.1f} s  "
          f"wall/floor {wall / floor:.2f}  ({aim[0]:g} x floor + {aim[1]:g} s = "
          f"{aim[0] * floor + aim[1]:.1f} s)")
    print(f"{'':<20} load {load:.1f} at the start; other work took {others:.1f} of the "
          f"{CORES} cores meanwhile" if others is not None else
          f"{'':<20} load {load:.1f} at the start")
    found = {"wall": wall, "floor": floor, "least_mib": least}
    if times.exists():
        found.update(json.loads(times.read_text(encoding="utf-8")))
        show_times(found)
    print(f"{'':<20} the host's free memory: {least} MiB at its least")
    return found


def show_times(found: dict):
    phases = found["phases"]
    shown = "; ".join(f"{phase} {kept['from']:.1f}-{kept['to']:.1f} s ({kept['steps']} "
                      f"{'step' if kept['steps'] == 1 else 'steps'}, {kept['seconds']:.1f} s, "
                      f"{kept['at_once']} at once)" for phase, kept in phases.items())
    print(f"{'':<20} phases: {shown}")
    counts = found["counts"]
    reused, made = counts.get("compiles reused", 0), counts.get("compiles made", 0)
    failed = counts.get("compiles failed", 0)
    state = "warm" if made == failed else "cold" if not reused else "partly warm"
    print(f"{'':<20} cache {state}: {reused} compiles reused, {made} made ({failed} of them "
          "failed, and are tried again each time)")
    processes = found["processes"]
    peaks = [found["peak_mib"]] + [each["peak_mib"] for each in processes]
    print(f"{'':<20} peak resident memory: {found['peak_mib']:.0f} MiB for the class's own "
          f"process" + (f", {', '.join(f'{peak:.0f}' for peak in peaks[1:])} MiB for its "
                        f"{len(processes)} others, {sum(peaks):.0f} MiB in all" if processes
                        else "") + f"; the runner's own processor time {found['own_processor'] + sum(each['processor'] for each in processes):.1f} s")


def write_alone(out: Path):
    """The writing of the results alone, from what the class wrote."""
    start = time.monotonic()
    whole = model.load_class(out)
    for student in whole.students:
        results.write(out / str(student.number), student)
        (out / str(student.number) / "report.txt").write_text(report.all_failed(student),
                                                              encoding="utf-8")
    exports.write_all(whole, out)
    print(f"writing the results of {len(whole.students)} students alone: "
          f"{time.monotonic() - start:.2f} s")


def loop(python: str, folder: Path, out: Path):
    for student in sorted(folder.iterdir()):
        subprocess.run([python, "check.py", "--out", str(out), str(student)], cwd=ROOT,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--loop-300", action="store_true")
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("python", nargs="?", default=sys.executable)
    given = parser.parse_args()
    python = given.python
    perf = perf_works()
    version = subprocess.run([python, "--version"], capture_output=True, text=True).stdout
    print(f"{CORES} cores, {available_mib()} MiB free, {version.strip()}; the check's own "
          f"processor time {'counted by perf' if perf else 'not counted: perf is missing, so the machine must be idle'}")
    work = Path(tempfile.mkdtemp(prefix="benchmark-class-"))
    try:
        maker = [python, "tests/harness/make_class.py"]
        for count in SIZES:
            subprocess.run(maker + ["--copies", str(count), str(work / f"class-{count}")],
                           cwd=ROOT, check=True)
        # The compiles are made once beforehand, so that every measure but
        # this one finds them in the cache.
        measure("class of 30, first", [python, "check.py", "--class", "--out",
                                       str(work / "first"), str(work / "class-30")], work, perf)
        for count in SIZES:
            measure(f"class of {count}", [python, "check.py", "--class", "--out",
                                          str(work / f"out-{count}"),
                                          str(work / f"class-{count}")], work, perf)
            said = (work / "last.log").read_text(encoding="utf-8").splitlines()
            print(f"{'':<20} " + next((line for line in said if " of " in line
                                      and "pass every program" in line), "(no count)"))
        # Memory: a student at every cap on what is handed in.
        subprocess.run(maker + ["--caps", str(work / "caps")], cwd=ROOT, check=True)
        measure("class at the caps", [python, "check.py", "--class", "--out",
                                      str(work / "out-caps"), str(work / "caps")], work, perf)
        if given.hostile:
            subprocess.run(maker + ["--hostile", str(work / "hostile")], cwd=ROOT, check=True)
            measure("hostile versions", [python, "check.py", "--class", "--out",
                                         str(work / "out-hostile"), str(work / "hostile")],
                    work, perf, aim=(2, 20))
        for count in (30, 300):
            write_alone(work / f"out-{count}")
        loops = [30, 300] if given.loop_300 else [30]
        for count in loops:
            measure(f"loop of {count}", [sys.executable, __file__, "--loop-of", python,
                                         str(work / f"class-{count}"), str(work / "loop-out")],
                    work, perf, timed=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--loop-of"]:
        loop(sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4]))
    else:
        main()
