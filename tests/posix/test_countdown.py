"""The countdown of the POSIX program: its bytes in a file, and what a user at
a terminal sees and can do while it counts."""

import math
import resource
import signal
import termios
import time
from typing import Callable, NamedTuple, Optional

import pytest

from deadline import SOON_S
from expected import KEY_GAP_S, PROMPT, SHOWN_PROMPT, TICK_S, countdown, ended_by_a_key
from emulator import EMULATOR
from program import COMMAND, NO_DESCRIPTORS, run, under_limits
from syscalls import QUIET_TICK_FLOOR, STRACE, quiet_and_redraw, tick_calls
from terminal import on_terminal


# Spelled out byte by byte here; elsewhere expected.countdown() builds them.
@pytest.mark.parametrize(
    "n, expected",
    [
        ("2", PROMPT + b"2" + b"\b2" + b"\b1" + b"\b \b" + b"\r\n"),
        ("1", PROMPT + b"1" + b"\b1" + b"\b \b" + b"\r\n"),
        ("0", PROMPT + b"0" + b"\b \b" + b"\r\n"),
        ("-5", PROMPT + b"-5" + b"\b \b\b \b" + b"\r\n"),
    ],
    ids=["2", "1", "0", "-5"],
)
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
    assert terminal.modes_differ_from(found) == []


def test_counter_is_rewritten_in_place(terminal):
    terminal.start("10")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 10"), SOON_S)
    assert terminal.screen.cursor.x == len(PROMPT) + 2
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 9"), 1 + SOON_S)
    assert terminal.screen.display[0] == (PROMPT.decode() + "9").ljust(terminal.screen.columns)
    assert terminal.screen.cursor.x == len(PROMPT) + 1


# Keys that give a character end the wait, the Escape key alone among them,
# and the keypad's keys as a terminal left in keypad-transmit mode sends them.
@pytest.mark.parametrize(
    "key",
    [b"x", b" ", b"\r", b"\x1b", b"\x1bOM", b"\x1bOk", b"\x1bOq"],
    ids=["x", "blank", "enter", "escape", "keypad enter", "keypad plus", "keypad 1"],
)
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
    assert terminal.modes_differ_from(found) == []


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
    assert terminal.modes_differ_from(found) == []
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
    assert terminal.modes_differ_from(found) == []


# Out of line mode the terminal holds 4 KiB for its reader and holds the
# rest back until reading makes room, so that comes in during the wait.
MORE_THAN_THE_TERMINAL_HOLDS = [
    pytest.param(b"typed ahead " * 500, id="keys"),
    # One record takes all the terminal held, and the key behind it comes
    # in only as that record is read.
    pytest.param(b"\x1b]0;" + b"t" * 5000 + b"\x07x", id="a long string, then a key"),
]


