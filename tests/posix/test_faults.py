"""Lullwait when things go wrong around it, end to end: standard output that
fails or blocks, standard input that is no terminal of ours, signals and
job control during a wait, two waits on one terminal, in a row and at once,
and Ctrl+Z and fg under bash.

Every program here but the bash ones runs under a little shell on a
terminal of its own. Each case checks how the program ended, the exact bytes
of both output streams, that the terminal's modes are back as found, and
that input meant for whatever runs next is still there."""

import ctypes
import fcntl
import os
import re
import resource
import select
import shlex
import signal
import termios
import time
from typing import Callable, NamedTuple, Optional

import pytest

from deadline import SOON_S
from descriptors import PIPE_SIZE, file_holding, pipe_holding
from expected import PROMPT, SHOWN_PROMPT, USAGE, countdown, unrecognised
from emulator import EMULATOR
from program import COMMAND, NO_DESCRIPTORS, NO_THREADS, RUN_TIMEOUT_S, report, under_limits
from terminal import (
    CLOSED,
    ENDING_SIGNALS,
    ROWS,
    ShellJob,
    Terminal,
    copy_modes,
    on_terminal,
    console_modes,
    process_state,
    reads_of_its_own,
    start_shell,
)

# Typed for the shell before the program starts, and after it has ended.
AHEAD = b"typed ahead\n"
AFTER = b"typed after\n"


def type_ahead(terminal) -> int:
    """Types AHEAD and waits for its echo; gives where the program's own
    bytes on the terminal will start."""
    terminal.type(AHEAD)
    assert terminal.wait_for(lambda: terminal.output.endswith(AHEAD.replace(b"\n", b"\r\n")), SOON_S)
    return len(terminal.output)


def assert_terminal_as_found(terminal, found, left: bytes):
    """Modes as found, `left` still waiting for the next reader, and a line
    typed now read as a line."""
    assert terminal.modes_differ_from(found) == []
    terminal.type(AFTER)
    assert terminal.unread() == left + AFTER


def start_capturing_errors(terminal, *args, **handles) -> int:
    """Starts the program with standard error into a pipe; gives its read end."""
    errors_r, errors_w = os.pipe()
    try:
        terminal.start_job(*args, stderr=errors_w, **handles)
    finally:
        os.close(errors_w)
    return errors_r


def first_redraw_shown(terminal, seconds):
    """Waits for the first tick's rewrite of the counter, so that what
    follows comes at a known point: inside the wait's first second, after
    its first redraw."""
    count = str(seconds).encode()
    assert terminal.wait_for(lambda: PROMPT + count + b"\b" * len(count) + count in terminal.output, SOON_S)


def follow(terminal, duration_s):
    """Lets time pass while taking in what the program shows."""
    terminal.wait_for(lambda: False, duration_s)


def read_exactly(fd, count) -> bytes:
    data = b""
    deadline = time.monotonic() + RUN_TIMEOUT_S
    while len(data) < count:
        left_s = deadline - time.monotonic()
        assert left_s > 0 and select.select([fd], [], [], left_s)[0], f"only {len(data)} bytes came"
        chunk = os.read(fd, count - len(data))
        assert chunk, f"end of file after {len(data)} bytes"
        data += chunk
    return data


def read_to_end(fd) -> bytes:
    data = b""
    deadline = time.monotonic() + RUN_TIMEOUT_S
    while True:
        left_s = deadline - time.monotonic()
        assert left_s > 0 and select.select([fd], [], [], left_s)[0], "no end of file"
        chunk = os.read(fd, 65536)
        if not chunk:
            return data
        data += chunk


# --- standard output that fails or blocks, standard input a terminal ---


def closed(fd):
    if fd != CLOSED:
        os.close(fd)
    return CLOSED


class Stdout:
    """The standard output of a case: `fd` is what the program gets;
    received() gives what reached it once the program has ended, or None
    where nothing can be read back."""

    fd = CLOSED
    # (resource, value) pairs the program starts with
    limits = ()
    # signals it starts with ignored
    ignored = ()

    def __init__(self, tmp_path, terminal):
        pass

    def started(self):
        """The program runs: our copy of its handle goes."""
        self.fd = closed(self.fd)

    def received(self):
        return None

    def close(self):
        self.fd = closed(self.fd)


class Closed(Stdout):
    pass


class DevFull(Stdout):
    def __init__(self, tmp_path, terminal):
        self.fd = os.open("/dev/full", os.O_WRONLY)


class DevNull(Stdout):
    def __init__(self, tmp_path, terminal):
        self.fd = os.open(os.devnull, os.O_WRONLY)


class ReadOnlyTerminal(Stdout):
    """The terminal itself, opened for reading only."""

    def __init__(self, tmp_path, terminal):
        self.fd = os.open(os.ttyname(terminal.slave), os.O_RDONLY | os.O_NOCTTY)


FILE_SIZE_LIMIT = 100


class FileSizeLimit(Stdout):
    """A file that the program may make FILE_SIZE_LIMIT bytes long."""

    limits = ((resource.RLIMIT_FSIZE, FILE_SIZE_LIMIT),)

    def __init__(self, tmp_path, terminal):
        self.path = tmp_path / "limited"
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o644)

    def received(self):
        return self.path.read_bytes()


