"""What a terminal sends during a wait besides keys, and Alt however it
writes it, on a real pseudo-terminal: a mouse report, a terminal's reply
and the markers of a paste are no key with a character, as they are on a
Windows console, and neither is Alt with a key that sends a sequence, so
they neither end the wait nor leave a byte for the shell. A paste with text
ends the wait on its first character, a key after a report or a reply ends
it too, and what follows that key is left for the next program."""

from typing import NamedTuple

import pytest

from deadline import SOON_S
from expected import SHOWN_PROMPT


class Case(NamedTuple):
    name: str
    typed: bytes


NOT_KEYS = [
    # A program that left mouse tracking on: xterm's first form, the button
    # and position as three bytes; SGR's press and release; urxvt's.
    Case("X10 mouse report", b"\x1b[M *%"),
    Case("X10 mouse report in UTF-8 mode, past column and row 95", b"\x1b[M#\xc3\x80\xc2\xa0"),
    Case("SGR mouse press and release", b"\x1b[<0;10;5M\x1b[<0;10;5m"),
    Case("urxvt mouse report", b"\x1b[32;10;5M"),
    # Replies to a query that a program before us sent and did not wait for.
    Case("device attributes, 35 bytes", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"),
    Case("OSC colour reply ended by ST", b"\x1b]11;rgb:ffff/ffff/dddd\x1b\\"),
    Case("OSC colour reply ended by BEL", b"\x1b]10;rgb:0000/0000/0000\x07"),
    Case("OSC clipboard reply of 3 KiB", b"\x1b]52;c;" + b"QUJD" * 768 + b"\x1b\\"),
    Case("DCS reply", b"\x1bP1$r0m\x1b\\"),
    # Longer than a record: the rest is dropped up to the end all the same.
    Case("DCS of 5000 bytes", b"\x1bP" + b"q" * 4996 + b"\x1b\\"),
    Case("OSC of 8000 bytes ended by BEL", b"\x1b]52;c;" + b"QUJD" * 1998 + b"\x07"),
    Case("CSI of 5000 bytes", b"\x1b[" + b"1" * 4997 + b"m"),
    Case("APC reply", b"\x1b_Gi=31;OK\x1b\\"),
    Case("empty bracketed paste", b"\x1b[200~\x1b[201~"),
    Case("focus in and out", b"\x1b[I\x1b[O"),
    # Alt with keypad 1, keypad Enter and Shift+Tab, in the modifier
    # parameter and as an ESC in front: a key that types nothing.
    Case("Alt+keypad 1 as ESC O 3 q", b"\x1bO3q"),
    Case("Alt+keypad 1 as ESC O 1;3 q", b"\x1bO1;3q"),
    Case("Alt+keypad Enter as ESC O 3 M", b"\x1bO3M"),
    Case("Alt+Shift+Tab as CSI 1;3 Z", b"\x1b[1;3Z"),
    Case("Alt+keypad 1 as ESC ESC O q", b"\x1b\x1bOq"),
    Case("Alt+Shift+Tab as ESC ESC [ Z", b"\x1b\x1b[Z"),
    # Keys that type nothing on a terminal: Ctrl+Space as the byte 0, st's
    # Ctrl+Delete, which looks like the opening of a mouse report.
    Case("Ctrl+Space as NUL", b"\x00"),
    Case("st's Ctrl+Delete", b"\x1b[M"),
]


def start_waiting(terminal, seconds):
    terminal.start(str(seconds))
    assert terminal.wait_for(terminal.shows(f"{SHOWN_PROMPT} {seconds}"), SOON_S)


@pytest.mark.parametrize("case", NOT_KEYS, ids=[case.name for case in NOT_KEYS])
def test_what_is_no_key_neither_ends_the_wait_nor_is_left(terminal, case):
    before = terminal.modes()
    start_waiting(terminal, 1)
    terminal.type(case.typed)
    assert terminal.wait_exit(SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() >= 0.95
    assert terminal.line(0) == SHOWN_PROMPT
    assert terminal.modes_differ_from(before) == []
    assert terminal.unread() == b""


class EndingCase(NamedTuple):
    name: str
    typed: bytes
    left: bytes


# What ends the wait, and what it leaves for the next program: nothing after
# the key that ends it is read.
ENDING = [
    EndingCase("paste with text", b"\x1b[200~ls -l\x1b[201~", b"s -l\x1b[201~"),
    EndingCase("key after a mouse report", b"\x1b[M *%xy", b"y"),
    EndingCase("key after a UTF-8 mouse report", b"\x1b[M#\xc3\x80\xc2\xa0xy", b"y"),
    # Esc typed just before a report or a reply is the Escape key; what it
    # was read with to tell so is read whole and left for nobody.
    EndingCase("Esc before a mouse report", b"\x1b\x1b[M *%y", b"y"),
    EndingCase("Esc before an SGR mouse report", b"\x1b\x1b[<35;120;40My", b"y"),
    EndingCase("Esc before a reply", b"\x1b\x1b]11;rgb:0000/0000/0000\x1b\\y", b"y"),
    # So is Esc typed just before a focus report, a paste's marker or a
    # status reply, and any sequence that is no key.
    EndingCase("Esc before a focus report", b"\x1b\x1b[Iy", b"y"),
    EndingCase("Esc before a focus report and a paste marker", b"\x1b\x1b[I\x1b[200~y", b"\x1b[200~y"),
    EndingCase("Esc before a paste's end marker", b"\x1b\x1b[201~y", b"y"),
    EndingCase("Esc before a status reply", b"\x1b\x1b[0ny", b"y"),
    EndingCase("Esc before an unknown sequence", b"\x1b\x1b[99~y", b"y"),
    EndingCase("key after a reply", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cxy", b"y"),
    EndingCase("key after a string", b"\x1bP1$r0m\x1b\\xy", b"y"),
    EndingCase("key after a DCS of 5000 bytes", b"\x1bP" + b"q" * 4996 + b"\x1b\\xy", b"y"),
    EndingCase("key after a CSI of 5000 bytes", b"\x1b[" + b"1" * 4997 + b"mxy", b"y"),
    # One broken off by another sequence ends there, as a short one does.
    EndingCase("DCS of 5000 bytes broken off by a key", b"\x1bP" + b"q" * 4996 + b"\x1b[Axy", b"y"),
    # Alt and a string's introducer, with nothing after it, as a person
    # types it.
    EndingCase("Alt+]", b"\x1b]", b""),
    # Alt+Enter, and Alt with a keypad digit and with Shift+Tab as most
    # terminals send them: as Alt with the main key, and as Shift+Tab.
    EndingCase("Alt+Enter as Esc and Enter", b"\x1b\ry", b"y"),
    EndingCase("Alt+keypad 1 as Esc and 1", b"\x1b1y", b"y"),
    EndingCase("Alt+Shift+Tab as Shift+Tab", b"\x1b[Zy", b"y"),
    # rxvt's Shift, Ctrl and Ctrl+Shift with a numbered key, and a key typed
    # at once after it.
    EndingCase("key after rxvt's Shift+Delete", b"\x1b[3$xy", b"y"),
    EndingCase("key after rxvt's Shift+F11", b"\x1b[23$ y", b"y"),
    EndingCase("key after rxvt's Ctrl+Shift+Insert", b"\x1b[2@xy", b"y"),
]


@pytest.mark.parametrize("case", ENDING, ids=[case.name for case in ENDING])
def test_what_ends_the_wait_leaves_the_rest(terminal, case):
    before = terminal.modes()
    start_waiting(terminal, 10)
    terminal.type(case.typed)
    assert terminal.wait_exit(SOON_S) == 0, bytes(terminal.output)
    # Ended by the key, not by its time.
    assert terminal.running_s() < 9
    assert terminal.line(0) == SHOWN_PROMPT
    assert terminal.modes_differ_from(before) == []
    assert terminal.unread() == case.left
