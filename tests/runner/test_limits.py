"""Each degree of parallelism is written once, in runner/limits.json, but
for the jobs of a test preset, which CMake must find there as a number:
those are held equal to it."""
import json
import unittest

from runner import project


class Limits(unittest.TestCase):
    def test_the_test_presets_run_as_many_tests_at_once_as_limits_json_says(self):
        presets = json.loads((project.ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
        jobs = {preset["name"]: preset.get("execution", {}).get("jobs")
                for preset in presets["testPresets"]}
        self.assertEqual(jobs["test"], project.LIMITS["test_jobs"])
        self.assertEqual(jobs["versions"], project.LIMITS["version_checks_at_once"])


if __name__ == "__main__":
    unittest.main()
