"""Fails unless every session that the README shows, a fenced block whose
first line is "$ ./build/...", is an exact copy of a session file under
tests/, which the session tests play against the real program.

  python3 tests/harness/readme_sessions.py"""
import sys
from pathlib import Path

from markdown import fenced_blocks

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

if "\n    $ ./build/" in README.read_text(encoding="utf-8"):
    sys.exit(f"{README}: show sessions in fenced blocks, which this check reads")
sessions = {path.read_text(encoding="utf-8") for path in ROOT.glob("tests/*/*.session")}
shown = [block for block in fenced_blocks(README) if block.startswith("$ ./build/")]
if not shown:
    sys.exit(f"{README} shows no session: is this check reading its blocks?")
unplayed = [block for block in shown if block not in sessions]
for block in unplayed:
    print(f"this session in the README is a copy of no session file under tests/:\n{block}")
if unplayed:
    sys.exit("the README shows sessions that no test plays")
print(f"{len(shown)} README sessions, each a copy of a session file")
