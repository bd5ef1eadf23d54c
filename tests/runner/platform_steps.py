"""What the tests of the grading platforms share: a copy of the project as a
clone holds it, the command blocks of docs/platforms.md, played as a
teacher would, and stand-ins for the tools that would reach the network
(apt-get, pip, sudo), which record what they were asked. Not a test."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Tuple

from runner import project

ROOT = project.ROOT
PAGE = ROOT / "docs" / "platforms.md"
# A block that a test plays is fenced as sh; one that needs what is not
# here (a container engine, GitHub) as text.
PLAYED = "sh"


def project_copy(into: Path) -> Path:
    """The files that git tracks, as they are in the work tree, in
    into/classes: what a clone of the project holds."""
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                            capture_output=True).stdout.decode("utf-8").split("\0")
    copy = into / "classes"
    for name in filter(None, listed):
        source = ROOT / name
        if not source.exists():  # removed in the work tree, not yet in git
            continue
        (copy / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, copy / name, follow_symlinks=False)
    return copy


def sections() -> Dict[str, List[Tuple[str, str]]]:
    """The fenced blocks of the page under each heading of level 2, as
    (info string, text)."""
    found: Dict[str, List[Tuple[str, str]]] = {}
    heading, block, info, indent = "", None, "", 0
    for line in PAGE.read_text(encoding="utf-8").split("\n"):
        fence = line.lstrip(" ")
        if block is None and line.startswith("## "):
            heading = line[3:].strip()
            found.setdefault(heading, [])
        elif fence.startswith("```"):
            if block is None:
                # A block in a list item is indented with it.
                block, info, indent = [], fence[3:].strip(), len(line) - len(fence)
            else:
                found.setdefault(heading, []).append((info, "".join(f"{part}\n" for part in block)))
                block = None
        elif block is not None:
            block.append(line[indent:] if line[:indent].strip() == "" else line)
    return found


def played(heading: str) -> str:
    """The blocks of a section that a test plays, one after another."""
    blocks = [text for info, text in sections().get(heading, []) if info == PLAYED]
    if not blocks:
        raise AssertionError(f"{PAGE} shows no {PLAYED} block under \"## {heading}\"")
    return "".join(blocks)


def play(script: str, cwd: Path, env=None) -> subprocess.CompletedProcess:
    """Commands as a teacher types them, in bash, stopping at the first that fails."""
    return subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                          timeout=project.LIMITS["version_check_seconds"])


FAKES = {
    # dpkg-query -W -f='${Status}' PACKAGE: installed where named in the state.
    "dpkg-query": """
for last; do :; done
grep -qx -- "$last" "$FAKE_STATE/installed" || exit 1
printf 'install ok installed'
""",
    "apt-get": """
echo "apt-get $*" >>"$FAKE_STATE/asked"
if [ "$1" = install ]; then
    for word; do case $word in -*|install) ;; *) echo "$word" >>"$FAKE_STATE/installed" ;; esac; done
fi
""",
    "cmake": """
echo "cmake version $(cat "$FAKE_STATE/cmake")"
""",
    # python3 -m pip ...: recorded, and the CMake it brings is the one of
    # pip_cmake; anything else goes to the real Python.
    "python3": """
if [ "$1" = -m ] && [ "$2" = pip ]; then
    echo "pip $*" >>"$FAKE_STATE/asked"
    cp "$FAKE_STATE/pip_cmake" "$FAKE_STATE/cmake"
    exit 0
fi
exec "$FAKE_PYTHON" "$@"
""",
    "sudo": """
echo "sudo $*" >>"$FAKE_STATE/asked"
exec "$@"
""",
}


def fake_tools(folder: Path, names, installed: List[str], cmake: str = "",
               pip_cmake: str = "3.31.6") -> Dict[str, str]:
    """The environment that puts stand-ins for names first on the search
    path, with their state in folder: the packages installed, the version of
    cmake (where it is faked) and the one pip would bring."""
    tools = folder / "bin"
    tools.mkdir(parents=True)
    for name in names:
        (tools / name).write_text("#!/bin/sh\n" + FAKES[name].lstrip("\n"))
        (tools / name).chmod(0o755)
    (folder / "installed").write_text("".join(f"{package}\n" for package in installed))
    (folder / "asked").write_text("")
    (folder / "cmake").write_text(cmake)
    (folder / "pip_cmake").write_text(pip_cmake)
    env = dict(os.environ)
    env.update(PATH=f"{tools}:{env['PATH']}", FAKE_STATE=str(folder),
               FAKE_PYTHON=shutil.which("python3") or sys.executable)
    return env


def asked(folder: Path) -> List[str]:
    return (folder / "asked").read_text().splitlines()


def packages() -> List[str]:
    lines = (ROOT / "platforms" / "packages.txt").read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line and not line.startswith("#")]


def load_yaml(path: Path):
    """A YAML file as PyYAML reads it, through Debian's Python where this
    one has no PyYAML (Debian package python3-yaml)."""
    try:
        import yaml
    except ImportError:
        done = subprocess.run(["/usr/bin/python3", "-c", "import json, sys, yaml; "
                               "print(json.dumps(yaml.safe_load(open(sys.argv[1]))))", str(path)],
                              capture_output=True, text=True)
        if done.returncode:
            raise AssertionError("PyYAML is missing: install the Debian package python3-yaml "
                                 f"({done.stderr.strip()})")
        return json.loads(done.stdout)
    with open(path, encoding="utf-8") as file:
        return yaml.safe_load(file)