class ReadOnlyFile(Stdout):
    def __init__(self, tmp_path, terminal):
        self.path = tmp_path / "read-only"
        self.path.write_bytes(b"")
        self.fd = os.open(self.path, os.O_RDONLY)

    def received(self):
        return self.path.read_bytes()


class Pipe(Stdout):
    def __init__(self, tmp_path, terminal):
        self.reader, self.fd = os.pipe()
        fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, PIPE_SIZE)

    def close(self):
        super().close()
        self.reader = closed(self.reader)


class ReaderGone(Pipe):
    """The reader has left before the program writes anything."""

    def __init__(self, tmp_path, terminal):
        super().__init__(tmp_path, terminal)
        self.reader = closed(self.reader)


class ReaderGoneSigpipeIgnored(ReaderGone):
    """As a program started with SIGPIPE ignored: the failed write itself
    tells."""

    ignored = (signal.SIGPIPE,)


class ReaderLeavesLate(Pipe):
    """The reader takes the first 1000 bytes, then leaves while the program
    is still writing into the full pipe."""

    def started(self):
        super().started()
        self.taken = read_exactly(self.reader, 1000)
        self.reader = closed(self.reader)

    def received(self):
        return self.taken


class NonBlockingFullPipe(Pipe):
    """Non-blocking, and full before the program starts; the reader empties
    it only after the program's one-second wait is over."""

    def __init__(self, tmp_path, terminal):
        super().__init__(tmp_path, terminal)
        fcntl.fcntl(self.fd, fcntl.F_SETFL, fcntl.fcntl(self.fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.filler = b""
        try:
            while True:
                self.filler += b"." * os.write(self.fd, b"." * 128)
        except BlockingIOError:
            pass

    def started(self):
        super().started()
        time.sleep(1.5)
        self.drained = read_to_end(self.reader)

    def received(self):
        assert self.drained.startswith(self.filler)
        return self.drained[len(self.filler) :]


LATE_ARGUMENT = b"x" * 20000


class StdoutCase(NamedTuple):
    args: list
    stdout: type  # a Stdout: what the program writes into
    status: int
    message: Optional[str]  # the report's message; None: standard error stays empty
    received: Optional[bytes]  # what reached standard output, where it can be read back
    discards: bool  # the wait's discard took the keys typed ahead


STDOUT_CASES = [
    # A full disk is Windows' error 112, which its table has no text for.
    pytest.param(StdoutCase(["1"], DevFull, 1, "I/O error 112.", None, True), id="/dev/full"),
    pytest.param(StdoutCase(["1"], DevNull, 0, None, None, True), id="/dev/null, countdown"),
    pytest.param(StdoutCase([], DevNull, 0, None, None, False), id="/dev/null, usage"),
    pytest.param(StdoutCase(["1"], Closed, 1, "I/O error 105.", None, True), id="closed"),
    pytest.param(StdoutCase(["1"], ReadOnlyTerminal, 1, "File access denied.", None, True), id="read-only terminal"),
    # A file gets its first bytes at 128: a shorter run fails only at its
    # end, where a failure is not reported.
    pytest.param(StdoutCase(["1"], ReadOnlyFile, 0, None, b"", True), id="read-only file, short output"),
    pytest.param(StdoutCase([], ReadOnlyFile, 1, "File access denied.", b"", False), id="read-only file, usage"),
    # The first 128 bytes go out as far as the limit allows, then the write
    # fails: Windows' error 223, a file too large.
    pytest.param(
        StdoutCase([], FileSizeLimit, 1, "I/O error 223.", USAGE[:FILE_SIZE_LIMIT], False),
        id="past the file-size limit, usage",
    ),
    pytest.param(StdoutCase(["1"], ReaderGone, 0, None, None, True), id="reader gone, short output"),
    pytest.param(StdoutCase([], ReaderGone, 1, "I/O error 232.", None, False), id="reader gone, usage"),
    pytest.param(
        StdoutCase([], ReaderGoneSigpipeIgnored, 1, "I/O error 232.", None, False),
        id="reader gone, SIGPIPE ignored, usage",
    ),
    pytest.param(
        StdoutCase([LATE_ARGUMENT], ReaderLeavesLate, 1, "I/O error 232.", unrecognised(LATE_ARGUMENT)[:1000], False),
        id="reader leaves late",
    ),
    pytest.param(
        StdoutCase(["1"], NonBlockingFullPipe, 0, None, countdown(1), True), id="non-blocking full pipe, countdown"
    ),
    pytest.param(StdoutCase([], NonBlockingFullPipe, 0, None, USAGE, False), id="non-blocking full pipe, usage"),
]


@pytest.mark.parametrize("case", STDOUT_CASES)
def test_standard_output_fault(terminal, found, tmp_path, case):
    stdout = case.stdout(tmp_path, terminal)
    try:
        mark = type_ahead(terminal)
        errors_r = start_capturing_errors(
            terminal, *case.args, stdout=stdout.fd, limits=stdout.limits, ignored=stdout.ignored
        )
        stdout.started()
        assert terminal.wait_exit(RUN_TIMEOUT_S) == case.status
        errors = read_to_end(errors_r)
        os.close(errors_r)
        received = stdout.received()
    finally:
        stdout.close()
    if case.message is None:
        assert errors == b""
    else:
        assert report(case.message).fullmatch(errors), errors
    assert received == case.received
    assert terminal.output[mark:] == b"", "the program wrote on the terminal"
    # A wait takes what was typed before it; a run that does not wait
    # leaves the terminal alone.
    assert_terminal_as_found(terminal, found, b"" if case.discards else AHEAD)


# --- standard input that is no terminal of ours ---

STDIN_DATA = b"for whatever reads standard input next\n"


class StdinCase(NamedTuple):
    make_stdin: Callable  # given tmp_path; None: the terminal itself
    foreground: bool
    still_there: Optional[bytes]  # what its next reader gets, where that can tell anything


STDIN_CASES = [
    pytest.param(StdinCase(lambda tmp_path: file_holding(tmp_path, STDIN_DATA), True, STDIN_DATA), id="file"),
    pytest.param(StdinCase(lambda tmp_path: pipe_holding(tmp_path, STDIN_DATA), True, STDIN_DATA), id="pipe"),
    pytest.param(StdinCase(lambda tmp_path: os.open(os.devnull, os.O_RDONLY), True, None), id="/dev/null"),
    pytest.param(StdinCase(lambda tmp_path: CLOSED, True, None), id="closed"),
    pytest.param(StdinCase(lambda tmp_path: None, False, None), id="terminal in the background"),
]


@pytest.mark.parametrize("case", STDIN_CASES)
def test_wait_without_a_console_runs_its_time_out(terminal, found, tmp_path, case):
    stdin = case.make_stdin(tmp_path)
    try:
        mark = type_ahead(terminal)
        errors_r = start_capturing_errors(terminal, "1", foreground=case.foreground, stdin=stdin)
        # A stop shows as a wait that does not end.
        assert terminal.wait_exit(1 + SOON_S) == 0, terminal.process.statuses
        errors = read_to_end(errors_r)
        os.close(errors_r)
        left = os.read(stdin, 4096) if case.still_there is not None else None
    finally:
        if stdin not in (None, CLOSED):
            os.close(stdin)
    assert terminal.running_s() >= 1.0
    assert terminal.output[mark:] == on_terminal(countdown(1))
    assert errors == b""
    assert left == case.still_there
    assert_terminal_as_found(terminal, found, AHEAD)


# --- signals and job control during a wait on the terminal ---


@pytest.mark.parametrize("number, key", ENDING_SIGNALS)
def test_ending_signal_leaves_the_counter(terminal, found, number, key):
    terminal.start_job("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    first_redraw_shown(terminal, 2)
    if key is None:
        os.kill(terminal.process.pid, number)
    else:
        terminal.type(key)
    assert terminal.wait_exit(SOON_S) == -number
    assert terminal.output == PROMPT + b"2\b2"
    assert terminal.line(0) == SHOWN_PROMPT + " 2"
    assert_terminal_as_found(terminal, found, b"")


# What a wait stopped on its first second writes again when it is back in
# the foreground: its line as it read, from the start of the row the cursor
# is on, since the shell has written there meanwhile.
LINE_AGAIN = b"\r" + PROMPT + b"5"


def fg_then_a_key(terminal, job, modes, stops=1, own_reads=True):
    """Continues a wait of 5 seconds, stopped `stops` times on its first
    second, in the foreground, where it enters the mode again over `modes`,
    and ends it with a key; `modes` are what it puts back."""
    job.fg()
    assert terminal.wait_for_modes(console_modes(modes, own_reads), SOON_S) == []
    terminal.type(b"kz")
    assert terminal.wait_exit(SOON_S) == 0
    before_stop = PROMPT + b"5\b5"
    after_stop = on_terminal(countdown(5, ended_at=5))[len(before_stop) :]
    assert terminal.output == before_stop + LINE_AGAIN * stops + after_stop
    assert_terminal_as_found(terminal, modes, b"z")


def ctrl_z(terminal, job, modes):
    """Stops a wait of 5 seconds with Ctrl+Z in its first second, which puts
    `modes` back as it stops."""
    first_redraw_shown(terminal, 5)
    terminal.type(b"\x1a")
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGTSTP), SOON_S), job.statuses
    assert terminal.modes_differ_from(modes) == []


# A second Ctrl+Z stops the wait and puts the modes back as the first did:
# what the first stop changed to let itself through is in place again.
@pytest.mark.parametrize("stops", [1, 2], ids=["once", "twice"])
def test_ctrl_z_then_fg_and_a_key(terminal, found, stops):
    terminal.start_job("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    assert terminal.modes_differ_from(console_modes(found)) == []
    job = terminal.process
    ctrl_z(terminal, job, found)
    for again in range(1, stops):
        job.fg()
        assert terminal.wait_for_modes(console_modes(found), SOON_S) == []
        # The mode comes back before the line does: stopped again in
        # between, the wait would write its line only once for both stops.
        assert terminal.wait_for(lambda: terminal.output.count(LINE_AGAIN) == again, SOON_S)
        ctrl_z(terminal, job, found)
    fg_then_a_key(terminal, job, found, stops)


# Two ending signals that come together, as they do when a stopped wait
# goes on with both pending: the kernel hands over the lower-numbered one
# first, the faults before any other, and that one decides how the program
# ends.
TWO_ENDING_SIGNALS = [
    pytest.param((signal.SIGQUIT, signal.SIGINT), signal.SIGINT, id="SIGQUIT then SIGINT"),
    pytest.param((signal.SIGINT, signal.SIGQUIT), signal.SIGINT, id="SIGINT then SIGQUIT"),
    pytest.param((signal.SIGTERM, signal.SIGHUP), signal.SIGHUP, id="SIGTERM then SIGHUP"),
    pytest.param((signal.SIGHUP, signal.SIGSYS), signal.SIGSYS, id="SIGHUP then SIGSYS, a fault"),
]


@pytest.mark.parametrize("sent, ended_by", TWO_ENDING_SIGNALS)
def test_first_of_two_ending_signals_decides(terminal, found, sent, ended_by):
    terminal.start_job("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    job = terminal.process
    os.kill(job.pid, signal.SIGSTOP)
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGSTOP), SOON_S), job.statuses
    for number in sent:
        os.kill(job.pid, number)
    job.fg()
    assert terminal.wait_exit(RUN_TIMEOUT_S) == -ended_by
    assert terminal.output == PROMPT + b"2\b2"
    assert_terminal_as_found(terminal, found, b"")


def test_stop_and_continue_at_once_never_leave_it_stopped(terminal, found):
    """A continue sent right after the stop may come while the stop's
    handler is still putting the terminal back: the program must go on, as
    any program without a handler does."""
    terminal.start_job("1000")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 1000"), SOON_S)
    job = terminal.process
    # Long enough for the handler to be over, and for a stop it wrongly
    # made after the continue to show.
    settle_s = 0.02 if EMULATOR else 0.003
    deadline = time.monotonic() + 20
    rounds = 0
    while rounds < 2000 and time.monotonic() < deadline:
        os.kill(job.pid, signal.SIGTSTP)
        os.kill(job.pid, signal.SIGCONT)
        follow(terminal, settle_s)
        if job.state() == "T":
            follow(terminal, 0.2)
            assert job.state() != "T", f"left stopped in round {rounds + 1}"
        rounds += 1
    os.kill(job.pid, signal.SIGTERM)
    assert terminal.wait_exit(RUN_TIMEOUT_S) == -signal.SIGTERM
    # Every stop it saw wrote its line again over itself.
    assert re.fullmatch(re.escape(SHOWN_PROMPT) + r" \d+", terminal.line(0)) and terminal.line(1) == ""
    assert_terminal_as_found(terminal, found, b"")


def test_ctrl_z_then_bg_on_a_tostop_terminal_stops_at_the_next_write(terminal, found):
    """In the background the program has no mode to put back, and a write
    on a terminal set to tostop stops it, as it stops any job."""
    tostop = copy_modes(found)
    tostop[3] |= termios.TOSTOP
    termios.tcsetattr(terminal.slave, termios.TCSANOW, tostop)
    terminal.start_job("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    job = terminal.process
    ctrl_z(terminal, job, tostop)
    job.bg()
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGTTOU), SOON_S), job.statuses
    assert terminal.modes_differ_from(tostop) == []
    job.fg()
    assert terminal.wait_for_modes(console_modes(tostop), SOON_S) == []
    terminal.type(b"kz")
    assert terminal.wait_exit(RUN_TIMEOUT_S) == 0
    assert_terminal_as_found(terminal, tostop, b"z")


