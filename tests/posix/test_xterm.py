"""The POSIX program in a real xterm, typed at through a real X keyboard:
arrows, function keys and modifiers alone leave the wait running, a letter
ends it, and what is typed after the letter reaches the next program."""

import os
import termios
import time

from deadline import SOON_S
from descriptors import waiting_bytes
from program import LULLWAIT
from xdisplay import Display, children, end_pid, end_process, wait_until
from xterminals import TIMEOUT_S, start, terminal_of

# Keys that type nothing: none may end the wait.
NOT_TYPING = [
    "Up",
    "Down",
    "Left",
    "Right",
    "Home",
    "End",
    "Prior",
    "Next",
    "Insert",
    "Delete",
    "F1",
    "F2",
    "F5",
    "F12",
    "shift+Up",
    "ctrl+Right",
    "alt+Up",
    "shift+F3",
    "Shift_L",
    "Control_L",
    "Alt_L",
]


def test_keys_typed_in_xterm(tmp_path):
    display = Display()
    xterm = None
    lullwait = None
    try:
        script = f'"{LULLWAIT}" 30; echo $? > status; cat > typed'
        xterm = start(display, "xterm", ["sh", "-c", script], tmp_path)

        # xterm runs the shell, the shell runs Lullwait.
        found = []
        wait_until(
            lambda: found.extend(pid for shell in children(xterm.pid) for pid in children(shell)) or found,
            "Lullwait in the xterm",
            TIMEOUT_S,
        )
        lullwait = found[0]
        terminal = terminal_of(lullwait)
        try:
            # The wait has begun once the console mode is entered.
            wait_until(lambda: not termios.tcgetattr(terminal)[3] & termios.ICANON, "the wait", TIMEOUT_S)
            for key in NOT_TYPING:
                display.xdotool("key", key)
            time.sleep(0.5)
            assert os.path.exists(f"/proc/{lullwait}"), "a key that types nothing ended the wait"
            assert not (tmp_path / "status").exists()
            # Every byte of those keys has been read: nothing is left over.
            assert waiting_bytes(terminal) == 0
        finally:
            os.close(terminal)

        typed_s = time.monotonic()
        display.xdotool("type", "qab")
        wait_until(lambda: (tmp_path / "status").exists(), "the wait to end", TIMEOUT_S)
        # Well before its 30 seconds: the key ended it.
        ended_s = time.monotonic() - typed_s
        assert ended_s < SOON_S, ended_s
        display.xdotool("type", "hello")
        display.xdotool("key", "Return", "ctrl+d")
        xterm.wait(TIMEOUT_S)
        assert (tmp_path / "status").read_text() == "0\n"
        # The q ended the wait; what came after it went to cat.
        assert (tmp_path / "typed").read_bytes() == b"abhello\n"
    finally:
        if xterm is not None:
            end_process(xterm)
        if lullwait is not None:
            end_pid(lullwait)
        display.close()
