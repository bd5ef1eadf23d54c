"""Each degree of parallelism is written once, in runner/limits.json, but
for the jobs of a test preset, which CMake must find there as a number:
those are held equal to it. The runs at once, for several settings of the
cores and the free memory, never exceed what fits in that memory nor
runs_at_most, in one process or shared among a class's."""
import json
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import checking, project, runs, workers

RUN_MIB = project.LIMITS["run_memory_mib"]
AT_MOST = project.LIMITS["runs_at_most"]


class Limits(unittest.TestCase):
    def test_the_test_presets_run_as_many_tests_at_once_as_limits_json_says(self):
        presets = json.loads((project.ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
        jobs = {preset["name"]: preset.get("execution", {}).get("jobs")
                for preset in presets["testPresets"]}
        self.assertEqual(jobs["test"], project.LIMITS["test_jobs"])
        self.assertEqual(jobs["versions"], project.LIMITS["version_checks_at_once"])



# (cores, free MiB or None where it is not known, runs at once)
SETTINGS = [
    (96, 4 * RUN_MIB + RUN_MIB // 2, 4),  # a container with a processor quota
    (96, None, AT_MOST),
    (2, 8 * RUN_MIB, 8),  # more runs than cores, where the memory holds them
    (2, (AT_MOST + 10) * RUN_MIB, AT_MOST),
    (3, None, 3),
    (8, RUN_MIB - 1, 1),  # not one fits: one runs all the same
]


class RunsAtOnce(unittest.TestCase):
    def setting(self, cores, free):
        stack = mock.patch.multiple(checking, cores=lambda: cores, _available_mib=lambda: free)
        stack.start()
        self.addCleanup(stack.stop)

    def test_the_runs_at_once_are_what_fits_in_memory_up_to_runs_at_most_whatever_the_cores(self):
        for cores, free, expected in SETTINGS:
            with self.subTest(cores=cores, free=free):
                self.setting(cores, free)
                self.assertEqual(checking.runs_at_once(), expected)
                if free is not None:
                    self.assertLessEqual(checking.runs_at_once() * RUN_MIB, max(free, RUN_MIB))

    def test_a_class_s_processes_share_the_runs_at_once_between_them(self):
        for cores, free, expected in SETTINGS:
            for students in (1, 7, 40, 5000):
                with self.subTest(cores=cores, free=free, students=students):
                    self.setting(cores, free)
                    processes = workers.processes_for(students)
                    given = self.started(processes)
                    self.assertEqual(len(given), processes)
                    self.assertEqual(sum(start["runs"] for start in given), expected)
                    self.assertLessEqual(max(start["runs"] for start in given)
                                         - min(start["runs"] for start in given), 1)
                    self.assertLessEqual(sum(start["compiles"] for start in given),
                                         max(processes, checking.compiles_at_once()))
                    # Where the students and the cores allow enough processes.
                    wanted = -(-expected // project.LIMITS["runs_per_process"])
                    if students // project.LIMITS["students_per_process"] >= wanted <= cores:
                        self.assertLessEqual(max(start["runs"] for start in given),
                                             project.LIMITS["runs_per_process"])

    def started(self, processes: int):
        """What each of a class's processes is told when it starts."""
        given = []

        def worker(number, start, out):
            given.append(start)
            return mock.Mock(connection=None)

        setting = checking.Setting(toolchain=None, sandbox=runs.Sandbox(), sessions=False)
        with tempfile.TemporaryDirectory() as out, \
                mock.patch.object(workers, "_Worker", side_effect=worker):
            workers.check([], setting, Path(out), [], None, lambda number, found: None,
                          processes)
        return given


if __name__ == "__main__":
    unittest.main()