def without_rewrites_after_continues(output: bytes) -> bytes:
    """What the program wrote, less the line it writes again whole after a
    continue, which may follow a stop that nothing could catch: after one
    without a stop, the same cells over themselves."""
    return re.sub(b"\r" + re.escape(PROMPT) + b"[0-9]+", b"", output)


def test_burst_of_harmless_signals_does_not_shorten_the_wait(terminal, found):
    terminal.start_job("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    # SIGPIPE and SIGXFSZ only tell of a failed write, which the write reports.
    for number in [signal.SIGWINCH, signal.SIGCONT, signal.SIGPIPE, signal.SIGXFSZ] * 12:
        if terminal.process.poll() is not None:
            break
        os.kill(terminal.process.pid, number)
        follow(terminal, 0.035)
    assert terminal.wait_exit(RUN_TIMEOUT_S) == 0
    assert terminal.running_s() >= 2.0
    assert without_rewrites_after_continues(bytes(terminal.output)) == on_terminal(countdown(2))
    assert terminal.line(0) == SHOWN_PROMPT
    assert_terminal_as_found(terminal, found, b"")


def line_modes(found):
    """A shell's own line mode: ordinary cooked modes, unlike those found."""
    modes = copy_modes(found)
    modes[0] &= ~termios.IXANY
    modes[3] |= termios.ECHOCTL
    return modes


def line_editor_modes(found):
    """The modes a shell's line editor reads a command in: a key at a time,
    and the editor echoes it."""
    modes = line_modes(found)
    modes[3] &= ~(termios.ICANON | termios.ECHO)
    modes[6][termios.VMIN] = 1
    modes[6][termios.VTIME] = 0
    return modes


# Stops that no key sends: SIGSTOP, which nothing can catch, from a debugger
# or a process manager, and the terminal's own two, sent from outside.
STOPS = [signal.SIGSTOP, signal.SIGTTIN, signal.SIGTTOU]


def stop_from_outside(terminal, found, number, seconds, shell_modes):
    """Starts a wait, stops it with `number` and lets the shell take the
    terminal back with shell_modes."""
    terminal.start_job(str(seconds), shell_modes=shell_modes)
    assert terminal.wait_for(terminal.shows(f"{SHOWN_PROMPT} {seconds}"), SOON_S)
    assert terminal.modes_differ_from(console_modes(found)) == []
    job = terminal.process
    first_redraw_shown(terminal, seconds)
    os.kill(job.pid, number)
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, number), SOON_S), job.statuses
    assert terminal.modes_differ_from(shell_modes) == []
    return job


