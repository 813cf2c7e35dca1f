"""Lullwait on a pseudo-terminal of its own, as a user at a terminal runs it:
the slave side is its controlling terminal and standard input, output and
error, and its process group is in the foreground, so Ctrl+C reaches it. A
screen emulator shows what the user would see."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import pyte

from program import LULLWAIT, default_interrupt

COLUMNS = 80
ROWS = 24


def _become_foreground_of_stdin_terminal():
    default_interrupt()
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self._stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.process = None
        self.started_s = None
        self.ended_s = None

    def modes(self):
        return termios.tcgetattr(self.slave)

    def type(self, keys: bytes):
        os.write(self.master, keys)

    def start(self, *args, name=None):
        self.process = subprocess.Popen(
            [LULLWAIT if name is None else name, *args], executable=LULLWAIT,
            stdin=self.slave, stdout=self.slave, stderr=self.slave,
            preexec_fn=_become_foreground_of_stdin_terminal)
        self.started_s = time.monotonic()

    def _pump(self, timeout_s: float):
        readable, _, _ = select.select([self.master], [], [], max(timeout_s, 0))
        if readable:
            chunk = os.read(self.master, 65536)
            self.output += chunk
            self._stream.feed(chunk)

    def drain(self):
        """Takes in what the terminal already holds for the screen."""
        before = -1
        while before != len(self.output):
            before = len(self.output)
            self._pump(0.05)

    def wait_for(self, condition, timeout_s: float) -> bool:
        """Follows the screen until condition() holds or the time is over."""
        deadline = time.monotonic() + timeout_s
        while not condition():
            remaining_s = deadline - time.monotonic()
            if remaining_s <= 0:
                return False
            self._pump(min(remaining_s, 0.01))
        return True

    def line(self, row: int = 0) -> str:
        return self.screen.display[row].rstrip()

    def shows(self, text: str, row: int = 0):
        return lambda: self.line(row) == text

    def wait_exit(self, timeout_s: float):
        """The exit status, with the screen complete; None if still running."""
        if not self.wait_for(lambda: self.process.poll() is not None, timeout_s):
            return None
        self.ended_s = time.monotonic()
        self.drain()
        return self.process.returncode

    def running_s(self) -> float:
        return self.ended_s - self.started_s

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        os.close(self.master)
        os.close(self.slave)
