"""Runs yrsim as a child process for a test: simulated terminals on a
loopback address, each on a free port, with their endpoints and identities
read from what yrsim prints."""

import os
import re
import subprocess
import threading
import time

_LISTENING = re.compile(r"^(127\.\d+\.\d+\.\d+:\d+) listening.*identity (\S+)$")


class Yrsim:
    def __init__(self, binary, address="127.0.0.2", count=1, extra=(), start_timeout=10.0):
        self.lines = []
        self.terminals = []  # (endpoint, identity); before the reader can fill it
        self._cond = threading.Condition()
        # Port 0: each terminal on a free port, so parallel tests do not collide.
        cmd = [binary, "--listen-base", address, "--port", "0", "--count", str(count)]
        self.proc = subprocess.Popen(cmd + list(extra), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + start_timeout
        with self._cond:
            while len(self.terminals) < count:
                if self.proc.poll() is not None or time.monotonic() >= deadline:
                    self.stop()
                    raise RuntimeError("yrsim did not come up:\n" + "\n".join(self.lines))
                self._cond.wait(0.1)

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            with self._cond:
                self.lines.append(line)
                m = _LISTENING.match(line)
                if m:
                    self.terminals.append((m.group(1), m.group(2)))
                self._cond.notify_all()

    @property
    def endpoints(self):
        return [e for e, _ in self.terminals]

    def wait_line(self, pattern, timeout=5.0):
        """The first printed line matching the regular expression, or None."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if rx.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self._cond.wait(min(left, 0.1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(2)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def yrsim_binary():
    path = os.environ.get("YRSIM")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set $YRSIM to the yrsim program")
    return path
