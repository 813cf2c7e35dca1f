"""The POSIX program's command line and standard output, end to end: what
argv turns into, and what every kind of standard output receives."""

import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from typing import Callable, NamedTuple

import pytest

from deadline import SOON_S
from descriptors import PIPE_SIZE
from expected import HANDOVER_BYTES, LINE_END, PROMPT, TICK_S, UNRECOGNISED, USAGE, countdown, handovers, unrecognised
from program import COMMAND, EMULATOR, LULLWAIT, RUN_TIMEOUT_S, report, run
from terminal import default_interrupt, process_state


# Each argument reaches the program exactly, whatever it holds, except its
# own double quotes; an argument that is empty once they are gone vanishes.
ARGUMENT_CASES = [
    ([], USAGE),
    ([""], USAGE),
    (["", ""], USAGE),
    (['"'], USAGE),
    (['""'], USAGE),
    (["", "-5"], countdown(-5)),
    (['"', "-5"], countdown(-5)),
    (["-5", "abc"], countdown(-5)),
    (["-5", "", "abc def"], countdown(-5)),
    (["abc", "-5"], unrecognised(b"abc")),
    ([" -5"], countdown(-5)),
    (['"" -5'], countdown(-5)),
    (["-5 "], unrecognised(b"-5 ")),
    ([" "], unrecognised(b" ")),
    (["\t-5"], unrecognised(b"\t-5")),
    (["-5\t"], unrecognised(b"-5\t")),
    (["a\nb"], unrecognised(b"a\nb")),
    (["a  b"], unrecognised(b"a  b")),
    (['a"b c"d'], unrecognised(b"ab cd")),
    (['-1"2"3'], countdown(-123)),
    (['"-5'], countdown(-5)),
    (['\\"5\\"'], unrecognised(b"\\5\\")),
    (["\\"], unrecognised(b"\\")),
    ([b"\xe9t\xe9 \x7f\xff"], unrecognised(b"\xe9t\xe9 \x7f\xff")),
    (["-0"], countdown(0)),
    (["-x10"], countdown(-16)),
    (["$FFFFFFFF"], countdown(-1)),
    (["-2147483648"], countdown(-2147483648)),
    (["2147483648"], unrecognised(b"2147483648")),
    (["-2147483649"], unrecognised(b"-2147483649")),
    (["5x"], unrecognised(b"5x")),
    (["5!"], unrecognised(b"5!")),
    (["\x1f5"], unrecognised(b"\x1f5")),
]


@pytest.mark.parametrize("args, expected", ARGUMENT_CASES, ids=[repr(args) for args, _ in ARGUMENT_CASES])
def test_arguments_come_through_exactly(args, expected):
    result = run(args)
    assert result.stdout == expected
    assert (result.returncode, result.stderr) == (0, b"")


@pytest.mark.skipif(bool(EMULATOR), reason="the emulator, not the test, names the program")
@pytest.mark.parametrize("name", ["", '""', '"', "a b", 'dir "with" blanks/Lull wait', "-7"])
def test_program_name_is_never_taken_for_an_argument(name):
    for args, expected in ([], USAGE), (["-9"], countdown(-9)):
        result = subprocess.run(
            [name, *args], executable=LULLWAIT, stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT_S
        )
        assert result.stdout == expected, args


# A positive n waits; on a terminal the counter shows at once, which tells n.
POSITIVE_CASES = [
    (["", "5"], "5"),
    (["5", "abc"], "5"),
    (['1"2"3'], "123"),
    (['"5'], "5"),
    ([" +5"], "5"),
    (["007"], "7"),
    (["$A"], "10"),
    (["0X0a"], "10"),
    (["2147483647"], "2147483647"),
]


@pytest.mark.parametrize("args, shown", POSITIVE_CASES, ids=[repr(args) for args, _ in POSITIVE_CASES])
def test_positive_n_is_shown_as_counter(terminal, args, shown):
    terminal.start(*args)
    assert terminal.wait_for(lambda: b"\b" in terminal.output, SOON_S), bytes(terminal.output)
    assert terminal.output.startswith(PROMPT)
    assert terminal.output[len(PROMPT) : terminal.output.index(b"\b")].decode() == shown


def shortest_run_s(args) -> float:
    durations_s = []
    for _ in range(5):
        started_s = time.monotonic()
        run(args)
        durations_s.append(time.monotonic() - started_s)
    return min(durations_s)