@pytest.mark.parametrize("number", STOPS, ids=[number.name for number in STOPS])
def test_stop_from_outside_then_fg_takes_the_shells_modes(terminal, found, number):
    shell_modes = line_modes(found)
    job = stop_from_outside(terminal, found, number, 5, shell_modes)
    # What the shell left is what goes back at the end.
    fg_then_a_key(terminal, job, shell_modes)


@pytest.mark.parametrize("number", STOPS, ids=[number.name for number in STOPS])
def test_stop_from_outside_then_bg_leaves_the_shell_its_modes(terminal, found, number):
    shell_modes = line_editor_modes(found)
    job = stop_from_outside(terminal, found, number, 1, shell_modes)
    job.bg()
    assert terminal.wait_exit(RUN_TIMEOUT_S) == 0
    assert terminal.output == on_terminal(countdown(1))
    assert_terminal_as_found(terminal, shell_modes, b"")


def changed_one_field(modes, field, flag):
    """modes with one flag of one field turned over; of the control
    characters (field 6), `flag` is the index of the one changed."""
    changed = copy_modes(modes)
    if field == 6:
        changed[6][flag] = 1 if changed[6][flag] != 1 else 2
    else:
        changed[field] ^= flag
    return changed


# What another program may change while the wait is stopped by a debugger
# or a process manager, which leave the modes to it: one field alone, none
# of the flags that console mode sets.
ONE_FIELD_CHANGES = [
    pytest.param(0, termios.IXANY, id="input flag"),
    pytest.param(1, termios.OFDEL, id="output flag"),
    pytest.param(2, termios.HUPCL, id="control flag"),
    pytest.param(3, termios.ECHOCTL, id="local flag"),
    pytest.param(6, termios.VREPRINT, id="control character"),
]


