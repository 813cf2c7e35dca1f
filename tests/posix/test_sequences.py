"""What a terminal sends during a wait besides keys, and Alt however it
writes it, on a real pseudo-terminal: a mouse report, a terminal's reply
and the markers of a paste are no key with a character, as they are on a
Windows console, and neither is Alt with a key that sends a sequence, so
they neither end the wait nor leave a byte for the shell. A paste with text
ends the wait on its first character, a key after a report or a reply ends
it too, and what follows that key is left for the next program. What comes
in writes of its own is taken as the terminal sent it: a key written apart
from an introducer or a report, however soon after it, is a key of its
own, and a burst longer than the terminal holds is read whole."""

from typing import NamedTuple

import pytest

from deadline import SOON_S
from expected import KEY_GAP_S, SHOWN_PROMPT
from keys import KEY_SEQUENCES
from program import EMULATOR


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
    # Alt with keys sent as sequences, keys that the decoder does not name,
    # and modifyOtherKeys and CSI u keys that type nothing on a Windows
    # console.
    *(Case(key.name, key.data) for key in KEY_SEQUENCES if not key.types),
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
    # So is Esc typed just before a focus report, a paste's marker, a
    # status, position or attributes reply: none of them is shaped like a
    # key, a cursor position only because its row is not 1.
    EndingCase("Esc before a focus report", b"\x1b\x1b[Iy", b"y"),
    EndingCase("Esc before a focus report and a paste marker", b"\x1b\x1b[I\x1b[200~y", b"\x1b[200~y"),
    EndingCase("Esc before a paste's end marker", b"\x1b\x1b[201~y", b"y"),
    EndingCase("Esc before a status reply", b"\x1b\x1b[0ny", b"y"),
    EndingCase("Esc before a cursor position report", b"\x1b\x1b[12;40Ry", b"y"),
    EndingCase("Esc before device attributes", b"\x1b\x1b[?64;1cy", b"y"),
    # An ESC in front of what is shaped like a key is Alt with that key,
    # named or not, which types nothing: the key after it ends the wait.
    EndingCase("key after Alt with an unnamed key", b"\x1b\x1b[99~y", b""),
    EndingCase("key after a reply", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28cxy", b"y"),
    EndingCase("key after a string", b"\x1bP1$r0m\x1b\\xy", b"y"),
    EndingCase("key after a DCS of 5000 bytes", b"\x1bP" + b"q" * 4996 + b"\x1b\\xy", b"y"),
    EndingCase("key after a CSI of 5000 bytes", b"\x1b[" + b"1" * 4997 + b"mxy", b"y"),
    # One broken off by another sequence ends there, as a short one does.
    EndingCase("DCS of 5000 bytes broken off by a key", b"\x1bP" + b"q" * 4996 + b"\x1b[Axy", b"y"),
    # Alt and a string's introducer, with nothing after it, as a person
    # types it.
    EndingCase("Alt+]", b"\x1b]", b""),
    # Alt+Enter, and Alt with a keypad digit, as most terminals send them:
    # as Alt with the main key. (Their Alt+Shift+Tab is back tab, below.)
    EndingCase("Alt+Enter as Esc and Enter", b"\x1b\ry", b"y"),
    EndingCase("Alt+keypad 1 as Esc and 1", b"\x1b1y", b"y"),
    # rxvt's Shift, Ctrl and Ctrl+Shift with a numbered key, and a key typed
    # at once after it.
    EndingCase("key after rxvt's Shift+Delete", b"\x1b[3$xy", b"y"),
    EndingCase("key after rxvt's Shift+F11", b"\x1b[23$ y", b"y"),
    EndingCase("key after rxvt's Ctrl+Shift+Insert", b"\x1b[2@xy", b"y"),
    # Keys sent as sequences that type a character on a Windows console:
    # the keypad's, back tab (as most terminals send Alt+Shift+Tab too), and
    # modifyOtherKeys and CSI u keys; a key typed at once after one is left.
    *(EndingCase(key.name, key.data + b"y", b"y") for key in KEY_SEQUENCES if key.types),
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


class PiecesCase(NamedTuple):
    name: str
    # Each piece in a write of its own, gap_s after the one before (the
    # first at once); a burst is one piece.
    pieces: list
    left: bytes


# Long enough after the bytes before for a key of its own, also under an
# emulator: 20 ms past the key gap.
LATER_S = KEY_GAP_S + 0.020
QREST = b"qrest"


def ms(gap_s) -> str:
    return f"{gap_s * 1000:.0f} ms"


# The cases whose next piece comes sooner than KEY_GAP_S after the one before:
# the program must have looked at the terminal between the two writes,
# which under qemu, on a busy machine, it may not have done in time.
SEEN_APART = pytest.mark.skipif(bool(EMULATOR), reason="an emulated look at the terminal may come too late for the gap")


def pieces_case(name, pieces, left, marks=()):
    return pytest.param(PiecesCase(name, pieces, left), id=name, marks=marks)


# The replies to a query for the whole palette, as xterm sends them at once.
PALETTE_REPLIES = b"".join(
    b"\x1b]4;%d;rgb:%04x/%04x/%04x\x07" % (n, n * 257, n * 128, 65535 - n * 257) for n in range(256)
)
# An OSC string of 2100 bytes.
OSC_2100 = b"\x1b]52;c;" + b"QUJD" * 523 + b"\x07"
# A mouse moved across the window with SGR reports, 12 bytes each.
SGR_MOTION = b"".join(b"\x1b[<35;%d;%dM" % (10 + n % 90, 10 + n // 90) for n in range(700))
# A plain X10 report whose column and row bytes, c2 80, look like one UTF-8
# character.
X10_LIKE_UTF8 = b"\x1b[MC\xc2\x80"


def string_of_4096(introducer):
    """A string of exactly 4096 bytes, ST and all."""
    return b"\x1b" + introducer + b"a" * 4092 + b"\x1b\\"


# What comes in several writes: the pieces as the terminal sends them, and
# what the next program gets.
PIECES = [
    # Escape typed just before a string or a sequence longer than the
    # terminal holds: the Escape ends the wait, the whole string is read
    # and dropped, and the key typed after it is the next program's.
    pieces_case(
        "Esc before an OSC of 4096 bytes", [(0, b"\x1b\x1b]" + b"x" * 4093 + b"\x07"), (LATER_S, QREST)], QREST
    ),
    pieces_case(
        "Esc before a DCS of 5000 bytes", [(0, b"\x1b\x1bP" + b"q" * 4996 + b"\x1b\\"), (LATER_S, QREST)], QREST
    ),
    pieces_case(
        "Esc before a CSI of 4200 parameter bytes", [(0, b"\x1b\x1b[" + b"1;" * 2100 + b"m"), (LATER_S, QREST)], QREST
    ),
    # A string of just as many bytes as a record keeps, ST and all, each
    # kind: it is no key, and neither is any of it after the 4 KiB.
    *[
        pieces_case(
            f"{kind} of 4096 bytes, qrest {ms(gap_s)} later",
            [(0, string_of_4096(introducer)), (gap_s, QREST)],
            b"rest",
        )
        for introducer, kind in ((b"P", "DCS"), (b"_", "APC"), (b"]", "OSC"), (b"^", "PM"))
        for gap_s in (KEY_GAP_S / 3, LATER_S)
    ],
    # Bursts of replies and reports longer than the terminal holds at once.
    pieces_case("palette replies", [(0, PALETTE_REPLIES), (LATER_S, QREST)], b"rest"),
    pieces_case("two OSC strings of 2100 bytes", [(0, OSC_2100 + OSC_2100), (LATER_S, QREST)], b"rest"),
    pieces_case("700 SGR motion reports", [(0, SGR_MOTION), (LATER_S, QREST)], b"rest"),
    # An X10 report is read as the one piece it comes in: a key typed after
    # it, however soon, is no byte of it.
    pieces_case(
        f"key {ms(KEY_GAP_S / 6)} after an X10 report like UTF-8",
        [(0, X10_LIKE_UTF8), (KEY_GAP_S / 6, QREST)],
        b"rest",
        SEEN_APART,
    ),
    pieces_case(
        f"20 X10 reports like UTF-8 {ms(KEY_GAP_S / 15)} apart",
        [(KEY_GAP_S / 15, X10_LIKE_UTF8)] * 20 + [(LATER_S, QREST)],
        b"rest",
    ),
    # urxvt's report past column 223 is cut to four bytes; the next ESC ends
    # it, and so does the end of its write, however soon the next comes.
    pieces_case("urxvt's cut X10 reports", [(0, b"\x1b[M \x1b[M#"), (LATER_S, QREST)], b"rest"),
    pieces_case(
        f"urxvt's cut X10 reports {ms(KEY_GAP_S * 2 / 3)} apart",
        [(0, b"\x1b[M "), (KEY_GAP_S * 2 / 3, b"\x1b[M#"), (KEY_GAP_S * 2 / 3, QREST)],
        b"rest",
        SEEN_APART,
    ),
    # Alt with an introducer, a key typed after it: the introducer alone is
    # the Alt key, which types it, and the key is the next program's.
    *[
        pieces_case(
            f"Alt+{introducer.decode()}, x {ms(gap_s)} later",
            [(0, b"\x1b" + introducer), (gap_s, b"x")],
            b"x",
            SEEN_APART,
        )
        for introducer in (b"[", b"]", b"P", b"_", b"^", b"X", b"O")
        # Inside the key gap and at its end.
        for gap_s in (KEY_GAP_S * 2 / 3, KEY_GAP_S)
    ],
    pieces_case(
        f"Alt+], x, y, z {ms(KEY_GAP_S * 2 / 3)} apart",
        [(0, b"\x1b]"), *[(KEY_GAP_S * 2 / 3, key) for key in (b"x", b"y", b"z")]],
        b"xyz",
        SEEN_APART,
    ),
]


# Typed once the program has ended: the pieces after the key that ends the
# wait may come after its end too, into the cooked modes it puts back, where
# the next reader gets them only with a whole line.
TYPED_AFTER = b"typed after\n"


@pytest.mark.parametrize("case", PIECES)
def test_what_comes_in_pieces_ends_the_wait_at_its_key(terminal, case):
    before = terminal.modes()
    start_waiting(terminal, 10)
    for gap_s, piece in case.pieces:
        terminal.wait_for(lambda: False, gap_s)
        terminal.type(piece)
    assert terminal.wait_exit(SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() < 9
    assert terminal.line(0) == SHOWN_PROMPT
    assert terminal.modes_differ_from(before) == []
    terminal.type(TYPED_AFTER)
    assert terminal.unread() == case.left + TYPED_AFTER
