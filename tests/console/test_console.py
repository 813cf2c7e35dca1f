"""The POSIX console layer on a real pseudo-terminal.

Each test gives the probe a terminal of its own and starts it
under the little shell of terminal.py: the shell hands the terminal to the
job (or, for a background job, keeps it) and takes it back when the job
stops, as a shell with job control does. The test holds the terminal's
slave end, so it sees the modes at any moment and reads back what a job
left unread.
"""

import fcntl
import os
import select
import signal
import time

import pytest

from deadline import SOON_S
from descriptors import file_holding, pipe_holding
from expected import KEY_GAP_S
from terminal import COLUMNS, Terminal, console_modes, on_terminal

# The program itself meets every signal, stop and standard input of its own
# in tests/posix/test_faults.py; the probe has what the program cannot do:
# read a given number of records, end by std::terminate or abort, start with
# signals ignored.
PROBE = os.environ["CONSOLE_PROBE"]

UNTOUCHED_COUNT = 0xDEADBEEF

SHIFT, ALT, CTRL, ENHANCED = 0x10, 0x2, 0x8, 0x100


def wait_until(condition, what, timeout_s=SOON_S):
    deadline = time.monotonic() + timeout_s
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.01)


class Job:
    """One program under the shell on a fresh terminal. What it writes comes
    on a pipe, or, with stdout_on_terminal, only its standard error; a byte
    on its descriptor 3 tells the probe to go on."""

    def __init__(self, argv, foreground=True, stdin=None, stdout_on_terminal=False, ignored=(), typed_ahead=b""):
        self.terminal = Terminal(argv[0])
        self.found = self.terminal.set_modes_to_find()
        if typed_ahead:
            self.terminal.type(typed_ahead)
            wait_until(lambda: self.terminal.waiting() == len(typed_ahead), "the typed-ahead bytes")

        self.output = b""
        self.out_r, out_w = os.pipe()
        go_r, self.go_w = os.pipe()
        try:
            self.terminal.start_job(
                *argv[1:],
                foreground=foreground,
                stdin=stdin,
                stdout=None if stdout_on_terminal else out_w,
                stderr=out_w,
                extra_fds=[go_r],
                ignored=ignored,
            )
        finally:
            os.close(out_w)
            os.close(go_r)
        self.shell = self.terminal.process

    def _read_output(self, timeout_s):
        if not select.select([self.out_r], [], [], timeout_s)[0]:
            return False
        chunk = os.read(self.out_r, 4096)
        self.output += chunk
        return bool(chunk)

    def lines(self):
        return self.output.decode(errors="replace").splitlines()

    def expect(self, prefix, count=1):
        """The first `count` lines that start with prefix, once they are there."""
        deadline = time.monotonic() + SOON_S
        while True:
            found = [line.split() for line in self.lines() if line.startswith(prefix + " ")]
            if len(found) >= count:
                return found[:count]
            left = deadline - time.monotonic()
            assert left > 0 and self._read_output(left), f"no {prefix!r} line in {self.output!r}"

    def go(self):
        os.write(self.go_w, b"g")

    def assert_in_console_mode(self):
        assert self.terminal.modes_differ_from(console_modes(self.found)) == []
        assert fcntl.fcntl(self.terminal.slave, fcntl.F_GETFL) & os.O_NONBLOCK == 0

    def wait(self):
        """The job's next wait status: it ended or it stopped."""
        status = self.shell.next_status(SOON_S)
        assert status is not None, "the shell did not answer"
        if not os.WIFSTOPPED(status):
            while self._read_output(SOON_S):
                pass
        return status

    def close(self):
        self.terminal.close()
        os.close(self.out_r)
        os.close(self.go_w)


@pytest.fixture
def start():
    jobs = []

    def start_job(*args, **kwargs):
        jobs.append(Job(*args, **kwargs))
        return jobs[-1]

    yield start_job
    for job in jobs:
        job.close()


def exited(status, code):
    return os.WIFEXITED(status) and os.WEXITSTATUS(status) == code


def killed_by(status, number):
    return os.WIFSIGNALED(status) and os.WTERMSIG(status) == number


def key(character, virtual_key=0, state=0):
    """A record line's fields from READ on, for one key press read."""
    return [1, 0x0001, 1, 1, virtual_key, 0, character, state]


EMPTY = [0, 0, 0, 0, 0, 0, 0, 0]

# An X10 mouse report, and more of them than the layer keeps notes of
# arrivals.
MOUSE_REPORT = b"\x1b[M *%"
FLOOD_REPORTS = 128


