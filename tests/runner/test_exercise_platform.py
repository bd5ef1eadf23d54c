"""The exercise platform's side, without a compiler: the Dockerfile, which
no container engine here can build, read for its shape (Debian 12, the
platform's folder and entry point, everything installed when the image is
built, no listing in the image), and the exercises' slugs. That a run
needs no network is played by check_exercise_platform.py."""
import shlex
import subprocess
import unittest

from runner import exercise_platform, project

ROOT = project.ROOT


def instructions():
    """The Dockerfile's instructions as (KEYWORD, arguments), each line
    continued with a backslash joined, comments left out."""
    found, joined = [], ""
    for line in (ROOT / "Dockerfile").read_text(encoding="utf-8").split("\n"):
        if not joined and (not line.strip() or line.lstrip().startswith("#")):
            continue
        joined += line.rstrip("\\").strip() + " "
        if not line.endswith("\\"):
            keyword, _, rest = joined.strip().partition(" ")
            found.append((keyword.upper(), rest.strip()))
            joined = ""
    return found


class Dockerfile(unittest.TestCase):
    def test_it_starts_from_debian_12_and_runs_bin_run_sh_in_the_platform_s_folder(self):
        found = instructions()
        self.assertEqual(found[0], ("FROM", "debian:bookworm"))
        self.assertEqual([rest for keyword, rest in found if keyword == "FROM"], ["debian:bookworm"])
        self.assertIn(("WORKDIR", "/opt/test-runner"), found)
        self.assertEqual(found[-1], ("ENTRYPOINT", '["/opt/test-runner/bin/run.sh"]'))
        self.assertEqual([keyword for keyword, _ in found if keyword in ("CMD", "ENTRYPOINT")],
                         ["ENTRYPOINT"])
        self.assertNotIn("USER", [keyword for keyword, _ in found])

    def test_everything_is_installed_and_set_up_when_the_image_is_built(self):
        runs = [rest for keyword, rest in instructions() if keyword == "RUN"]
        self.assertTrue(any("bash platforms/setup.sh" in each for each in runs), runs)
        self.assertTrue(any("bin/run.sh average-demo" in each for each in runs), runs)
        # The setup is copied in before it runs, with the presets it reads.
        copied = [rest for keyword, rest in instructions() if keyword == "COPY"]
        self.assertIn("platforms/ platforms/", copied)
        self.assertIn("CMakePresets.json ./", copied)

    def test_the_image_holds_no_listing_no_build_and_no_history(self):
        ignored = [line.strip() for line in
                   (ROOT / ".dockerignore").read_text(encoding="utf-8").split("\n")
                   if line.strip() and not line.startswith("#")]
        for entry in [".git", "build"] + project.programs():
            self.assertIn(entry, ignored)
        self.assertFalse(any(line.startswith("!") for line in ignored), ignored)

    def test_bin_run_sh_is_executable_in_the_repository(self):
        listed = subprocess.run(["git", "ls-files", "-s", "bin/run.sh"], cwd=ROOT,
                                capture_output=True, text=True, check=True).stdout
        self.assertTrue(listed.startswith("100755 "), listed)
        self.assertEqual(shlex.split((ROOT / "bin" / "run.sh").read_text().split("\n")[0]),
                         ["#!/usr/bin/env", "bash"])


class Slugs(unittest.TestCase):
    def test_each_program_is_the_exercise_of_its_name_in_kebab_case(self):
        for program in project.programs():
            slug = program.replace("_", "-")
            self.assertEqual(exercise_platform.program_of(slug), program)
        for slug in ("average_demo", "Average-Demo", "average", "-average-demo", "", "../x"):
            self.assertEqual(exercise_platform.program_of(slug), "", slug)


if __name__ == "__main__":
    unittest.main()
