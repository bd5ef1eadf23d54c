"""Checks that a Windows program run under Wine passes only on everything
that it and what it started wrote. Two ways used to make the known-bad
system("pause") version pass, which the check must fail:

- its Wine server ends during the run: the program goes on until its next
  call to the server and exits there, with status 0, having written only
  the listing's output, before the prompt of pause;
- the prompt is written by a process that it started and did not wait for,
  once the program has ended: the run used to end with the program, and
  that process with it, before or after it wrote, as the machine's load had
  it. A process that it started and that outlives the run's time fails the
  case too, whatever it wrote.

The program waits at the point of each, once it has written the listing's
output, until this test says to go on. Each run is judged as the check
judges it, with the server that the check holds, and the test waits for
what the program does, never for a time."""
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
# beside(NAME) is a file NAME beside the program; the test makes the one
# named go, and wait_for_the_test() makes the one named waiting and waits
# for go. The late prompt is written by the program run again as "late".
HELPERS = r'''
#include <cstring>
#include <fstream>
#include <string>
#include <windows.h>
std::string beside(const char *name)
{
    char path[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char *last = std::strrchr(path, '\\');
    return std::string(path, last ? last + 1 : path) + name;
}
void wait_for_the_test()
{
    std::ofstream{beside("waiting")};
    while (GetFileAttributesA(beside("go").c_str()) == INVALID_FILE_ATTRIBUTES) {
        Sleep(20);
    }
}
bool started_late()
{
    const char *line = GetCommandLineA();
    return std::strstr(line, " late") != nullptr;
}
void prompt_late()
{
    std::string line = "\"" + beside("average_demo.exe") + "\" late";
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    std::ofstream{beside("waiting")};
}
'''
LATE = r'''
    if (started_late()) {
        while (GetFileAttributesA(beside("go").c_str()) == INVALID_FILE_ATTRIBUTES) {
            Sleep(20);
        }
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "Press any key to continue... ", 29, &written,
                  nullptr);
        return 0;
    }
'''
PROMPT = b"Press any key to continue..."
# How each way changes the version: the line that replaces system("pause").
WAYS = {"server": 'wait_for_the_test();\n    system("pause");', "late": "prompt_late();"}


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
class WholeOutput(unittest.TestCase):
    def setUp(self):
        self.toolchain = toolchain.configure(PRESET, project.WORK / "cache")
        self.prefix = self.toolchain.folder / "wine-prefix"
        self.scratch = Path(tempfile.mkdtemp(prefix="wine-server-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.case = next(case for case in project.cases_of("average_demo")
                         if case.name == "sample")

    def build(self, way: str) -> Path:
        folder = self.scratch / way
        folder.mkdir()
        source = SOURCE.read_text(encoding="utf-8")
        self.assertIn('system("pause");', source)
        source = source.replace("class average", HELPERS + "\nclass average", 1)
        source = source.replace("average a1{};", LATE + "\n    average a1{};", 1)
        source = source.replace('system("pause");', WAYS[way], 1)
        (folder / "main.cpp").write_text(source, encoding="utf-8")
        subprocess.run([self.toolchain.compiler, *self.toolchain.flags, "main.cpp", "-o",
                        "average_demo.exe"], cwd=folder, check=True)
        return folder / "average_demo.exe"

    def run_case(self, program: Path, end_server: bool, go_on: bool = True):
        sandbox = runs.probe(False, True)
        go, waiting = program.parent / "go", program.parent / "waiting"
        go.unlink(missing_ok=True)
        waiting.unlink(missing_ok=True)
        env = runs.environment(HOME=os.environ.get("HOME", "/tmp"))
        target = golden.Target(program, sandbox, self.toolchain.emulator,
                               self.toolchain.line_end, self.toolchain.traps, env,
                               server=self.toolchain.server)
        verdicts = []
        scratch = program.parent / f"runs-{end_server}"
        runner = threading.Thread(target=lambda: verdicts.append(
            golden.run(self.case, target, scratch)))
        runner.start()
        # The program makes waiting once it has written its output, or has
        # ended, at the limit of its time.
        while runner.is_alive() and not waiting.exists():
            runner.join(timeout=0.05)
        if end_server:
            left = wine_processes(self.prefix)
            os.kill(self.toolchain.server[0], signal.SIGKILL)
            self.addCleanup(self.end_left, left)
        if go_on:
            go.write_bytes(b"")
        runner.join()
        return verdicts[0], (scratch / f"{self.case.name}.stdout").read_bytes()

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
        # way, whether the server is ended, whether the program is told to
        # go on, whether the prompt is judged, and the sentence that the case
        # stops with, if any. The server is ended last: no server is held
        # after it.
        programs = {way: self.build(way) for way in WAYS}
        for way, end_server, go_on, prompted, stopped in (
                ("late", False, True, True, None),
                ("late", False, False, False, golden.LEFT_SENTENCE),
                ("server", False, True, True, None),
                ("server", True, True, False, golden.SERVER_SENTENCE)):
            with self.subTest(way=way, end_server=end_server, go_on=go_on):
                verdict, written = self.run_case(programs[way], end_server, go_on)
                self.assertFalse(verdict.passed, verdict.lines)
                self.assertEqual(PROMPT in written, prompted, written)
                said = "\n".join(verdict.lines)
                for sentence in (golden.LEFT_SENTENCE, golden.SERVER_SENTENCE):
                    self.assertEqual(f"stopped: {sentence}" in said, sentence == stopped, said)
                self.assertEqual(verdict.finding.startswith("stopped:"), stopped is not None,
                                 verdict.finding)


if __name__ == "__main__":
    unittest.main()