# Changed in console mode, the modes are another's all the same: after fg
# the wait takes them afresh, writes its line again, and at the end leaves
# them as it found them, changed.
@pytest.mark.parametrize("field, flag", ONE_FIELD_CHANGES)
def test_stop_from_outside_with_one_field_changed_then_fg(terminal, found, field, flag):
    terminal.start_job("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    job = terminal.process
    first_redraw_shown(terminal, 5)
    os.kill(job.pid, signal.SIGSTOP)
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGSTOP), SOON_S), job.statuses
    changed = changed_one_field(console_modes(found), field, flag)
    termios.tcsetattr(terminal.slave, termios.TCSANOW, changed)
    assert terminal.modes_differ_from(changed) == []
    fg_then_a_key(terminal, job, changed)


LIMITS = [
    pytest.param((), id="no limit"),
    pytest.param(NO_DESCRIPTORS, id="no descriptor to spare", marks=under_limits(NO_DESCRIPTORS)),
    pytest.param(NO_THREADS, id="no thread to spare", marks=under_limits(NO_THREADS)),
]

# Every stop that a handler can see: Ctrl+Z, and the terminal's two sent
# from outside while the wait has the terminal.
CAUGHT_STOPS = [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU]


def send_stop(terminal, pid, number):
    if number == signal.SIGTSTP:
        terminal.type(b"\x1a")
    else:
        os.kill(pid, number)


# A shell without modes of its own, as dash, reads its next command in the
# modes the stopped job left: console mode would give it end of file.
@pytest.mark.parametrize("limits", LIMITS)
@pytest.mark.parametrize("number", CAUGHT_STOPS, ids=[number.name for number in CAUGHT_STOPS])
def test_caught_stop_gives_the_terminal_back_as_found(terminal, found, number, limits):
    terminal.start_job("5", limits=limits)
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    own_reads = reads_of_its_own(terminal.slave, limits)
    assert terminal.modes_differ_from(console_modes(found, own_reads)) == []
    job = terminal.process
    first_redraw_shown(terminal, 5)
    send_stop(terminal, job.pid, number)
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, number), SOON_S), job.statuses
    assert terminal.modes_differ_from(found) == []
    fg_then_a_key(terminal, job, found, own_reads=own_reads)


def waits_to_write(pid) -> bool:
    """Whether the program waits in a write(2) or in a poll(2) for room
    (x86-64's numbers); under an emulator, whose system calls are not the
    program's, once the first second's rewrite is due."""
    if EMULATOR:
        time.sleep(1.5)
        return True
    with open(f"/proc/{pid}/syscall") as syscall:
        return syscall.read().split()[0] in ("1", "7")


