"""Lullwait.exe in Wine's own console window, typed at through a real X
keyboard on a private display: the key's press and release travel the whole
way, from the keyboard through the console into its input buffer. The
command is typed at cmd and started with Enter, as a user starts it: the
Enter's release, which comes once the wait has begun, does not end it; a
key pressed during the wait does."""

import os
import subprocess
import time

from deadline import SOON_S
from winehost import LULLWAIT_EXE, windows_path
from xdisplay import QUIET, Display, end_pid, end_process, holds_within, processes_with_command_line, wait_until

TIMEOUT_S = 6 * SOON_S
EXIT_TIMEOUT_S = SOON_S
# How long the Enter that starts the program stays down once the program
# runs: well past its discard, as a finger is slower than a program starts.
ENTER_HELD_S = 0.4


class Cmd:
    """cmd in a wineconsole window, alone on a Wine desktop of its own that
    has the keyboard focus. The session's default desktop was made without
    a display, and its windows could not be shown; a desktop of another
    name is made anew, on this display."""

    def __init__(self, display, folder):
        self.display = display
        self.folder = folder
        self.window_pid = None
        self.console = subprocess.Popen(
            ["wine", "explorer", f"/desktop=Lullwait{os.getpid()},800x600", "wineconsole", "cmd"],
            env=display.env,
            **QUIET,
        )
        try:
            self._open(folder)
        except BaseException:
            self._end()
            raise

    def _open(self, folder):
        window = self.display.window("--onlyvisible", "--name", "Wine desktop")
        self.window_pid = int(self.display.xdotool("getwindowpid", window))
        self.display.focus(window)
        # Keys typed before the console window is up are lost, and there is
        # no telling from outside when it is: cmd is reading the keyboard
        # once a command typed at it has run.
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            self.type(f"echo ready > {self.marker('ready')}")
            self.display.xdotool("key", "Return")
            if holds_within((folder / "ready").exists, 3):
                break
            assert time.monotonic() < deadline, "cmd never read what was typed"

    def marker(self, name):
        return windows_path(self.folder / name)

    def type(self, line):
        self.display.xdotool("type", "--delay", "20", line)

    def start_lullwait(self, n, ended):
        """Types `Lullwait n`, to write the file `ended` when it returns,
        and presses Enter; returns the moment of the press. Enter stays
        down until the press has started the program."""
        self.type(f"{windows_path(LULLWAIT_EXE)} {n} & echo ended > {self.marker(ended)}")
        pressed_s = time.monotonic()
        self.display.xdotool("keydown", "Return")
        return pressed_s

    def wait_for_lullwait(self, n):
        wait_until(lambda: processes_with_command_line(f"Lullwait.exe {n}"), "Lullwait.exe to start", TIMEOUT_S)

    def close(self):
        try:
            self.type("exit")
            self.display.xdotool("key", "Return")
            self.console.wait(EXIT_TIMEOUT_S)
        finally:
            self._end()

    def _end(self):
        """Ends what is left of what this test started; whatever runs on the
        desktop besides ends with the session's wineserver."""
        end_process(self.console)
        if self.window_pid in processes_with_command_line("explorer.exe /desktop=Lullwait"):
            end_pid(self.window_pid)


def ended_after(folder, ended, pressed_s):
    wait_until((folder / ended).exists, "Lullwait.exe to end", TIMEOUT_S)
    return time.monotonic() - pressed_s


def test_held_enter_does_not_end_the_wait_and_a_key_does(tmp_path):
    display = Display()
    cmd = None
    try:
        cmd = Cmd(display, tmp_path)

        # Held until the program runs and well past its discard.
        pressed_s = cmd.start_lullwait(3, "held")
        cmd.wait_for_lullwait(3)
        time.sleep(ENTER_HELD_S)
        cmd.display.xdotool("keyup", "Return")
        ran_s = ended_after(tmp_path, "held", pressed_s)
        assert 3 <= ran_s < 3 + SOON_S, ran_s

        pressed_s = cmd.start_lullwait(30, "key")
        cmd.display.xdotool("keyup", "Return")
        cmd.wait_for_lullwait(30)
        time.sleep(0.5)
        typed_s = time.monotonic()
        cmd.display.xdotool("key", "x")
        ran_s = ended_after(tmp_path, "key", typed_s)
        # Well before its 30 seconds: the key ended it.
        assert ran_s < SOON_S, ran_s
    finally:
        if cmd is not None:
            cmd.close()
        display.close()
