"""Lullwait on a pseudo-terminal of its own, as a user at a terminal runs it:
the slave side is its controlling terminal and standard input, output and
error, and its process group is in the foreground, so Ctrl+C reaches it. A
screen emulator shows what the user would see. For job control, a little
shell can run it instead, in a process group of its own."""

import fcntl
import os
import pty
import resource
import select
import signal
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


# For ShellJob: a standard handle the program starts without.
CLOSED = -1

# What a shell puts back to the default for the commands it starts.
_JOB_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGTSTP, signal.SIGTTIN,
                signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGWINCH, signal.SIGCONT)


def _close_all_but(keep):
    for fd in map(int, os.listdir("/proc/self/fd")):
        if fd > 2 and fd not in keep:
            try:
                os.close(fd)
            except OSError:
                pass  # the directory listing's own descriptor


class ShellJob:
    """Lullwait started by a shell with job control that a forked child of
    the test plays: it leads the terminal's session, runs the program in a
    process group of its own, in the foreground or not, takes the terminal
    back when the program stops or ends, and continues it in the foreground
    on fg. Looks like a Popen to Terminal.

    Ctrl+Z stops only a process group with a parent in its session outside
    it: a session leader of its own, as start() makes the program, would
    never stop, and neither could it be put in the background."""

    def __init__(self, slave, argv, stdio, foreground):
        reports_r, reports_w = os.pipe()
        commands_r, self._commands = os.pipe()
        self._leader = os.fork()
        if self._leader == 0:
            try:
                self._lead(slave, argv, stdio, foreground, reports_w, commands_r)
            finally:
                os._exit(1)
        os.close(reports_w)
        os.close(commands_r)
        self._reports = reports_r
        self._unread = b""
        self.statuses = []
        self.stopped_by = None
        self.returncode = None
        self.pid = None
        started = self._next_report(10)
        if started is None:
            self.kill()
            self.wait(5)
            raise RuntimeError("the shell did not start Lullwait")
        self.pid = int(started)

    @staticmethod
    def _lead(slave, argv, stdio, foreground, reports, commands):
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            signal.signal(number, signal.SIG_IGN)
        _close_all_but({slave, reports, commands, *stdio})
        pid = os.fork()
        if pid == 0:
            try:
                os.setpgid(0, 0)
                if foreground:
                    os.tcsetpgrp(slave, os.getpid())
                for number in _JOB_SIGNALS:
                    signal.signal(number, signal.SIG_DFL)
                signal.pthread_sigmask(signal.SIG_SETMASK, [])
                # A core file of a SIGQUIT would only be litter.
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                # Above 2 first, so that no handle lands on another's source.
                sources = [os.dup(fd) if fd != CLOSED else CLOSED for fd in stdio]
                for target, source in enumerate(sources):
                    if source == CLOSED:
                        os.closerange(target, target + 1)
                    else:
                        os.dup2(source, target)
                os.execv(LULLWAIT, argv)
            finally:
                os._exit(127)
        try:
            os.setpgid(pid, pid)
        except OSError:
            pass  # the program has done it itself and is running
        if foreground:
            os.tcsetpgrp(slave, pid)
        _close_all_but({slave, reports, commands})
        os.write(reports, b"%d\n" % pid)
        commands_in = os.fdopen(commands, "rb")
        while True:
            _, status = os.waitpid(pid, os.WUNTRACED)
            os.tcsetpgrp(slave, os.getpgrp())
            os.write(reports, b"%d\n" % status)
            if not os.WIFSTOPPED(status):
                return
            if commands_in.readline() != b"fg\n":
                os.kill(pid, signal.SIGKILL)  # the test has gone
                return
            os.tcsetpgrp(slave, pid)
            os.killpg(pid, signal.SIGCONT)

    def _next_report(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        while b"\n" not in self._unread:
            if not select.select([self._reports], [], [], max(deadline - time.monotonic(), 0))[0]:
                return None
            chunk = os.read(self._reports, 64)
            if not chunk:
                return None
            self._unread += chunk
        line, self._unread = self._unread.split(b"\n", 1)
        return line

    def poll(self):
        """The exit status as Popen gives it (-n: killed by signal n), once
        the program has ended; None while it runs or is stopped."""
        while self.returncode is None and (line := self._next_report(0)) is not None:
            status = int(line)
            self.statuses.append(status)
            if os.WIFSTOPPED(status):
                self.stopped_by = os.WSTOPSIG(status)
            else:
                self.returncode = os.waitstatus_to_exitcode(status)
                self.wait(5)
        return self.returncode

    def fg(self):
        self.stopped_by = None
        os.write(self._commands, b"fg\n")

    def kill(self):
        for pid in (self.pid, self._leader):
            if pid is None:
                continue
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait(self, timeout_s):
        """Reaps the shell, which ends with the program."""
        deadline = time.monotonic() + timeout_s
        while os.waitpid(self._leader, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                raise TimeoutError("the shell did not end")
            time.sleep(0.01)
        os.close(self._reports)
        os.close(self._commands)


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

    def start_job(self, *args, foreground=True, stdin=None, stdout=None, stderr=None):
        """Starts Lullwait under ShellJob; a handle not given is the
        terminal, CLOSED is none at all."""
        stdio = [self.slave if fd is None else fd for fd in (stdin, stdout, stderr)]
        self.started_s = time.monotonic()
        self.process = ShellJob(self.slave, [LULLWAIT, *args], stdio, foreground)

    def unread(self) -> bytes:
        """What the terminal still holds for whatever reads it next."""
        data = b""
        while select.select([self.slave], [], [], 0.2)[0]:
            chunk = os.read(self.slave, 1024)
            if not chunk:
                break
            data += chunk
        return data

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
