"""What the tests of an interrupted or killed check look for once it has
ended: the files that a check keeps only while it runs, and a process's
command line."""
import tempfile
from pathlib import Path

from runner import cache, cli, runs

RUNNING = cli.CACHE / cache.RUNNING


def left_by(pid: int):
    """What a check in process pid keeps only while it runs that is still
    there: its copies of the programs and its filters."""
    return (list(RUNNING.glob(f"{pid}-*"))
            + list(Path(tempfile.gettempdir()).glob(f"{runs.FILTERS}{pid}-*")))


def text(path: Path) -> str:
    """A file's text, a command line's words apart, or nothing where it has
    just gone."""
    try:
        return path.read_bytes().decode(errors="replace").replace("\0", " ")
    except OSError:
        return ""
