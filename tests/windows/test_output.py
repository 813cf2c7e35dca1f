"""Lullwait.exe's standard output end to end under Wine: what each kind of
destination receives, and the report and exit status when a write fails."""

import fcntl
import os
import select
import shutil
import subprocess
import time
from typing import NamedTuple

import pytest

from descriptors import PIPE_SIZE, waiting_bytes
from expected import countdown, unrecognised
from winehost import LULLWAIT_EXE, RUN_TIMEOUT_S, code_section, failure_report, launch, run, wine, windows_path

# "Unrecognised argument " and this make a first line of more than 128
# bytes, so the first handover to a file or a pipe comes inside an operation.
LONG_ARGUMENT = "a" * 200


def run_in_background(argv, stdout):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)


def run_into_file():
    result = run(wine(LONG_ARGUMENT))
    return result, result.stdout


def run_into_pipe():
    reader, writer = os.pipe()
    with os.fdopen(reader, "rb") as pipe:
        result = run(wine(LONG_ARGUMENT), stdout=writer)
        os.close(writer)
        return result, pipe.read()


def run_into_dev_null():
    with open(os.devnull, "wb") as null:
        return run(wine(LONG_ARGUMENT), stdout=null.fileno()), None


# How standard output is made, and what reached it where it can be read back.
DESTINATIONS = [
    pytest.param(run_into_file, unrecognised(LONG_ARGUMENT.encode()), id="file"),
    pytest.param(run_into_pipe, unrecognised(LONG_ARGUMENT.encode()), id="pipe"),
    pytest.param(run_into_dev_null, None, id="/dev/null"),
]


@pytest.mark.parametrize("run_into, received", DESTINATIONS)
def test_destination_takes_every_byte(run_into, received):
    result, got = run_into()
    assert (result.status, got, result.stderr) == (0, received, b"")


def test_pipe_gets_a_short_output_only_at_the_end():
    reader, writer = os.pipe()
    with os.fdopen(reader, "rb") as pipe:
        started_s = time.monotonic()
        program = run_in_background(wine("3"), stdout=writer)
        os.close(writer)
        # The prompt and the counters, under 128 bytes, stay in the buffer
        # for the three seconds of the wait: the first byte comes as it ends.
        assert select.select([pipe], [], [], RUN_TIMEOUT_S)[0], "nothing came"
        first_byte_s = time.monotonic()
        assert program.wait(timeout=RUN_TIMEOUT_S) == 0
        received = pipe.read()
    assert first_byte_s - started_s >= 3.0
    assert received == countdown(3)


def test_full_pipe_holds_the_program_until_read():
    reader, writer = os.pipe()
    # A small pipe that the program cannot write into without waiting,
    # given as a non-blocking descriptor.
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    os.set_blocking(writer, False)
    argument = "b" * 20000
    with os.fdopen(reader, "rb") as pipe:
        program = run_in_background(wine(argument), stdout=writer)
        os.close(writer)
        deadline_s = time.monotonic() + RUN_TIMEOUT_S
        while waiting_bytes(reader) < PIPE_SIZE and program.poll() is None and time.monotonic() < deadline_s:
            time.sleep(0.01)
        filled = waiting_bytes(reader)
        # Full, so the program is writing; a while later it still waits
        # for room rather than dropping its bytes or failing.
        time.sleep(0.5)
        still_running = program.poll() is None
        held = waiting_bytes(reader)
        received = pipe.read()
        status = program.wait(timeout=RUN_TIMEOUT_S)
    assert (filled, still_running, held) == (PIPE_SIZE, True, PIPE_SIZE)
    assert (status, received) == (0, unrecognised(argument.encode()))


class FailingOutput(NamedTuple):
    kind: str  # how standard output is made; run_with_failing_stdout knows each
    message: bytes  # the report's second line, without its full stop


FAILURES = [
    pytest.param(FailingOutput(kind, message), id=kind)
    for kind, message in (
        ("/dev/full", b"I/O error 112"),
        ("pipe without reader", b"I/O error 233"),
        ("NULL handle", b"I/O error 105"),
        ("file opened for reading", b"File access denied"),
        # Wine makes the handle of a read-only descriptor unfit for writing.
        ("read-only descriptor", b"I/O error 6"),
    )
]


def run_with_failing_stdout(kind, arguments, tmp_path):
    command_line = b"Lullwait " + arguments.encode()
    if kind == "NULL handle":
        return run(launch(command_line, "--null-stdout"))
    if kind == "file opened for reading":
        path = tmp_path / "read-only"
        path.write_bytes(b"")
        return run(launch(command_line, "--stdout-read-only", windows_path(path)))
    if kind == "/dev/full":
        with open("/dev/full", "wb") as device:
            return run(wine(arguments), stdout=device.fileno())
    if kind == "pipe without reader":
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return run(wine(arguments), stdout=writer)
        finally:
            os.close(writer)
    if kind == "read-only descriptor":
        path = tmp_path / "read-only"
        path.write_bytes(b"")
        with open(path, "rb") as file:
            return run(wine(arguments), stdout=file.fileno())
    raise AssertionError(kind)


@pytest.mark.parametrize("failing", FAILURES)
def test_failed_write_is_reported_with_status_1(failing, tmp_path):
    result = run_with_failing_stdout(failing.kind, LONG_ARGUMENT, tmp_path)
    assert result.status == 1
    report = failure_report(result.stderr)
    assert report is not None, result.stderr
    assert report[0] == failing.message
    start, end = code_section(LULLWAIT_EXE)
    assert start <= report[1] < end


def test_report_names_the_failing_write(tmp_path):
    # The same write failing on two kinds of output is reported at one place;
    # the usage text's first line is another write.
    on_null = failure_report(run_with_failing_stdout("NULL handle", "abc", tmp_path).stderr)
    on_full = failure_report(run_with_failing_stdout("/dev/full", "abc", tmp_path).stderr)
    usage_on_full = failure_report(run_with_failing_stdout("/dev/full", "", tmp_path).stderr)
    assert on_null[1] == on_full[1] != usage_on_full[1]


def test_short_output_lost_at_the_end_is_not_reported():
    # Under 128 bytes, the only handover is the last, whose failure is ignored.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = run(wine("0"), stdout=writer)
    finally:
        os.close(writer)
    assert (result.status, result.stderr) == (0, b"")


def test_report_is_in_the_oem_code_page(tmp_path):
    # The module's name reaches the report through the ANSI code page 1252,
    # where e-acute is E9, and leaves it in OEM code page 437, where it is 82.
    program = tmp_path / "Lullwait\u00e9.exe"
    shutil.copy(LULLWAIT_EXE, program)
    with open("/dev/full", "wb") as device:
        result = run(["wine", str(program), "abc"], stdout=device.fileno())
    report = failure_report(result.stderr, module=b"Lullwait\x82.exe")
    assert (result.status, report and report[0]) == (1, b"I/O error 112"), result.stderr
