"""Fails unless the README gives the limits of a run, of a compile and of
what the hints read as runner/limits.json sets them, in the sentences that
say them to a learner.

  python3 tests/harness/readme_limits.py"""
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
limits = json.loads((ROOT / "runner" / "limits.json").read_text(encoding="utf-8"))
text = re.sub(r"[ \n]+", " ", (ROOT / "README.md").read_text(encoding="utf-8"))
sentences = [
    f"at most {limits['run_seconds']} s, {limits['run_output_mib']} MiB written to standard "
    f"output and {limits['run_output_mib']} MiB to standard error, and "
    f"{limits['run_memory_mib']} MiB of memory",
    f"\"stopped: it wrote more than {limits['run_output_mib']} MiB to standard output (a loop "
    "that never ends?)\"",
    f"Each compile is held to {limits['compile_seconds']} s and "
    f"{limits['compile_memory_mib']} MiB",
    f"The hints read at most the first {limits['hint_read_kib']} KiB of each file handed in and "
    "of the compiler's messages",
]
missing = [sentence for sentence in sentences if sentence not in text]
if missing:
    sys.exit("the README does not say, as limits.json has it:\n  " + "\n  ".join(missing))
print("the README gives the limits that limits.json sets")
