"""How long each phase of a check took, for .ci/benchmark-class: written
only where the environment's CHECK_TIMES names a file, as JSON at the end
of the check, and never printed. A phase is configure, copy, compile, runs,
sessions, writing (a student's files, as its check ends) or results (the
class's). For each: when its first step began and its last one ended, in
seconds from the start of the check, how many steps it took, their seconds
added up, and the most of them under way at once (added up over the
processes of a class). With them go counts (compiles reused from the cache,
made, and failed) and the processor time and peak resident memory of each
process of the check."""
import atexit
import json
import os
import threading
import time
from contextlib import contextmanager
from typing import Dict, List

VARIABLE = "CHECK_TIMES"
PHASES = ("configure", "copy", "compile", "runs", "sessions", "writing", "results")

_start = time.monotonic()
_on = bool(os.environ.get(VARIABLE))
_lock = threading.Lock()
# phase: [first begun, last ended, steps, seconds, steps under way, most under way at once]
_phases: Dict[str, List[float]] = {}
_counts: Dict[str, int] = {}
_others: List[dict] = []  # the other processes of the check: their processor time and memory


def wanted() -> bool:
    return _on


def began() -> float:
    return _start


def begin(start: float, on: bool):
    """Times this process, another of the same check, from start: the
    system's monotonic clock is the same for every process."""
    global _start, _on
    _start, _on = start, on


@contextmanager
def step(phase: str):
    """Times one step of a phase, such as one compile or one run."""
    if not _on:
        yield
        return
    begun = time.monotonic() - _start
    with _lock:
        kept = _phases.setdefault(phase, [begun, begun, 0, 0.0, 0, 0])
        kept[4] += 1
        kept[5] = max(kept[5], kept[4])
    try:
        yield
    finally:
        ended = time.monotonic() - _start
        with _lock:
            kept[0], kept[1] = min(kept[0], begun), max(kept[1], ended)
            kept[2] += 1
            kept[3] += ended - begun
            kept[4] -= 1


def count(what: str, by: int = 1):
    if not _on:
        return
    with _lock:
        _counts[what] = _counts.get(what, 0) + by


def peak_mib() -> float:
    """The peak resident memory of this process, in MiB (Linux only; 0 elsewhere)."""
    try:
        with open("/proc/self/status", encoding="ascii") as file:
            for line in file:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0.0


def merge(other: dict):
    """Adds the times of another process of the same check to this one's."""
    with _lock:
        for phase, times in other["phases"].items():
            kept = _phases.setdefault(phase, [times["from"], times["to"], 0, 0.0, 0, 0])
            kept[0], kept[1] = min(kept[0], times["from"]), max(kept[1], times["to"])
            kept[2] += times["steps"]
            kept[3] += times["seconds"]
            kept[5] += times["at_once"]
        for what, number in other["counts"].items():
            _counts[what] = _counts.get(what, 0) + number
        _others.append({"processor": other["own_processor"], "peak_mib": other["peak_mib"]})


def _own_processor() -> float:
    """The processor time of this process alone, its threads' together."""
    spent = os.times()
    return spent.user + spent.system


def report() -> dict:
    with _lock:
        phases = {phase: {"from": round(kept[0], 3), "to": round(kept[1], 3),
                          "steps": kept[2], "seconds": round(kept[3], 3),
                          "at_once": kept[5]}
                  for phase, kept in sorted(_phases.items(),
                                            key=lambda item: PHASES.index(item[0]))}
        return {"seconds": round(time.monotonic() - _start, 3), "phases": phases,
                "counts": dict(_counts), "own_processor": round(_own_processor(), 2),
                "peak_mib": round(peak_mib(), 1), "processes": list(_others)}


def _write():
    path = os.environ.get(VARIABLE)
    if path:
        with open(path, "w", encoding="utf-8") as file:
            json.dump(report(), file, indent=1)
            file.write("\n")


if _on:
    atexit.register(_write)
