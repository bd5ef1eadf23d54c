"""Fails unless the folder that the README suggests for a learner's own
versions is one that git passes over, so that they never show in git status.

  python3 tests/harness/readme_own_folder.py"""
import re
import shutil
import subprocess
import sys

from markdown import ROOT

readme = re.sub(r"\s+", " ", (ROOT / "README.md").read_text(encoding="utf-8"))
suggested = re.findall(r"such as `([^`/]+)/` in this project's root, which git passes over",
                       readme)
if len(suggested) != 1:
    sys.exit("the README does not suggest, once, a folder in this project's root that git "
             "passes over")
folder = suggested[0]
inside = f"{folder}/average_demo/main.cpp"
if shutil.which("git") and (ROOT / ".git").exists():
    # --no-index: as for a file not yet added, whatever the index holds.
    done = subprocess.run(["git", "-C", str(ROOT), "check-ignore", "-q", "--no-index", inside])
    ignored = done.returncode == 0
else:
    # Not a clone: .gitignore's line for it must be there all the same.
    ignored = f"/{folder}/" in (ROOT / ".gitignore").read_text(encoding="utf-8").splitlines()
if not ignored:
    sys.exit(f"the README suggests {folder}/ for a learner's versions, but git does not "
             f"pass over {inside}: add /{folder}/ to .gitignore")
print(f"git passes over {folder}/, which the README suggests for a learner's versions")