def record_fields(line):
    return [int(field, 16) for field in line[2:]]


# --- decoding, end to end ---

DECODING = [
    # typed, records expected from as many reads, left in the terminal
    ("letter", b"a", [key(ord("a"), ord("A"))], b""),
    ("keys behind stay", b"a\x1b[Ab", [key(ord("a"), ord("A"))], b"\x1b[Ab"),
    ("arrow", b"\x1b[Ab", [key(0, 0x26, ENHANCED)], b"b"),
    ("function key", b"\x1b[15~x", [key(0, 0x74)], b"x"),
    ("ss3 function key", b"\x1bOPx", [key(0, 0x70)], b"x"),
    ("alt and a letter", b"\x1bax", [key(ord("a"), ord("A"), ALT)], b"x"),
    ("alt escape", b"\x1b\x1b", [key(27, 0x1B, ALT)], b""),
    # Whether a sequence follows shows only in the byte after the two.
    ("alt escape, then a letter", b"\x1b\x1bx", [key(27, 0x1B, ALT), key(ord("x"), ord("X"))], b""),
    ("alt and an arrow", b"\x1b\x1b[Ax", [key(0, 0x26, ENHANCED | ALT)], b"x"),
    ("keypad enter", b"\x1bOMx", [key(13, 0x0D, ENHANCED)], b"x"),
    ("keypad digit", b"\x1bOwx", [key(ord("7"), 0x67)], b"x"),
    ("two-byte utf-8", "éx".encode(), [key(0xC3)], b"x"),
    ("four-byte utf-8", "😀x".encode(), [key(0xF0)], b"x"),
    ("nul", b"\0x", [key(0, 0x20, CTRL)], b"x"),
    ("backspace", b"\x7fx", [key(0x7F, 0x08)], b"x"),
    ("ctrl+s is a key, not flow control", b"\x13x", [key(0x13, ord("S"), CTRL)], b"x"),
    ("escape alone, then nothing waiting", b"\x1b", [key(27, 0x1B), EMPTY], b""),
    ("broken utf-8 gives two keys", b"\xc3a", [key(0xC3), key(ord("a"), ord("A"))], b""),
]


@pytest.mark.parametrize("typed, expected, left", [case[1:] for case in DECODING], ids=[c[0] for c in DECODING])
def test_each_read_takes_one_key_and_only_its_bytes(start, typed, expected, left):
    job = start([PROBE, "read", str(len(expected))])
    assert job.expect("count") == [["count", "1", "00000000"]]
    job.assert_in_console_mode()
    job.terminal.type(typed)
    wait_until(lambda: job.terminal.waiting() == len(typed), "the typed bytes")
    job.go()
    assert job.expect("count", 2)[1] == ["count", "1", f"{len(typed):08x}"]
    records = job.expect("record", len(expected))
    assert [record_fields(line) for line in records] == expected
    assert all(line[1] == "1" for line in records)
    assert exited(job.wait(), 0), job.output
    assert job.terminal.modes_differ_from(job.found) == []
    assert job.terminal.unread() == left


def read_alone(job, typed=b"\x1b"):
    """Types the first bytes of a key (ESC), lets the probe count and read
    them, and gives the time the layer then waits for the rest of the key."""
    job.expect("count")
    job.terminal.type(typed)
    wait_until(lambda: job.terminal.waiting() == len(typed), "the first bytes")
    job.go()
    assert job.expect("count", 2)[1] == ["count", "1", f"{len(typed):08x}"]
    return int(job.expect("gap")[0][1])


def test_sequence_split_in_transit_is_one_key(start):
    job = start([PROBE, "read", "1", "gap"])
    # The escape is read, alone, and the layer waits for what may follow.
    gap_ms = read_alone(job)
    assert gap_ms > 0
    assert job.terminal.waiting() == 0
    job.terminal.type(b"[A")
    wait_until(lambda: job.terminal.waiting() == 2, "the rest of the key")
    job.go()
    assert record_fields(job.expect("record")[0]) == key(0, 0x26, ENHANCED)
    assert exited(job.wait(), 0), job.output
    assert [line for line in job.lines() if line.startswith("gap")] == [f"gap {gap_ms}"]
    assert job.terminal.unread() == b""


