"""The POSIX program in real terminal emulators, typed at through a real X
keyboard: each terminal still sends for its keys what recorded_keys.tsv
holds, and for each of those keys followed at once by a letter, a key that
types a character ends the wait and the letter reaches the next program,
while a key that types nothing leaves the wait running and the letter ends
it. One X display for them all; each terminal is started once per table."""

import pytest

from deadline import SOON_S
from program import COMMAND
from recorded_keys import MOUSE_OPENING, recorded, typed_character
from xdisplay import Display, holds_within
from xterminals import TERMINALS, Terminal, descendants, record_keys, runs

LETTER = "x"
# Typed to end a wait that a key and the letter left running.
RESCUE = "q"
ROWS = recorded()
# A key that sends nothing has sent it by then.
NOTHING_S = 1.0


@pytest.fixture(scope="module")
def display():
    server = Display()
    yield server
    server.close()


def recorded_for(name):
    return {key: sent for terminal, key, sent in ROWS if terminal == name}


@pytest.mark.parametrize("name", TERMINALS)
def test_terminal_sends_what_was_recorded(display, name, tmp_path):
    expected = recorded_for(name)
    assert record_keys(display, name, tmp_path, list(expected), NOTHING_S) == expected


def lullwait_waiting(terminal):
    """True once a Lullwait run by the script has put the terminal in its
    console mode: the script itself leaves canonical mode only after its
    Lullwait has ended."""
    return any(runs(pid, COMMAND[0]) for pid in descendants(terminal.inside)) and not terminal.canonical()


def after_the_key(key, sent):
    """What the next program may get after the key and the letter: the
    letter if the key ends the wait, nothing if the letter ends it. Escape
    with the letter within 30 ms is Alt with it, which ends the wait, and a
    busy machine may deliver the letter later than that."""
    if sent == b"\x1b":
        return {b"", LETTER.encode()}
    return {LETTER.encode() if typed_character(key) is not None else b""}


@pytest.mark.parametrize("name", TERMINALS)
def test_keys_then_a_letter_end_the_wait_once(display, name, tmp_path):
    # st's Ctrl+Delete opens a mouse report that takes the letter.
    keys = {key: sent for key, sent in recorded_for(name).items() if not sent.startswith(MOUSE_OPENING)}
    terminal = Terminal(display, name, tmp_path, "wait", *COMMAND)
    wrong = []
    try:
        for run, (key, sent) in enumerate(keys.items()):
            assert holds_within(lambda: lullwait_waiting(terminal), 3 * SOON_S), f"run {run} did not start"
            terminal.key(key, LETTER)
            status = terminal.file_text(f"status.{run}", SOON_S)
            if status is None:
                wrong.append(f"{key} {sent.hex()}: the letter did not end the wait")
                terminal.key(RESCUE)
                status = terminal.file_text(f"status.{run}", SOON_S)
                assert status is not None, f"{key}: the wait did not end"
            terminal.key("Return")
            after_text = terminal.file_text(f"after.{run}", SOON_S)
            assert after_text is not None, f"{key}: the next program never saw the Return"
            after = bytes.fromhex(after_text)
            if status != "0\n" or after not in after_the_key(key, sent):
                wrong.append(f"{key} {sent.hex()}: status {status.strip()}, the next program got {after!r}")
    finally:
        terminal.close()
    assert wrong == [], f"{len(wrong)} of {len(keys)} wrong:\n" + "\n".join(wrong)
