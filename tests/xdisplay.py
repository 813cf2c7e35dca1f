"""A private X display (Xvfb) with a real keyboard on it (xdotool, which types
through the XTEST extension as a keyboard would), for the tests that type at
a real terminal or console window. There is no window manager: the window is
given the keyboard focus, and the pointer rests on it, so that a focus that
falls back to the window under the pointer still lands there."""

import os
import select
import signal
import subprocess
import time

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# Bounds for things that take a moment on a loaded machine, never longer.
START_TIMEOUT_S = 60
COMMAND_TIMEOUT_S = 30


def holds_within(condition, timeout_s) -> bool:
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def wait_until(condition, what, timeout_s):
    assert holds_within(condition, timeout_s), f"timed out waiting for {what}"


def end_process(process: subprocess.Popen):
    """Ends a process this test started, by its pid, and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)


def end_pid(pid: int):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _each_process(file_name):
    """(pid, bytes of /proc/PID/file_name) for every process still there."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/{file_name}", "rb") as file:
                    yield int(entry), file.read()
            except OSError:
                pass  # gone meanwhile


def processes_with_command_line(fragment: str):
    """The pids whose command line holds fragment (compared without case)."""
    return [
        pid
        for pid, cmdline in _each_process("cmdline")
        if fragment.lower() in cmdline.replace(b"\0", b" ").decode(errors="replace").lower()
    ]


def children(pid: int):
    # The parent is the second field after the name in parentheses.
    return [child for child, stat in _each_process("stat") if int(stat.rsplit(b")", 1)[1].split()[1]) == pid]


class Display:
    def __init__(self):
        # Xvfb picks a free display itself and names it on the descriptor.
        ready_r, ready_w = os.pipe()
        # Without auto-repeat: a key held down is one press, however long.
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(ready_w), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-r"],
            pass_fds=[ready_w],
            **QUIET,
        )
        os.close(ready_w)
        try:
            number = b""
            deadline = time.monotonic() + START_TIMEOUT_S
            while not number.endswith(b"\n"):
                left_s = deadline - time.monotonic()
                assert left_s > 0 and select.select([ready_r], [], [], left_s)[0], "Xvfb did not start"
                chunk = os.read(ready_r, 16)
                assert chunk, "Xvfb ended at its start"
                number += chunk
        except BaseException:
            end_process(self.server)
            raise
        finally:
            os.close(ready_r)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())

    def xdotool(self, *arguments) -> str:
        result = subprocess.run(
            ["xdotool", *arguments],
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=COMMAND_TIMEOUT_S,
        )
        assert result.returncode == 0, (arguments, result.stderr)
        return result.stdout

    def window(self, *search, owner=None):
        """The first window that `xdotool search` finds with these
        arguments, once there is one; None if the process `owner` ends
        before it shows one."""
        found = []

        def look():
            result = subprocess.run(
                ["xdotool", "search", *search],
                env=self.env,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                text=True,
                timeout=COMMAND_TIMEOUT_S,
            )
            found[:] = result.stdout.split()
            return bool(found) or (owner is not None and owner.poll() is not None)

        wait_until(look, f"a window ({' '.join(search)})", START_TIMEOUT_S)
        return found[0] if found else None

    def focus(self, window: str):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("mousemove", "--window", window, "20", "20")

    def close(self):
        end_process(self.server)