@pytest.mark.parametrize("typed", MORE_THAN_THE_TERMINAL_HOLDS)
def test_more_typed_before_the_wait_than_the_terminal_holds_is_dropped(terminal, typed):
    modes = terminal.modes()
    modes[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(terminal.slave, termios.TCSANOW, modes)
    terminal.type(typed)
    terminal.start("10")

    # The first tick's rewrite, and a few ticks more, without an end.
    def ended():
        return terminal.process.poll() is not None

    assert terminal.wait_for(lambda: PROMPT + b"10\b\b10" in terminal.output or ended(), SOON_S)
    terminal.wait_for(ended, 0.3)
    assert not ended(), bytes(terminal.output)
    terminal.type(b"x")
    assert terminal.wait_exit(SOON_S) == 0, bytes(terminal.output)
    assert terminal.running_s() < 9
    assert terminal.modes_differ_from(modes) == []
    assert terminal.unread() == b""


def test_ctrl_c_ends_it_by_sigint_and_leaves_the_counter(terminal, found):
    terminal.start("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    terminal.type(b"\x03")
    assert terminal.wait_exit(SOON_S) == -signal.SIGINT, bytes(terminal.output)
    assert terminal.line(0) == SHOWN_PROMPT + " 5"
    assert b"\n" not in terminal.output
    assert terminal.modes_differ_from(found) == []


# --- Esc, and the key typed after it ---
#
# Bytes that arrive within KEY_GAP_S of each other may be one key (Alt and
# a letter, a sequence split in transit); a key typed later is a key of its
# own, whenever the tick reads the bytes. The Escape ends the wait, and what
# came after it is the next program's.

TYPED_AFTER = b"typed after\n"


def sleep_until(moment_s):
    time.sleep(max(0.0, moment_s - time.monotonic()))


def in_tick(fraction):
    """The first key that fraction of a tick into a tick, a few ticks into
    the wait."""
    return lambda first_tick_s: first_tick_s + (5 + fraction) * TICK_S


# How far into a tick the first bytes come in the cases whose bytes must
# all wait for the same tick.
EARLY_IN_A_TICK = 0.1

# Past the key gap by a fifth of a tick: typed EARLY_IN_A_TICK into a tick,
# both bytes still come before the next tick on any tick over
# KEY_GAP_S / 0.7, 43 ms; type_after_a_pause says so on a shorter one.
PAST_THE_GAP_S = KEY_GAP_S + TICK_S / 5


def into_second(fraction):
    """The first key at that fraction of a second of CLOCK_MONOTONIC, the
    clock the program dates bytes by, a little over a second into the wait."""
    return lambda first_tick_s: math.floor(first_tick_s) + 1 + fraction


class KeyGapCase(NamedTuple):
    first: bytes
    gap_s: Optional[float]  # from the first bytes to the second; None: one write
    second: bytes
    when: Callable  # given the first tick's time, when to type the first bytes
    left: bytes  # what the next reader gets
    # Where in a second of CLOCK_MONOTONIC to start the program, so that its
    # ticks fall where the case needs them; None: anywhere.
    start_fraction: Optional[float] = None
    # Whether both bytes come before the tick that reads the first, typed
    # EARLY_IN_A_TICK into a tick: a gap that the tick has no room for
    # would test something else.
    one_tick: bool = False


KEY_GAP_CASES = [
    *[
        pytest.param(
            KeyGapCase(b"\x1b", gap_s, b"l", in_tick(fraction), b"l"),
            id=f"escape, l {gap_s * 1000:.0f} ms later, {fraction * TICK_S * 1000:.0f} ms into a tick",
        )
        # Just past the gap, further past it, and two ticks later: the l
        # comes in the tick that reads the Escape or in a later one.
        for gap_s in (PAST_THE_GAP_S, KEY_GAP_S + TICK_S / 2, 2 * TICK_S)
        for fraction in (0.1, 0.5, 0.9)
    ],
    pytest.param(KeyGapCase(b"\x1b", None, b"l", in_tick(0.5), b""), id="alt+l, in one write"),
    # The program starts 0.3 of a tick into a second, and so ticks a little
    # later than that into every tick: the Escape arrives 0.3 of a tick
    # before a second begins, after that second's last tick, and is read by
    # the next second's first, its gap reckoned across the change of second;
    # in the other case all of it is inside one second.
    pytest.param(
        KeyGapCase(b"\x1b", 2 * TICK_S, b"l", into_second(1 - 0.3 * TICK_S), b"l", start_fraction=0.3 * TICK_S),
        id="escape, l two ticks later, across a second boundary",
    ),
    pytest.param(
        KeyGapCase(b"\x1b", 2 * TICK_S, b"l", into_second(0.300), b"l", start_fraction=0.3 * TICK_S),
        id="escape, l two ticks later, inside one second",
    ),
    # A sequence broken off by a pause is decided without the byte after the
    # pause, which stays for the next program.
    # Both come before the next tick, which finds them waiting together.
    *[
        pytest.param(
            KeyGapCase(first, PAST_THE_GAP_S, second, in_tick(EARLY_IN_A_TICK), second, one_tick=True),
            id=f"{name} {PAST_THE_GAP_S * 1000:.0f} ms later",
        )
        for first, second, name in (
            (b"\x1b\x1b", b"x", "alt+escape, x"),
            (b"\xc3", b"a", "utf-8 lead byte, a"),
            (b"\x1b[", b"\x02", "escape [, ctrl+b"),
        )
    ],
]


def type_after_a_pause(terminal, found, case, start):
    if case.one_tick:
        assert EARLY_IN_A_TICK * TICK_S + case.gap_s < TICK_S, "the tick has no room for the gap"
    if case.start_fraction is not None:
        sleep_until(math.ceil(time.monotonic()) + case.start_fraction)
    start("30")
    # The counter's first rewrite comes in the first tick.
    assert terminal.wait_for(lambda: terminal.output.endswith(PROMPT + b"30\b\b30"), SOON_S)
    first_tick_s = time.monotonic()
    sleep_until(case.when(first_tick_s))
    if case.gap_s is None:
        terminal.type(case.first + case.second)
    else:
        terminal.type(case.first)
        sleep_until(time.monotonic() + case.gap_s)
        terminal.type(case.second)
    # Ended by the first key, long before its time is up.
    assert terminal.wait_exit(SOON_S) == 0, bytes(terminal.output)
    assert terminal.modes_differ_from(found) == []
    terminal.type(TYPED_AFTER)
    assert terminal.unread() == case.left + TYPED_AFTER


@pytest.mark.parametrize("case", KEY_GAP_CASES)
def test_a_key_typed_after_a_pause_is_a_key_of_its_own(terminal, found, case):
    type_after_a_pause(terminal, found, case, terminal.start)


# With no descriptor left to watch the terminal with, the program still
# tells the key typed after a pause from the one before it.
@under_limits(NO_DESCRIPTORS)
@pytest.mark.parametrize("case", KEY_GAP_CASES)
def test_without_a_descriptor_to_spare_a_key_after_a_pause_is_still_its_own(terminal, found, case):
    def start(*args):
        terminal.start_job(*args, limits=NO_DESCRIPTORS)

    type_after_a_pause(terminal, found, case, start)


def test_keys_waiting_for_the_next_tick_do_not_keep_it_busy(terminal):
    # Each arrow arrives between two ticks and waits unread for the next:
    # a watch that woke for as long as bytes wait would spin until then,
    # and take about as much processor time as the wait lasts.
    cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    terminal.start("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    while terminal.process.poll() is None:
        terminal.type(b"\x1b[A")
        terminal.wait_for(lambda: False, TICK_S)
    assert terminal.wait_exit(SOON_S) == 0
    assert terminal.running_s() >= 2.0
    cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu_s = (cpu_after.ru_utime + cpu_after.ru_stime) - (cpu_before.ru_utime + cpu_before.ru_stime)
    assert cpu_s < terminal.running_s() / 4, f"{cpu_s:.3f} s of processor time in {terminal.running_s():.3f} s"


@pytest.mark.skipif(bool(EMULATOR) or STRACE is None, reason="strace sees the program's own calls only natively")
def test_a_tick_on_a_terminal_makes_no_more_calls_than_its_floor():
    """Every tick of a wait on a terminal makes the calls of the floor at
    most, and one that rewrites the counter those and its one write: a call
    added to the tick costs every second of every wait ten times over."""
    quiet, redraws = quiet_and_redraw(tick_calls([*COMMAND, "2"], 2 + SOON_S))
    # Two seconds are nineteen whole ticks, the one second's rewrite among them.
    assert (len(quiet), len(redraws)) == (18, 1), (quiet, redraws)
    assert [tick for tick in quiet if len(tick) > QUIET_TICK_FLOOR] == []
    assert [tick for tick in redraws if tick.count("write") != 1 or len(tick) > QUIET_TICK_FLOOR + 1] == []