def test_a_key_that_arrives_after_the_count_is_left_for_the_next_one(start):
    # The count is in bytes, so it may say more than there are keys; the
    # reads it allows must still not reach a key typed after it.
    job = start([PROBE, "read", "2", "gap"])
    read_alone(job)
    job.terminal.type(b"[Ax")
    wait_until(lambda: job.terminal.waiting() == 3, "the rest of the key and the next one")
    job.go()
    records = job.expect("record", 2)
    assert [record_fields(line) for line in records] == [key(0, 0x26, ENHANCED), EMPTY]
    assert exited(job.wait(), 0), job.output
    assert job.terminal.unread() == b"x"


# A byte that comes once the wait for the rest of a key has run out begins
# a key of its own, though it is waiting by the time the layer reads on.
LATE = [
    # read first, the byte that comes late, the first record
    ("escape, then a letter", b"\x1b", b"x", key(27, 0x1B)),
    ("alt escape, then a letter", b"\x1b\x1b", b"x", key(27, 0x1B, ALT)),
    ("utf-8 lead byte, then a letter", b"\xc3", b"a", key(0xC3)),
]


@pytest.mark.parametrize("first, late, expected", [case[1:] for case in LATE], ids=[c[0] for c in LATE])
def test_a_byte_that_comes_after_the_wait_for_it_is_left(start, first, late, expected):
    job = start([PROBE, "read", "2", "gap"])
    gap_ms = read_alone(job, first)
    job.go()
    assert job.expect("late") == [["late", str(gap_ms)]]
    job.terminal.type(late)
    wait_until(lambda: job.terminal.waiting() == len(late), "the late byte")
    job.go()
    records = job.expect("record", 2)
    assert [record_fields(line) for line in records] == [expected, EMPTY]
    assert exited(job.wait(), 0), job.output
    assert job.terminal.unread() == late


def test_a_flood_of_arrivals_keeps_keys_typed_apart_apart(start):
    # A mouse in motion: each report arrives on its own, many more of them
    # in a tick than the layer keeps notes of arrivals, and then two keys
    # typed apart, all while the layer watches the terminal between polls.
    job = start([PROBE, "watch", str(FLOOD_REPORTS + 2)])
    job.expect("count")
    # The reports well within the key gap of each other, each key 70 ms
    # past it after what came before.
    for _ in range(FLOOD_REPORTS):
        job.terminal.type(MOUSE_REPORT)
        time.sleep(KEY_GAP_S / 15)
    for typed in (b"\x1b", b"x"):
        time.sleep(KEY_GAP_S + 0.070)
        job.terminal.type(typed)
    wait_until(lambda: job.terminal.waiting() == FLOOD_REPORTS * len(MOUSE_REPORT) + 2, "the typed bytes")
    job.go()
    records = job.expect("record", FLOOD_REPORTS + 2)
    assert [record_fields(line) for line in records[-2:]] == [key(27, 0x1B), key(ord("x"), ord("X"))]
    assert exited(job.wait(), 0), job.output


# --- the modes come back on every way out ---


@pytest.mark.parametrize(
    "end, ignored, ended",
    [
        ("exit:0", (), lambda status: exited(status, 0)),
        ("exit:1", (), lambda status: exited(status, 1)),
        ("terminate", (), lambda status: killed_by(status, signal.SIGABRT)),
        ("abort", (), lambda status: killed_by(status, signal.SIGABRT)),
        # abort() ends the process even so, but no SIGABRT handler of ours runs
        ("terminate", (signal.SIGABRT,), lambda status: killed_by(status, signal.SIGABRT)),
    ],
    ids=["exit 0", "exit 1", "terminate", "abort", "terminate with SIGABRT ignored"],
)
def test_modes_restored_when_the_process_ends(start, end, ignored, ended):
    job = start([PROBE, "poll", "20", end], ignored=ignored)
    job.expect("count")
    job.assert_in_console_mode()
    job.terminal.type(b"q")
    status = job.wait()
    assert ended(status), (status, job.output)
    assert job.terminal.modes_differ_from(job.found) == []


@pytest.mark.parametrize(
    "ignored, keys, sent",
    [
        ((signal.SIGINT, signal.SIGQUIT, signal.SIGRTMIN), b"\x03\x1c", (signal.SIGRTMIN,)),
        # The probe enters the mode and writes nothing through the layer.
        ((), b"", (signal.SIGPIPE, signal.SIGXFSZ)),
    ],
    ids=["ignored by the caller", "a failed write's, before any write"],
)
def test_signals_ignored_from_the_start(start, ignored, keys, sent):
    job = start([PROBE, "poll", "20", "exit:0"], ignored=ignored)
    job.expect("count")
    job.terminal.type(keys)
    for number in sent:
        os.kill(job.shell.pid, number)
    time.sleep(0.3)
    assert job.shell.state() in "RS"
    job.assert_in_console_mode()
    job.terminal.type(b"q")
    assert exited(job.wait(), 0), job.output
    assert job.terminal.modes_differ_from(job.found) == []


