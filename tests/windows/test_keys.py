"""Lullwait.exe in a pseudo console under Wine, with input records typed
into the console's input buffer: which of them end the wait, how fast, and
what stays on the screen."""

from typing import NamedTuple

import pytest

from expected import SHOWN_PROMPT
from winehost import (
    A_DOWN,
    A_UP,
    ALT_0128,
    ALT_DOWN,
    ALT_UP,
    CTRL_C_DOWN,
    ENTER_DOWN,
    ENTER_UP,
    F1_DOWN,
    LEFT_DOWN,
    LEFT_UP,
    SHIFT_DOWN,
    SHIFT_UP,
    SHIFTED_A_DOWN,
    SHIFTED_A_UP,
    run_in_console,
)

# The screen's rows come back without trailing blanks, the prompt's own
# last blank included.
SHOWING_30 = f"row0:{SHOWN_PROMPT} 30"

# A release never ends the wait, though it carries the key's character;
# only Alt's, when it carries one, does.
NOT_ENDING = [
    SHIFT_DOWN,
    SHIFT_UP,
    LEFT_DOWN,
    LEFT_UP,
    F1_DOWN,
    A_UP,
    SHIFTED_A_UP,
    ALT_DOWN,
    ALT_UP,
    "mouse",
    "focus",
    "menu",
    "size",
]


def assert_ended_by_key(console, pending=0):
    # Ended within SOON_S of the key, well before its 30 seconds.
    assert console.exit_code == 0
    # The counter is erased and the line ended.
    assert (console.rows, console.cursor) == ({0: SHOWN_PROMPT}, (0, 1))
    assert console.pending == pending


class EndingCase(NamedTuple):
    records: list  # typed once the wait shows 30
    pending: int  # records left unread behind the one that ended it


ENDING = [
    pytest.param(EndingCase([A_DOWN], 0), id="a pressed"),
    # The poll stops at the A; both releases stay for whoever reads next.
    pytest.param(EndingCase([SHIFT_DOWN, SHIFTED_A_DOWN, SHIFTED_A_UP, SHIFT_UP], 2), id="shift, A, releases"),
    pytest.param(EndingCase([A_UP, A_DOWN, A_UP], 1), id="a release, then a press"),
    pytest.param(EndingCase(NOT_ENDING + [A_DOWN], 0), id="not ending, then a"),
    pytest.param(EndingCase(ALT_0128, 0), id="alt+0128"),
]


@pytest.mark.parametrize("case", ENDING)
def test_key_with_a_character_ends_the_wait(case):
    console = run_in_console(b"Lullwait 30", "start", SHOWING_30, *case.records)
    assert console.log == ["row0 ok"]
    assert_ended_by_key(console, case.pending)


class RunningCase(NamedTuple):
    before: list  # typed before the program starts
    during: list  # typed once the wait shows 30


RUNNING = [
    pytest.param(RunningCase([], NOT_ENDING), id="releases and records without a character"),
    # The Enter that started the program, released once the wait has begun.
    pytest.param(RunningCase([ENTER_DOWN], [ENTER_UP]), id="release of a key pressed before the wait"),
    pytest.param(RunningCase([A_DOWN, A_UP], []), id="keys typed before the wait"),
]


@pytest.mark.parametrize("case", RUNNING)
def test_records_leave_the_wait_running(case):
    console = run_in_console(
        b"Lullwait 30", *case.before, "start", SHOWING_30, *case.during, "sleep:500", "running", A_DOWN
    )
    assert console.log == ["row0 ok", "running yes"]
    # The polls read them all: nothing is left behind the A.
    assert_ended_by_key(console)


def test_ctrl_c_without_processed_input_is_a_key():
    console = run_in_console(b"Lullwait 30", "unprocessed", "start", SHOWING_30, CTRL_C_DOWN)
    assert console.log == ["row0 ok"]
    assert_ended_by_key(console)


@pytest.mark.parametrize("interrupt", ["ctrl-c", CTRL_C_DOWN], ids=["signal", "key record"])
def test_ctrl_c_ends_the_program_where_it_stands(interrupt):
    console = run_in_console(b"Lullwait 30", "start", SHOWING_30, interrupt)
    assert console.log == ["row0 ok"]
    # Wine's default handling ends the process with status 0, here well
    # before the wait's 30 seconds.
    assert console.exit_code is not None
    # Nothing more is written: the counter stays, the cursor behind it.
    assert (console.rows, console.cursor) == ({0: f"{SHOWN_PROMPT} 30"}, (len(SHOWN_PROMPT) + 3, 0))


class CounterCase(NamedTuple):
    arguments: bytes  # the command line after the program's name
    counter: str  # what the console shows behind the prompt


COUNTERS = [
    pytest.param(CounterCase(arguments, counter), id=repr(arguments))
    for arguments, counter in (
        (b' "" 5', "5"),
        (b' ""5', "5"),
        (b' " 5"', "5"),
        (b"\t5", "5"),
        (b' 1"2"3', "123"),
        (b' "5', "5"),
        (b" +5", "5"),
        (b" 5 7", "5"),
        (b" 5 abc", "5"),
        (b" 007", "7"),
        (b" $A", "10"),
        (b" x0A", "10"),
        (b" +$10", "16"),
        (b" 2147483647", "2147483647"),
    )
]


@pytest.mark.parametrize("case", COUNTERS)
def test_console_shows_the_counter_at_once(case):
    console = run_in_console(b"Lullwait" + case.arguments, "start", f"row0:{SHOWN_PROMPT} {case.counter}", A_DOWN)
    assert console.log == ["row0 ok"]
    assert_ended_by_key(console)


def test_shorter_counter_leaves_no_digit_behind():
    console = run_in_console(b"Lullwait 10", "start", f"row0:{SHOWN_PROMPT} 10", f"row0:{SHOWN_PROMPT} 9", A_DOWN)
    assert console.log == ["row0 ok", "row0 ok"]
    assert_ended_by_key(console)


def test_countdown_runs_out_on_a_console():
    console = run_in_console(b"Lullwait 1", "start", f"row0:{SHOWN_PROMPT} 1")
    assert console.log == ["row0 ok"]
    assert console.exit_code == 0
    assert (console.rows, console.cursor) == ({0: SHOWN_PROMPT}, (0, 1))
