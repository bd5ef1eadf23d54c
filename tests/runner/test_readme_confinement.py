"""The documents' account of what a confined run sees, and of what is not
stopped where runs are not confined, is the runner's: the folders that
run_bounded.sh gives a run, the words of a case that the filter stopped, and
the words that the check prints when it cannot confine. check_confinement.py
tries the same paragraph on a real run."""
import importlib.util
import re
import unittest

from runner import golden, project, runs

# The documents are listed once, by the docs tests' own reader.
_spec = importlib.util.spec_from_file_location("docs_markdown",
                                               project.ROOT / "tests" / "harness" / "markdown.py")
markdown = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(markdown)


def paragraph() -> str:
    """The paragraph that says what a confined run sees, blanks folded."""
    return markdown.paragraph_starting("The programs checked are code that nobody here wrote")[1]


class Readme(unittest.TestCase):
    def test_it_names_the_folders_that_run_bounded_gives_a_run(self):
        script = (project.RUNNER / "run_bounded.sh").read_text(encoding="utf-8")
        given = re.findall(r"^    for (?:folder|file) in (/[^;]*); do$", script, re.M)
        self.assertEqual(len(given), 2, "run_bounded.sh lists no folders for --system-only")
        folders = set(" ".join(given).split())
        seen = paragraph().partition(": not this project")[0]
        self.assertEqual(folders, set(re.findall(r"`(/[^`]*)`", seen)) - {"/etc", "/tmp", "/dev/shm",
                                                                          "/proc", "/dev"})

    def test_it_quotes_a_case_that_the_filter_stopped_as_the_check_words_it(self):
        self.assertIn(f'"stopped: {golden.FILTER_SENTENCE}"', paragraph())

    def test_it_says_what_is_not_stopped_unconfined_as_the_check_does(self):
        self.assertIn(f"but {runs.UNCONFINED}.", paragraph())


if __name__ == "__main__":
    unittest.main()
