"""Fails unless the documents give the limits of a run, of a compile, of
the build cache, of what is handed in, of a class and of what the hints read as
runner/limits.json sets them, in the sentences that say them to a learner.

  python3 tests/harness/readme_limits.py"""
import json
import re
import sys

from markdown import ROOT, documents

ORDINALS = {1: "first", 2: "second", 3: "third"}
TIMES = {1: "once", 2: "twice", 3: "three times"}
limits = json.loads((ROOT / "runner" / "limits.json").read_text(encoding="utf-8"))
text = " ".join(re.sub(r"[ \n]+", " ", path.read_text(encoding="utf-8")) for path in documents())
sentences = [
    f"at most {limits['run_seconds']} s, {limits['run_output_mib']} MiB written to standard "
    f"output and {limits['run_output_mib']} MiB to standard error, and "
    f"{limits['run_memory_mib']} MiB of memory",
    f"\"stopped: it wrote more than {limits['run_output_mib']} MiB to standard output (a loop "
    "that never ends?)\"",
    f"A run may also have at most {limits['run_descriptors']} descriptors open at once",
    f"A session fails where its program shows nothing new for {limits['session_wait_seconds']} "
    "s while the screen lacks what it should show next, or has not ended "
    f"{limits['session_wait_seconds']} s after the last of it",
    f"Each compile is held to {limits['compile_seconds']} s, {limits['compile_memory_mib']} MiB "
    f"of memory and {limits['compile_file_mib']} MiB for each file it writes, and, confined, to "
    f"a `/tmp` of {limits['compile_scratch_mib']} MiB",
    f"\"stopped: the compile wrote a file of more than {limits['compile_file_mib']} MiB (a very "
    "large array or object?)\"",
    f"the cache keeps at most {limits['cache_mib']} MiB of builds",
    f"a source or header of at most {limits['handed_in_file_bytes'] // 1048576} MiB, at most "
    f"{limits['handed_in_files']} of them and {limits['handed_in_bytes'] // 1048576} MiB in all "
    f"for one program, at most {limits['handed_in_entries']} entries in its folder and its "
    f"subfolders, and {['no', 'one', 'two', 'three', 'four'][limits['handed_in_depth']]} levels "
    "of subfolders",
    f"after the {ORDINALS[limits['time_limits_per_program']]} case of a program, in the order "
    "of its `cases.txt`, that runs into its time limit",
    f"{TIMES[limits['student_budget_times']]} what every case of every program may take within "
    "its own limits",
    f"it looks at the folder every {limits['watch_poll_seconds']} s",
    f"once the folder has looked the same for {limits['watch_quiet_seconds']} s, the quiet time",
    f"for up to {limits['watch_settle_seconds']} s while a file is still being written",
    f"DIR may hold at most {limits['class_students']} entries, those passed over among them",
    f"as many at once as the free memory holds at each run's limit, up to "
    f"{limits['runs_at_most']}",
    f"The hints read at most the first {limits['hint_read_kib']} KiB of each file handed in and "
    "of the compiler's messages",
]
missing = [sentence for sentence in sentences if sentence not in text]
if missing:
    sys.exit("no document says, as limits.json has it:\n  " + "\n  ".join(missing))
print(f"the documents give the {len(sentences)} limits that limits.json sets")