# Also with no descriptor left to watch the stops with.
@pytest.mark.parametrize("limits", LIMITS)
def test_stop_while_a_write_waits_for_held_output(terminal, found, limits):
    """Output held on the terminal, as by Ctrl+S, keeps the counter's
    rewrite waiting in its write: a stop meanwhile still gives the terminal
    back, and the wait goes on after it."""
    terminal.start_job("5", limits=limits)
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    job = terminal.process
    first_redraw_shown(terminal, 5)
    termios.tcflow(terminal.slave, termios.TCOOFF)
    try:
        assert terminal.wait_for(lambda: waits_to_write(job.pid), SOON_S)
        terminal.type(b"\x1a")
        assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGTSTP), SOON_S), job.statuses
        assert terminal.modes_differ_from(found) == []
    finally:
        termios.tcflow(terminal.slave, termios.TCOON)
    job.fg()
    assert terminal.wait_for_modes(console_modes(found, reads_of_its_own(terminal.slave, limits)), SOON_S) == []
    terminal.type(b"kz")
    assert terminal.wait_exit(SOON_S) == 0
    assert_terminal_as_found(terminal, found, b"z")


def filled_pipe():
    """A pipe that holds all it can take: gives its two ends and what it
    holds."""
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    os.set_blocking(writer, False)
    filler = b""
    try:
        while True:
            filler += b"." * os.write(writer, b"." * 128)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    return reader, writer, filler


@pytest.mark.parametrize("limits", LIMITS)
def test_stop_while_a_write_waits_for_a_full_pipe(terminal, found, limits):
    """The whole output of a wait into a pipe goes at its end, into a pipe
    full then: a stop meanwhile still gives the terminal back, and the
    output goes on after it, whole."""
    reader, writer, filler = filled_pipe()
    try:
        terminal.start_job("1", stdout=writer, limits=limits)
        writer = closed(writer)
        job = terminal.process
        assert terminal.wait_for(lambda: waits_to_write(job.pid), 1 + SOON_S)
        terminal.type(b"\x1a")
        assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, signal.SIGTSTP), SOON_S), job.statuses
        assert terminal.modes_differ_from(found) == []
        job.fg()
        received = read_to_end(reader)
    finally:
        closed(reader)
        closed(writer)
    assert terminal.wait_exit(SOON_S) == 0
    assert received == filler + countdown(1)
    assert terminal.output == b""
    assert_terminal_as_found(terminal, found, b"")


TIOCVHANGUP = 0x5437  # Linux


