"""Fails unless the README gives the limits of a run, of a compile and of the
build cache as runner/limits.json sets them, in the sentences that say them
to a learner.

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
    f"Each compile is held to {limits['compile_seconds']} s, {limits['compile_memory_mib']} MiB "
    f"of memory and {limits['compile_file_mib']} MiB for each file it writes, and, confined, to "
    f"a `/tmp` of {limits['compile_scratch_mib']} MiB",
    f"\"stopped: the compile wrote a file of more than {limits['compile_file_mib']} MiB (a very "
    "large array or object?)\"",
    f"the cache keeps at most {limits['cache_mib']} MiB of builds",
]
missing = [sentence for sentence in sentences if sentence not in text]
if missing:
    sys.exit("the README does not say, as limits.json has it:\n  " + "\n  ".join(missing))
print("the README gives the limits that limits.json sets")
