"""The unnamed frames of a sanitizer's report are named by one symbolizer
for the whole report, and only the first of them, as many as limits.json
says: a report of thousands of frames in as many modules costs one short
run. The symbolizer here is a stand-in that logs how it was started and
answers as llvm-symbolizer does, in JSON, a line for each frame asked."""
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import project, runs

STAND_IN = """#!{python}
import json, sys
with open({log!r}, "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\\n")
for number, line in enumerate(sys.stdin):
    with open({asked!r}, "a") as asked:
        asked.write(line)
    if number == {stop}:
        sys.exit(0)
    kind, module, offset = line.rstrip("\\n").split(" ")
    symbols = [{{"FunctionName": "f" + str(number), "FileName": "some_demo/main.cpp",
                "Line": number + 1, "Column": 0}}]
    if number == 0:
        symbols.insert(0, {{"FunctionName": "inlined", "FileName": "some_demo/main.cpp",
                            "Line": 7, "Column": 3}})
    print(json.dumps({{"Address": offset, "ModuleName": module.strip('"'),
                      "Symbol": symbols}}), flush=True)
"""


class Symbolize(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.log = self.folder / "started"
        self.asked = self.folder / "asked"
        sandbox = runs.probe_limits(False, False)
        patches = [mock.patch.object(runs, "_symbolizing", [sandbox]),
                   mock.patch.dict(os.environ, {"PATH": f"{self.folder}:{os.environ['PATH']}"})]
        for patch in patches:
            patch.start()
            self.addCleanup(patch.stop)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def stand_in(self, stop: int = -1):
        path = self.folder / "llvm-symbolizer"
        path.write_text(STAND_IN.format(python=sys.executable, log=str(self.log),
                                        asked=str(self.asked), stop=stop))
        path.chmod(0o755)

    def report(self, frames: int) -> Path:
        stderr = self.folder / "case.stderr"
        lines = ["==1==ERROR: AddressSanitizer: stack-buffer-overflow"]
        lines += [f"    #{number} 0x55d0{number:x}  (/usr/{'./' * (number % 50)}bin/module{number}"
                  f"+0x{0x1000 + number:x})" for number in range(frames)]
        lines.append("SUMMARY: AddressSanitizer: stack-buffer-overflow (/usr/bin/module0+0x1000) ")
        stderr.write_text("\n".join(lines) + "\n")
        return stderr

    def test_one_symbolizer_names_the_first_frames_and_leaves_the_others(self):
        self.stand_in()
        stderr = self.report(2000)
        runs.symbolize(stderr)
        frames = project.LIMITS["symbolized_frames"]
        self.assertEqual(len(self.log.read_text().splitlines()), 1)
        asked = self.asked.read_text().splitlines()
        self.assertEqual(len(asked), frames)
        self.assertEqual(asked[1], "CODE \"/usr/./bin/module1\" 0x1001")
        lines = stderr.read_text().split("\n")
        # The first frame's inlined function is a frame of its own, and the
        # frames after it are numbered on.
        self.assertEqual(lines[1], "    #0 0x55d00 in inlined some_demo/main.cpp:7:3")
        self.assertEqual(lines[2], "    #1 0x55d00 in f0 some_demo/main.cpp:1")
        self.assertEqual(lines[3], "    #2 0x55d01 in f1 some_demo/main.cpp:2")
        self.assertEqual(lines[frames + 1], f"    #{frames} 0x55d0{frames - 1:x} in f{frames - 1} "
                                            f"some_demo/main.cpp:{frames}")
        self.assertTrue(lines[frames + 2].startswith(f"    #{frames + 1} 0x55d0{frames:x}  (/usr/"))
        self.assertEqual(lines[-2], "SUMMARY: AddressSanitizer: stack-buffer-overflow "
                                    "(/usr/bin/module0+0x1000) in inlined")

    def test_answers_cut_short_name_the_frames_answered(self):
        self.stand_in(stop=3)
        stderr = self.report(10)
        runs.symbolize(stderr)
        lines = stderr.read_text().split("\n")
        self.assertEqual(lines[4], "    #3 0x55d02 in f2 some_demo/main.cpp:3")
        self.assertEqual(lines[5], "    #4 0x55d03  (/usr/./././bin/module3+0x1003)")

    def test_a_module_whose_name_cannot_be_quoted_is_not_asked_for(self):
        self.stand_in()
        stderr = self.folder / "case.stderr"
        stderr.write_text('    #0 0x1  (/usr/bin/a"b+0x10)\n    #1 0x2  (/usr/bin/c+0x20)\n')
        runs.symbolize(stderr)
        self.assertEqual(self.asked.read_text(), 'CODE "/usr/bin/c" 0x20\n')
        self.assertEqual(stderr.read_text().split("\n")[:3],
                         ['    #0 0x1  (/usr/bin/a"b+0x10)',
                          "    #1 0x2 in inlined some_demo/main.cpp:7:3",
                          "    #2 0x2 in f0 some_demo/main.cpp:1"])


if __name__ == "__main__":
    unittest.main()
