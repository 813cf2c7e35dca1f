"""The countdown of the POSIX program: its bytes in a file, and what a user at
a terminal sees and can do while it counts."""

import signal
import time

import pytest

from deadline import SOON_S
from expected import PROMPT, SHOWN_PROMPT, countdown, ended_by_a_key
from program import run
from terminal import on_terminal


# Spelled out byte by byte here; elsewhere expected.countdown() builds them.
@pytest.mark.parametrize("n, expected", [
    ("2", PROMPT + b"2" + b"\b2" + b"\b1" + b"\b \b" + b"\r\n"),
    ("1", PROMPT + b"1" + b"\b1" + b"\b \b" + b"\r\n"),
    ("0", PROMPT + b"0" + b"\b \b" + b"\r\n"),
    ("-5", PROMPT + b"-5" + b"\b \b\b \b" + b"\r\n"),
], ids=["2", "1", "0", "-5"])
def test_countdown_into_a_file(tmp_path, n, expected):
    path = tmp_path / "out"
    with open(path, "wb") as out:
        result = run([n], stdout=out)
    assert path.read_bytes() == expected
    assert (result.returncode, result.stderr) == (0, b"")


def test_wait_lasts_n_seconds_and_ends_the_line(terminal, found):
    terminal.start("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 1"), 1 + SOON_S)
    assert terminal.wait_exit(1 + SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() >= 2.0
    assert terminal.line(0) == SHOWN_PROMPT
    assert (terminal.screen.cursor.y, terminal.screen.cursor.x) == (1, 0)
    assert terminal.modes() == found


def test_counter_is_rewritten_in_place(terminal):
    terminal.start("10")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 10"), SOON_S)
    assert terminal.screen.cursor.x == len(PROMPT) + 2
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 9"), 1 + SOON_S)
    assert terminal.screen.display[0] == (PROMPT.decode() + "9").ljust(terminal.screen.columns)
    assert terminal.screen.cursor.x == len(PROMPT) + 1


# Keys that give a character end the wait, the Escape key alone among them,
# and the keypad's keys as a terminal left in keypad-transmit mode sends them.
@pytest.mark.parametrize("key", [b"x", b" ", b"\r", b"\x1b", b"\x1bOM", b"\x1bOk", b"\x1bOq"],
                         ids=["x", "blank", "enter", "escape", "keypad enter", "keypad plus", "keypad 1"])
def test_key_ends_the_wait_at_once(terminal, found, key):
    terminal.start("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    time.sleep(0.25)
    terminal.type(key)
    assert terminal.wait_exit(5 + SOON_S) == 0, bytes(terminal.output)
    assert bytes(terminal.output) in map(on_terminal, ended_by_a_key(5))
    # Neither echoed nor left behind on the line.
    assert terminal.line(0) == SHOWN_PROMPT
    assert (terminal.screen.cursor.y, terminal.screen.cursor.x) == (1, 0)
    assert terminal.modes() == found


# Up, F1, F5, Shift+Down, Alt+Up, Alt+F1.
NOT_TYPING = [b"\x1b[A", b"\x1bOP", b"\x1b[15~", b"\x1b[1;2B", b"\x1b\x1b[A", b"\x1b\x1bOP"]


def test_keys_without_a_character_do_not_end_it(terminal, found):
    terminal.start("1")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 1"), SOON_S)
    for keys in NOT_TYPING:
        terminal.type(keys)
    assert terminal.wait_exit(1 + SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() >= 0.95
    assert terminal.line(0) == SHOWN_PROMPT
    assert (terminal.screen.cursor.y, terminal.screen.cursor.x) == (1, 0)
    assert terminal.modes() == found
    # Read whole: nothing of the keys is left to be typed into the next program.
    assert terminal.unread() == b""


@pytest.mark.parametrize("keys, echo", [(b"x", b"x"), (b"typed ahead\r", b"typed ahead\r\n")], ids=["key", "line"])
def test_keys_typed_before_the_wait_do_not_end_it(terminal, found, keys, echo):
    terminal.type(keys)
    # The echo tells that the terminal has taken the keys in.
    assert terminal.wait_for(lambda: terminal.output == echo, SOON_S)
    terminal.start("1")
    assert terminal.wait_exit(1 + SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() >= 0.95
    assert terminal.output.endswith(on_terminal(countdown(1)))
    assert terminal.screen.cursor.x == 0
    assert terminal.modes() == found


def test_ctrl_c_ends_it_by_sigint_and_leaves_the_counter(terminal, found):
    terminal.start("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    terminal.type(b"\x03")
    assert terminal.wait_exit(SOON_S) == -signal.SIGINT, bytes(terminal.output)
    assert terminal.line(0) == SHOWN_PROMPT + " 5"
    assert b"\n" not in terminal.output
    assert terminal.modes() == found
