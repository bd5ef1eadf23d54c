"""Headless Chromium driven over its DevTools protocol through a pipe
(--remote-debugging-pipe: it reads commands from descriptor 3 and writes
answers to descriptor 4, each a JSON object ended by a NUL byte), so that
no port is opened and no library is needed. Every wait is bounded; the
browser runs in a process group of its own, which is ended by its id."""
import base64
import fcntl
import json
import os
import select
import shutil
import signal
import time
from pathlib import Path

# The options of .ci/check-class: no first-run work and no network of
# Chromium's own. As root Chromium starts only without its sandbox.
OPTIONS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"]


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, profile: Path, log: Path, seconds: float = 60):
        self.seconds = seconds
        found = shutil.which("chromium")
        if not found:
            raise BrowserError("no chromium on PATH")
        # A page that follows more than 200 links in 10 s has the rest ignored,
        # unless this protection is off.
        command = [found] + OPTIONS + [f"--user-data-dir={profile}", "--remote-debugging-pipe",
                                       "--disable-ipc-flooding-protection"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        commands, self._commands = os.pipe()
        self._answers, answers = os.pipe()
        # Out of the way of 3 and 4, which the browser's ends are moved to.
        commands, answers = (fcntl.fcntl(end, fcntl.F_DUPFD_CLOEXEC, 10)
                             for end in (commands, answers))
        self.pid = os.posix_spawn(command[0], command, dict(os.environ), file_actions=[
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, str(log), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644),
            (os.POSIX_SPAWN_DUP2, 1, 2),
            (os.POSIX_SPAWN_DUP2, commands, 3),
            (os.POSIX_SPAWN_DUP2, answers, 4)], setsid=True)
        for end in (commands, answers):
            os.close(end)
        self._read = b""
        self._events = []
        self._number = 0

    def close(self):
        """Asks the browser to end, and ends its process group if it has not
        within a few seconds."""
        try:
            self.call("Browser.close", seconds=5)
        except (BrowserError, OSError):
            pass
        until = time.monotonic() + 5
        while time.monotonic() < until:
            if os.waitpid(self.pid, os.WNOHANG)[0]:
                break
            time.sleep(0.1)
        else:
            os.killpg(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        for end in (self._commands, self._answers):
            os.close(end)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def call(self, method: str, params=None, session=None, seconds=None) -> dict:
        """Sends a command and gives its result."""
        self._number += 1
        message = {"id": self._number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        until = time.monotonic() + (seconds or self.seconds)
        data = json.dumps(message).encode() + b"\0"
        while data:
            if not select.select([], [self._commands], [], max(0, until - time.monotonic()))[1]:
                raise BrowserError(f"{method}: the browser took no command")
            data = data[os.write(self._commands, data[:65536]):]
        while True:
            answer = self._next(until, method)
            if answer.get("id") == self._number:
                if "error" in answer:
                    raise BrowserError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            if "method" in answer:
                self._events.append(answer)

    def wait_for(self, event: str, session=None, seconds=None) -> dict:
        until = time.monotonic() + (seconds or self.seconds)
        while True:
            for each in self._events:
                if each["method"] == event and each.get("sessionId") == session:
                    self._events.remove(each)
                    return each.get("params", {})
            answer = self._next(until, event)
            if "method" in answer:
                self._events.append(answer)

    def _next(self, until: float, waiting: str) -> dict:
        while b"\0" not in self._read:
            if not select.select([self._answers], [], [], max(0, until - time.monotonic()))[0]:
                raise BrowserError(f"{waiting}: the browser did not answer in time")
            chunk = os.read(self._answers, 1 << 20)
            if not chunk:
                raise BrowserError(f"{waiting}: the browser ended")
            self._read += chunk
        message, self._read = self._read.split(b"\0", 1)
        return json.loads(message)

    def open(self, url: str, width: int, height: int) -> "Tab":
        """A new tab of width by height CSS pixels, at url once it has loaded."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target,
                                                      "flatten": True})["sessionId"]
        tab = Tab(self, session)
        tab.call("Page.enable")
        tab.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                        "deviceScaleFactor": 1, "mobile": False})
        tab.call("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired", session)
        return tab


class Tab:
    def __init__(self, browser: Browser, session: str):
        self.browser, self.session = browser, session

    def call(self, method: str, params=None, seconds=None) -> dict:
        return self.browser.call(method, params, self.session, seconds)

    def evaluate(self, expression: str, seconds=None):
        """The value of a JavaScript expression, awaited where it is a promise."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, seconds)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError("the page's script failed: " + details.get(
                "exception", {}).get("description", details.get("text", "")))
        return result["result"].get("value")

    def screenshot(self, path: Path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        path.write_bytes(base64.b64decode(data))
