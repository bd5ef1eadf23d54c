"""Checks that a Windows program run under Wine whose server ends during the
run never passes: such a program goes on until its next call to the server
and exits there, with status 0 and only what it wrote until then, which may
be all that a case expects. The program is the known-bad system("pause")
version, which waits, once it has written the listing's output, until this
test says to go on: the test ends the check's server first, or does not.
Each run is judged as the check judges it, with the server that the check
holds, and the test waits for what the program writes, never for a time."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

from runner import golden, project, runs, toolchain

ROOT = project.ROOT
PRESET = "check-mingw"
SOURCE = ROOT / "tests" / "known_bad" / "system_pause" / "average_demo" / "main.cpp"
# Makes a file named waiting beside the program, then waits until one named
# go is there too.
WAIT = r'''
#include <cstring>
#include <fstream>
#include <windows.h>
static void wait_for_the_test()
{
    char path[MAX_PATH + 9] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char *name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    std::strcpy(name, "waiting");
    std::ofstream{path};
    std::strcpy(name, "go");
    while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
}
'''
PROMPT = b"Press any key to continue..."


def wine_processes(prefix: Path):
    """The processes of Wine that run with prefix, each by its id and start
    time, which tell it from a process that has its id later."""
    found = set()
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/environ", "rb") as file:
                if f"WINEPREFIX={prefix}".encode() in file.read().split(b"\0"):
                    found.add((int(name), toolchain._started(int(name))))
        except (OSError, ValueError):
            continue
    return found


@unittest.skipUnless(shutil.which("wine") and shutil.which("x86_64-w64-mingw32-g++"),
                     "Wine and MinGW-w64 are not installed")
class ServerEnds(unittest.TestCase):
    def setUp(self):
        self.toolchain = toolchain.configure(PRESET, project.WORK / "cache")
        self.prefix = self.toolchain.folder / "wine-prefix"
        self.scratch = Path(tempfile.mkdtemp(prefix="wine-server-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        source = SOURCE.read_text(encoding="utf-8")
        self.assertIn('system("pause");', source)
        source = source.replace("class average", WAIT + "\nclass average", 1)
        source = source.replace('system("pause");', 'wait_for_the_test();\n    system("pause");')
        (self.scratch / "main.cpp").write_text(source, encoding="utf-8")
        self.program = self.scratch / "average_demo.exe"
        subprocess.run([self.toolchain.compiler, *self.toolchain.flags, "main.cpp", "-o",
                        str(self.program)], cwd=self.scratch, check=True)
        self.case = next(case for case in project.cases_of("average_demo")
                         if case.name == "sample")

    def run_case(self, end_server: bool):
        sandbox = runs.probe(False, True)
        go, waiting = self.scratch / "go", self.scratch / "waiting"
        go.unlink(missing_ok=True)
        waiting.unlink(missing_ok=True)
        env = runs.environment(HOME=os.environ.get("HOME", "/tmp"))
        target = golden.Target(self.program, sandbox, self.toolchain.emulator,
                               self.toolchain.line_end, self.toolchain.traps, env,
                               server=self.toolchain.server)
        verdicts = []
        runner = threading.Thread(target=lambda: verdicts.append(
            golden.run(self.case, target, self.scratch / "runs")))
        runner.start()
        # The program waits for go once it has written its output, or has
        # ended, at the limit of its time.
        while runner.is_alive() and not waiting.exists():
            runner.join(timeout=0.05)
        if end_server:
            left = wine_processes(self.prefix)
            os.kill(self.toolchain.server[0], signal.SIGKILL)
            self.addCleanup(self.end_left, left)
        go.write_bytes(b"")
        runner.join()
        return verdicts[0], (self.scratch / "runs" / f"{self.case.name}.stdout").read_bytes()

    def end_left(self, pids):
        """Ends what the server that was ended left, the runs' holder among
        them, each by its id."""
        toolchain.release_servers()
        for pid, _ in pids & wine_processes(self.prefix):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_verdicts(self):
        for end_server, prompted in ((False, True), (True, False)):
            with self.subTest(end_server=end_server):
                verdict, written = self.run_case(end_server)
                self.assertFalse(verdict.passed, verdict.lines)
                self.assertEqual(PROMPT in written, prompted, written)
                said = "\n".join(verdict.lines)
                self.assertEqual(golden.SERVER_SENTENCE in said, end_server, said)
                self.assertEqual(verdict.finding.startswith("stopped: Wine's server"), end_server,
                                 verdict.finding)


if __name__ == "__main__":
    unittest.main()