@pytest.mark.parametrize("continued", [["fg"], ["bg", "fg"]], ids=["fg", "bg then fg"])
def test_ctrl_z_gives_the_terminal_back_until_continued(start, continued):
    job = start([PROBE, "poll", "30", "exit:0"])
    job.expect("count")
    job.assert_in_console_mode()
    job.terminal.type(b"\x1a")
    status = job.wait()
    assert os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTSTP, status
    assert job.terminal.modes_differ_from(job.found) == []
    if continued[0] == "bg":
        job.shell.bg()
        job.terminal.type(b"q\n")  # typed to the shell: the job in the background must leave it
        time.sleep(0.3)
        assert job.shell.state() in "RS", "stopped in the background"
        assert job.terminal.modes_differ_from(job.found) == []
        assert job.terminal.unread() == b"q\n"
    job.shell.fg()
    assert job.terminal.wait_for_modes(console_modes(job.found), SOON_S) == [], "the mode entered again"
    job.terminal.type(b"q")
    assert exited(job.wait(), 0), job.output
    assert job.terminal.modes_differ_from(job.found) == []


# --- the line written again after a stop ---

# What the layer writes again once a stopped job is back in the foreground,
# where the shell has written meanwhile: the line behind the last line end
# as the terminal shows it, from the start of the cursor's row; nothing
# where it cannot know how the terminal shows it.
LINE_AGAIN = [
    # written, written again
    ("after a line end", "first\nsecond", b"\rsecond"),
    ("carriage return and backspace", "abcd\rxy\b", b"\rxycd\b\b\b"),
    ("a byte the line cannot follow", "a\x1b[1mb", b""),
    ("followed again after a line end", "a\x1b[1mb\nc", b"\rc"),
    ("a column narrower than the terminal", "x" * (COLUMNS - 1), b"\r" + b"x" * (COLUMNS - 1)),
    # It has wrapped, or will at its next byte: a carriage return would
    # reach only the last row.
    ("as wide as the terminal", "x" * COLUMNS, b""),
]


@pytest.mark.parametrize("written, again", [case[1:] for case in LINE_AGAIN], ids=[c[0] for c in LINE_AGAIN])
def test_after_a_stop_the_line_is_written_again_as_the_terminal_shows_it(start, written, again):
    job = start([PROBE, "show", written, "30"], stdout_on_terminal=True)
    job.expect("count")
    job.terminal.type(b"\x1a")
    status = job.wait()
    assert os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTSTP, status
    job.shell.fg()
    assert job.terminal.wait_for_modes(console_modes(job.found), SOON_S) == [], "the mode entered again"
    job.terminal.type(b"q")
    assert exited(job.wait(), 0), job.output
    job.terminal.drain()
    assert bytes(job.terminal.output) == on_terminal(written.encode()) + again


# --- no console: nothing read, nothing changed ---


def test_background_job_neither_stops_nor_reads(start):
    job = start([PROBE, "poll", "1", "exit:0"], foreground=False, typed_ahead=b"for the shell\n")
    assert job.expect("count") == [["count", "0", f"{UNTOUCHED_COUNT:08x}"]]
    assert job.terminal.modes_differ_from(job.found) == []
    status = job.wait()
    assert exited(status, 2), status  # ran its second out, never stopped
    assert job.terminal.modes_differ_from(job.found) == []
    assert job.terminal.unread() == b"for the shell\n"


@pytest.mark.parametrize("holding", [file_holding, pipe_holding], ids=["file", "pipe"])
def test_file_or_pipe_on_stdin_is_left_unread(start, tmp_path, holding):
    data = b"a\x1b[A"
    fd = holding(tmp_path, data)
    job = start([PROBE, "read", "1"], stdin=fd)
    job.go()
    assert job.expect("count", 2) == [["count", "0", f"{UNTOUCHED_COUNT:08x}"]] * 2
    assert job.expect("record")[0][1] == "0"
    assert exited(job.wait(), 0), job.output
    # The file's offset is shared with the probe's standard input.
    assert os.read(fd, 100) == data
    os.close(fd)
    assert job.terminal.modes_differ_from(job.found) == []