@pytest.mark.parametrize("n", ["0", "-5", "-2147483648"])
def test_zero_or_negative_n_does_not_wait(n):
    assert run([n]).stdout == countdown(int(n))
    # Against the usage text, which never waits, on the same machine as it
    # is now: however slow it is, or the emulator, the shortest of a few
    # runs shows a tick that the program slept.
    assert shortest_run_s([n]) < shortest_run_s([]) + TICK_S


def test_regular_file_gets_every_byte(tmp_path):
    path = tmp_path / "out"
    with open(path, "wb") as out:
        result = run(["a b\b\r\n"], stdout=out)
    assert path.read_bytes() == unrecognised(b"a b\b\r\n")
    assert (result.returncode, result.stderr) == (0, b"")


# Every kind of standard output that fails has its row in test_faults.py.


def failure_position(args) -> bytes:
    with open("/dev/full", "wb") as out:
        stderr = run(args, stdout=out).stderr
    reported = report("I/O error 112.").fullmatch(stderr)
    assert reported, stderr
    return reported.group(1)


def test_report_names_the_write_that_failed():
    # The usage text's first line and the prompt are different writes.
    assert failure_position([]) == failure_position([])
    assert failure_position([]) != failure_position(["0"])


# --- the module the report names: the program's file, as it was started ---


def copy_of_program(folder, name="Lullwait"):
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / name
    shutil.copy2(LULLWAIT, copy)
    return copy


def statically_linked(program) -> bool:
    headers = subprocess.run(["readelf", "-lW", program], check=True, capture_output=True, text=True).stdout
    return "INTERP" not in headers


class ModuleCase(NamedTuple):
    start: Callable  # given tmp_path: the command line and subprocess.run's options
    module: str


def renamed_copy(tmp_path):
    return [*EMULATOR, str(copy_of_program(tmp_path, "Attente é"))], {}


def name_chosen_by_the_caller(tmp_path):
    return ["Attente"], {"executable": LULLWAIT}


# Five folders of 240 characters: a path longer than the report keeps.
def deep_in_folders(tmp_path):
    return [*EMULATOR, str(copy_of_program(tmp_path.joinpath(*["folder" * 40] * 5)))], {}


# fexecve: the kernel names the program "/dev/fd/3".
def from_a_descriptor(tmp_path):
    start = "import os, sys; os.execve(os.open(sys.argv[1], os.O_RDONLY), sys.argv[1:], os.environ)"
    return [sys.executable, "-c", start, LULLWAIT], {}


# The same descriptor by its path, as glibc's fexecve falls back to it.
def from_a_descriptors_path(tmp_path):
    start = "import os, sys; os.execve(f'/proc/self/fd/{os.open(sys.argv[1], os.O_RDONLY)}', sys.argv[1:], os.environ)"
    return [sys.executable, "-c", start, LULLWAIT], {}


def in_an_empty_chroot(tmp_path):
    copy_of_program(tmp_path)
    return ["chroot", str(tmp_path), "/Lullwait"], {}


# A mount namespace of its own, with /proc taken away in it.
def without_proc(tmp_path):
    take_away = 'umount -l /proc && ! test -e /proc/self && exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", take_away, "sh", *COMMAND], {}


NOT_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="only root may change its root or its mounts")
NAMED_BY_EMULATOR = pytest.mark.skipif(bool(EMULATOR), reason="the emulator, not the test, starts the program")
MODULE_CASES = [
    pytest.param(ModuleCase(renamed_copy, "Attente é"), id="renamed copy"),
    pytest.param(ModuleCase(name_chosen_by_the_caller, "Lullwait"), id="argv[0] chosen", marks=NAMED_BY_EMULATOR),
    pytest.param(ModuleCase(deep_in_folders, "Lullwait"), id="long path"),
    pytest.param(ModuleCase(from_a_descriptor, "Lullwait"), id="fexecve", marks=NAMED_BY_EMULATOR),
    pytest.param(ModuleCase(from_a_descriptors_path, "Lullwait"), id="/proc/self/fd", marks=NAMED_BY_EMULATOR),
    pytest.param(
        ModuleCase(in_an_empty_chroot, "Lullwait"),
        id="empty chroot",
        marks=[
            NOT_ROOT,
            NAMED_BY_EMULATOR,
            pytest.mark.skipif(not statically_linked(LULLWAIT), reason="a chroot without a C library"),
        ],
    ),
    pytest.param(
        ModuleCase(without_proc, "Lullwait"),
        id="no /proc",
        marks=[
            NOT_ROOT,
            pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizers' runtime needs /proc"),
        ],
    ),
]