def cpu_s(pid) -> float:
    """The processor time a process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ended(pid) -> bool:
    """Whether a process that may have lost its parent has ended."""
    try:
        return process_state(pid) == "Z"
    except FileNotFoundError:
        return True


@under_limits(NO_DESCRIPTORS)
@pytest.mark.skipif(os.geteuid() != 0, reason="only root may hang up a terminal")
def test_terminal_hung_up_under_a_wait_without_a_watch(terminal, found):
    """With no descriptor to spare the sleep polls the terminal itself. Hung
    up, as when its window closes under a wait that ignores SIGHUP (nohup),
    the terminal is readable for good with nothing to read: the sleep must
    not take that for keys and spin through the tick, and the wait runs its
    time out."""
    shown = Terminal(terminal.program, terminal.emulator)
    try:
        terminal.start_job("3", stdout=shown.slave, stderr=shown.slave, limits=NO_DESCRIPTORS, ignored=(signal.SIGHUP,))
        job = terminal.process
        # Just written: the tick's sleep begins.
        assert shown.wait_for(lambda: shown.output.endswith(b"\b2"), 1 + SOON_S)
        used_s = cpu_s(job.pid)
        fcntl.ioctl(terminal.slave, TIOCVHANGUP)
        follow(shown, 0.5)
        used_s = cpu_s(job.pid) - used_s
        # The hangup also sends a continue.
        assert shown.wait_for(
            lambda: without_rewrites_after_continues(bytes(shown.output)) == on_terminal(countdown(3)), 2 + SOON_S
        ), bytes(shown.output)
        assert used_s < 0.05, f"{used_s} s spent in the half second after the hangup"
        assert shown.wait_for(lambda: ended(job.pid), SOON_S)
    finally:
        shown.close()


def threads_of(pid):
    return sorted(int(tid) for tid in os.listdir(f"/proc/{pid}/task"))


def send_to_thread(pid, tid, number):
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.tgkill(pid, tid, number) == 0, os.strerror(ctypes.get_errno())


# A signal that names one thread of the program, its last, acts as it does
# on the whole process.
@pytest.mark.skipif(bool(EMULATOR), reason="the emulator's threads are its own")
@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGTSTP], ids=["SIGTERM", "SIGTSTP"])
def test_signal_to_one_thread_acts_on_the_process(terminal, found, number):
    terminal.start_job("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    job = terminal.process
    first_redraw_shown(terminal, 5)
    send_to_thread(job.pid, threads_of(job.pid)[-1], number)
    if number == signal.SIGTERM:
        assert terminal.wait_exit(SOON_S) == -signal.SIGTERM
        assert terminal.output == PROMPT + b"5\b5"
        assert_terminal_as_found(terminal, found, b"")
        return
    assert terminal.wait_for(lambda: (job.poll(), job.stopped_by) == (None, number), SOON_S), job.statuses
    assert terminal.modes_differ_from(found) == []
    fg_then_a_key(terminal, job, found)


def test_two_waits_at_once_on_one_terminal_put_back_the_modes_found(terminal, found):
    """The two ends of a pipeline, both on the terminal: the one that enters
    the mode second finds the first one's, which it must not put back after
    the first has put back what it found. The two race, so the pair runs
    many times, in a shell that stops at the first run that leaves the
    modes otherwise than found."""
    rounds = """
        found=$(stty -g)
        end=$(($(date +%s) + 20))
        round=1
        while [ $round -le 300 ] && [ $(date +%s) -lt $end ]; do
            "$@" 0 | "$@" 0 < /dev/tty
            [ "$(stty -g)" = "$found" ] || { echo "round $round changed the modes"; exit 1; }
            round=$((round + 1))
        done
    """
    terminal.process = ShellJob(terminal.slave, ["/bin/sh", "-c", rounds, "sh", *COMMAND], [terminal.slave] * 3)
    # The rounds stop after 20 s, the round under way included.
    assert terminal.wait_exit(20 + RUN_TIMEOUT_S) == 0, terminal.screen.display
    assert_terminal_as_found(terminal, found, b"")


def test_two_waits_one_after_another(terminal, found):
    terminal.start_job("5")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 5"), SOON_S)
    terminal.type(b"a")
    assert terminal.wait_exit(SOON_S) == 0
    first = bytes(terminal.output)
    assert first == on_terminal(countdown(5, ended_at=5))
    assert terminal.modes_differ_from(found) == []
    # Typed once the first has ended, before the second's discard.
    terminal.type(b"x")
    assert terminal.wait_for(lambda: terminal.output == first + b"x", SOON_S)
    terminal.start_job("5")
    assert terminal.wait_for(lambda: terminal.output.endswith(PROMPT + b"5\b5"), SOON_S)
    follow(terminal, 0.5)
    assert terminal.process.poll() is None, "the key typed before the second wait ended it"
    terminal.type(b"bz")
    assert terminal.wait_exit(SOON_S) == 0
    assert terminal.output == first + b"x" + on_terminal(countdown(5, ended_at=5))
    assert_terminal_as_found(terminal, found, b"z")


# --- a real shell's job control ---


SHELLS = {"bash": ["bash", "--norc", "--noprofile", "-i"], "dash": ["dash", "-i"]}


def bash_stops_and_continues(terminal, command_line, started) -> bytes:
    """Has bash run command_line, a wait, then stops it with Ctrl+Z once
    started() holds, and brings it back with fg; gives bash's lines for the
    fg."""
    terminal.type(command_line.encode() + b"\r")
    assert terminal.wait_for(started, RUN_TIMEOUT_S)
    follow(terminal, 0.3)
    terminal.type(b"\x1a")
    assert terminal.wait_for(lambda: b"Stopped" in terminal.output and terminal.output.endswith(b"$ "), SOON_S)
    terminal.type(b"fg\r")
    fg_echo = b"$ fg\r\n" + command_line.encode() + b"\r\n"
    assert terminal.wait_for(lambda: fg_echo in terminal.output, SOON_S)
    return fg_echo


def bash_status(terminal) -> bytes:
    terminal.type(b"echo status $?\r")
    assert terminal.wait_for(lambda: terminal.output.endswith(b"status 0\r\n$ "), SOON_S), bytes(terminal.output[-200:])


# Where the wait's keys come from: the terminal, where it ends by one, or
# /dev/null, where it runs its time out.
BASH_STDIN = [
    pytest.param("", 5, True, id="terminal"),
    pytest.param(" < /dev/null", 2, False, id="/dev/null"),
]


@pytest.mark.parametrize("stdin, n, by_key", BASH_STDIN)
def test_after_ctrl_z_and_fg_the_line_reads_as_before(terminal, found, tmp_path, stdin, n, by_key):
    start_shell(terminal, tmp_path, SHELLS["bash"], RUN_TIMEOUT_S)
    command_line = shlex.join([*COMMAND, str(n)]) + stdin
    shown = PROMPT + str(n).encode()
    before_stop = shown + b"\b" + str(n).encode()
    fg_echo = bash_stops_and_continues(terminal, command_line, lambda: before_stop in terminal.output)
    if by_key:
        assert terminal.wait_for_modes(console_modes(found), SOON_S) == []
        terminal.type(b"k")
    assert terminal.wait_for(lambda: terminal.output.endswith(b"\r\n$ "), RUN_TIMEOUT_S)
    # Below fg: the job's name, wrapped over as many rows as it takes, then
    # the wait's line, whole.
    rows = [terminal.line(row) for row in range(ROWS)]
    fg_row = rows.index("$ fg")
    wait_row = rows.index(SHOWN_PROMPT, fg_row)
    assert "".join(rows[fg_row + 1 : wait_row]) == command_line
    after_fg = bytes(terminal.output).split(fg_echo, 1)[1]
    ends = range(n, n - 3, -1) if by_key else [1]
    assert after_fg in [b"\r" + shown + on_terminal(countdown(n, ended_at=k))[len(before_stop) :] + b"$ " for k in ends]
    bash_status(terminal)


def test_after_ctrl_z_and_fg_a_file_gets_the_same_bytes(terminal, found, tmp_path):
    start_shell(terminal, tmp_path, SHELLS["bash"], RUN_TIMEOUT_S)
    into = tmp_path / "countdown"
    fg_echo = bash_stops_and_continues(
        terminal,
        shlex.join([*COMMAND, "2"]) + " > " + shlex.quote(str(into)),
        lambda: terminal.modes() == console_modes(found),
    )
    assert terminal.wait_for(lambda: terminal.output.endswith(fg_echo + b"$ "), RUN_TIMEOUT_S)
    assert into.read_bytes() == countdown(2)
    bash_status(terminal)


# Under a real shell: bash puts modes of its own on the terminal while a job
# is stopped, dash reads its commands in those the job leaves.
@pytest.mark.parametrize(
    "limit",
    ["", pytest.param("ulimit -n 3 && ", marks=under_limits(NO_DESCRIPTORS))],
    ids=["no limit", "no descriptor to spare"],
)
@pytest.mark.parametrize("number", CAUGHT_STOPS, ids=[number.name for number in CAUGHT_STOPS])
@pytest.mark.parametrize("shell", SHELLS)
def test_stopped_under_a_real_shell_then_fg(terminal, found, tmp_path, shell, number, limit):
    start_shell(terminal, tmp_path, SHELLS[shell], RUN_TIMEOUT_S)
    terminal.type(
        b"sh -c " + shlex.quote(limit + 'exec "$@"').encode() + b" sh " + shlex.join([*COMMAND, "5"]).encode() + b"\r"
    )
    first_redraw_shown(terminal, 5)
    mark = len(terminal.output)
    send_stop(terminal, os.tcgetpgrp(terminal.master), number)
    assert terminal.wait_for(lambda: b"Stopped" in terminal.output[mark:] and terminal.output.endswith(b"$ "), SOON_S)
    follow(terminal, 0.3)
    terminal.type(b"fg\r")
    assert terminal.wait_for_modes(console_modes(found, own_reads=not limit), SOON_S) == [], bytes(
        terminal.output[mark:]
    )
    terminal.type(b"k")
    assert terminal.wait_for(lambda: terminal.output.endswith(b"\r\n$ "), RUN_TIMEOUT_S)
    bash_status(terminal)


# A pager on the other end of the pipe, as in `Lullwait 2 | less`, takes the
# wait's console mode for the terminal's own, and puts it back when it quits,
# after the wait has gone; nothing the wait does can stop that. The shell,
# and whatever it starts, then read the terminal in console mode, where a
# read must still wait for a key: one that found end of file would end dash
# at once, and have a command's read return empty under bash. The pager
# starts once the wait has entered the mode, as a slower pager does.
PAGERS = [pytest.param("less", id="less"), pytest.param("more", id="more")]


@pytest.mark.parametrize("pager", PAGERS)
@pytest.mark.parametrize("shell", SHELLS)
def test_after_a_pager_puts_console_mode_back_a_read_waits_for_a_key(terminal, found, tmp_path, shell, pager):
    start_shell(terminal, tmp_path, SHELLS[shell], RUN_TIMEOUT_S)
    after_the_mode = "until stty -a < /dev/tty | grep -q -- -icanon; do sleep 0.01; done"
    pipeline = shlex.join([*COMMAND, "2"]) + f" | {{ {after_the_mode}; TERM=vt100 {pager}; }}"
    terminal.type(pipeline.encode() + b"\r")
    assert terminal.wait_for(lambda: b"(END)" in terminal.output, RUN_TIMEOUT_S), bytes(terminal.output)
    mark = len(terminal.output)
    terminal.type(b"q")

    def prompt_or_end():
        return terminal.output[mark:].endswith(b"$ ") or terminal.process.poll() is not None

    assert terminal.wait_for(prompt_or_end, SOON_S), bytes(terminal.output[mark:])
    follow(terminal, 0.3)
    assert terminal.process.poll() is None, "the shell read end of file"
    mark = len(terminal.output)
    # Line input off, as the pager found it and put it back; the quotes keep
    # the words the shell echoes from the ones it runs.
    terminal.type(b"stty -a | grep -q -- -icanon && echo line' input off'; dd bs=1 count=1 2>/dev/null | od -An -c\r")
    assert terminal.wait_for(lambda: b"line input off\r\n" in terminal.output[mark:], SOON_S), bytes(
        terminal.output[mark:]
    )
    follow(terminal, 0.5)
    assert b"\r\n$ " not in terminal.output[mark:], "the read did not wait for a key"
    terminal.type(b"x")
    assert terminal.wait_for(lambda: terminal.output[mark:].endswith(b"   x\r\n$ "), SOON_S), bytes(
        terminal.output[mark:]
    )


# Console mode has a read of the terminal wait for a byte, so the program's
# own reads go through a descriptor that never waits. A signal that cuts
# short the look for the rest of a long string, as a continue does, has the
# program read with nothing there: the read must give nothing at once, and
# the string end at the stall, not wait for a key that never comes.
def test_a_read_that_a_signal_finds_nothing_for_never_waits(terminal, found):
    terminal.start("2")
    assert terminal.wait_for(terminal.shows(SHOWN_PROMPT + " 2"), SOON_S)
    terminal.type(b"\x1bP" + b"q" * 5000)
    # Continues every few milliseconds, past the string's last byte and the
    # look for more after it.
    end_s = time.monotonic() + 0.5
    while time.monotonic() < end_s and terminal.process.poll() is None:
        os.kill(terminal.process.pid, signal.SIGCONT)
        time.sleep(0.003)
    assert terminal.wait_exit(SOON_S) == 0, "a read waited for a key"
    assert terminal.running_s() >= 1.95
    assert terminal.line(0) == SHOWN_PROMPT
    assert_terminal_as_found(terminal, found, b"")