@pytest.mark.parametrize("case", MODULE_CASES)
def test_report_names_the_file_the_program_was_started_from(tmp_path, case):
    argv, options = case.start(tmp_path)
    with open("/dev/full", "wb") as out:
        result = subprocess.run(
            argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S, **options
        )
    assert report("I/O error 112.", case.module).fullmatch(result.stderr), result.stderr
    assert result.returncode == 1


def replace_with_next_version(program):
    # As dpkg upgrades: the new file is written beside and renamed over.
    next_version = program.with_name("Lullwait.dpkg-new")
    next_version.write_bytes(b"the next version")
    os.replace(next_version, program)


@pytest.mark.parametrize("change", [replace_with_next_version, os.unlink], ids=["replaced", "deleted"])
def test_report_names_the_program_after_its_file_went(tmp_path, change):
    program = copy_of_program(tmp_path)
    # A terminal of no session for standard output, whose window then
    # goes: the next write fails, with no hangup for the program.
    shown, slave = os.openpty()
    waiting = subprocess.Popen(
        [*EMULATOR, str(program), "30"],
        stdin=subprocess.DEVNULL,
        stdout=slave,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    os.close(slave)
    try:
        output = b""
        deadline_s = time.monotonic() + SOON_S
        while len(output) < len(PROMPT) and select.select([shown], [], [], max(0, deadline_s - time.monotonic()))[0]:
            output += os.read(shown, 1024)
        assert output.startswith(PROMPT), output
        change(program)
    finally:
        os.close(shown)
        try:
            stderr = waiting.communicate(timeout=RUN_TIMEOUT_S)[1]
        finally:
            waiting.kill()
    assert report("I/O error 1117.").fullmatch(stderr), stderr
    assert waiting.returncode == 1


def read_all(fd, delay_s, into: bytearray):
    time.sleep(delay_s)
    while chunk := os.read(fd, 4096):
        into += chunk


def test_non_blocking_pipe_that_fills_up_loses_nothing():
    # Near the largest argument Linux takes, and many times the pipe.
    argument = bytes(c for c in range(32, 127) if c != ord('"')) * 1300
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    received = bytearray()
    reader = threading.Thread(target=read_all, args=(read_end, 0.5, received))
    reader.start()
    try:
        result = run([argument], stdout=write_end)
    finally:
        os.close(write_end)
        reader.join(RUN_TIMEOUT_S)
        os.close(read_end)
    assert bytes(received) == unrecognised(argument)
    assert (result.returncode, result.stderr) == (0, b"")


def test_pipe_gets_short_countdown_only_at_the_end():
    process = subprocess.Popen([*COMMAND, "2"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    try:
        readable, _, _ = select.select([process.stdout], [], [], 1.5)
        assert readable == [] and process.poll() is None
        output = process.stdout.read()
        assert process.wait(RUN_TIMEOUT_S) == 0
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
    assert output == countdown(2)


# An argument that makes the first line exactly one handover long.
FILLING_ARGUMENT = b"y" * (HANDOVER_BYTES - len(UNRECOGNISED) - len(LINE_END))


# A packet socket keeps the boundaries of every write, which shows how the
# bytes are handed over.
@pytest.mark.parametrize(
    "args, expected",
    [
        (["x" * 300], unrecognised(b"x" * 300)),
        ([FILLING_ARGUMENT.decode()], unrecognised(FILLING_ARGUMENT)),
        ([], USAGE),
        (["-5"], countdown(-5)),
    ],
    ids=["long argument", "first line of 128", "usage", "n=-5"],
)
def test_pipe_receives_pieces_of_128_bytes(args, expected):
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with ours:
        with theirs:
            result = run(args, stdout=theirs.fileno())
        pieces = []
        while piece := ours.recv(1 << 20):
            pieces.append(piece)
    assert [len(piece) for piece in pieces] == handovers(expected)
    assert b"".join(pieces) == expected
    assert (result.returncode, result.stderr) == (0, b"")


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_bytes_held_for_a_file_are_lost_when_killed(tmp_path, stop):
    path = tmp_path / "out"
    with open(path, "wb") as out:
        process = subprocess.Popen([*COMMAND, "5"], stdin=subprocess.DEVNULL, stdout=out, preexec_fn=default_interrupt)
    try:
        # Once it sleeps between ticks, the prompt and the counter are in
        # its buffer; a signal before that would find nothing to lose.
        deadline_s = time.monotonic() + SOON_S
        while process_state(process.pid) != "S":
            assert time.monotonic() < deadline_s, "the wait never began"
            time.sleep(0.01)
        time.sleep(0.3)
        process.send_signal(stop)
        assert process.wait(RUN_TIMEOUT_S) == -stop
    finally:
        process.kill()
        process.wait()
    assert path.read_bytes() == b""
