"""How Lullwait.exe cuts the exact command line it is started with, and
which first arguments it takes for integers. A wait of 0 or fewer seconds
returns at once, so most accepted numbers are given negative; positive ones
are seen still waiting."""

import shutil

import pytest

from deadline import SOON_S
from expected import USAGE, countdown, unrecognised
from winehost import LULLWAIT_EXE, TIMED_OUT, launch, run, windows_path

CASES = [
    # command line after the program's name, what it writes
    (b"", USAGE),
    (b" ", USAGE),
    (b' ""', USAGE),
    (b' "', USAGE),
    (b' "" "" "', USAGE),
    (b' "" -5', countdown(-5)),
    (b' ""-5', countdown(-5)),
    (b' " -5"', countdown(-5)),
    (b' "-5 "', unrecognised(b"-5 ")),
    (b' " "', unrecognised(b" ")),
    (b"\t-5", countdown(-5)),
    (b"\x01-5", countdown(-5)),
    (b' "\t-5"', unrecognised(b"\t-5")),
    (b" -5 7", countdown(-5)),
    (b" -5 abc", countdown(-5)),
    (b" abc -5", unrecognised(b"abc")),
    (b' a"b c"d', unrecognised(b"ab cd")),
    (b' -1"2"3', countdown(-123)),
    (b' -1""23', countdown(-123)),
    (b' "-5', countdown(-5)),
    (b' \\"-5\\"', unrecognised(b"\\-5\\")),
    (b" -5\x7f", unrecognised(b"-5\x7f")),
    (b" \xe9t\xe9\x80\xff", unrecognised(b"\xe9t\xe9\x80\xff")),
    (b" 5x", unrecognised(b"5x")),
    (b" !5", unrecognised(b"!5")),
    (b" 5.0", unrecognised(b"5.0")),
    (b" 1e3", unrecognised(b"1e3")),
    (b" -3", countdown(-3)),
    (b" 0", countdown(0)),
    (b" -0", countdown(0)),
    (b" -007", countdown(-7)),
    (b" 2147483648", unrecognised(b"2147483648")),
    (b" -2147483", countdown(-2147483)),
    (b" -2147483648", countdown(-2147483648)),
    (b" -2147483649", unrecognised(b"-2147483649")),
    (b" -$A", countdown(-10)),
    (b" -$a", countdown(-10)),
    (b" -x0A", countdown(-10)),
    (b" -0X0a", countdown(-10)),
    (b" -x10", countdown(-16)),
    (b" $FFFFFFFF", countdown(-1)),
    (b" $0FFFFFFFF", countdown(-1)),
    (b" $80000000", countdown(-2147483648)),
    (b" -$80000000", countdown(-2147483648)),
    (b" $100000000", unrecognised(b"$100000000")),
    (b" $", unrecognised(b"$")),
    (b" x", unrecognised(b"x")),
    (b" 0x", unrecognised(b"0x")),
    (b" ff", unrecognised(b"ff")),
    (b' "- 5"', unrecognised(b"- 5")),
    (b" --5", unrecognised(b"--5")),
    (b" $-5", unrecognised(b"$-5")),
    (b" 0$10", unrecognised(b"0$10")),
    (b" 00x5", unrecognised(b"00x5")),
]


@pytest.mark.parametrize("arguments, expected", CASES, ids=[repr(arguments) for arguments, _ in CASES])
def test_command_line_decides_what_is_written(arguments, expected):
    # Ended should it wait after all, as a number taken for a positive one would.
    result = run(launch(b"Lullwait" + arguments, "--timeout-ms", str(int(SOON_S * 1000))))
    assert (result.status, result.stdout, result.stderr) == (0, expected, b"")


# Each stays in its wait; one that fails would have written and ended at once.
# The timeout counts from the program's load, so a slow start of Wine's
# cannot pass for a wait.
POSITIVE = [b" +5", b' "" 5', b" 007", b" +$10", b" 2147483647"]


@pytest.mark.parametrize("arguments", POSITIVE, ids=[repr(arguments) for arguments in POSITIVE])
def test_positive_number_starts_a_wait(arguments):
    result = run(launch(b"Lullwait" + arguments, "--timeout-ms", "800"))
    # A file gets nothing before 128 bytes or the end; an ended run loses it.
    assert (result.status, result.stdout, result.stderr) == (TIMED_OUT, b"", b"")


def test_minus_wraps_a_hexadecimal_value_to_one_second():
    result = run(launch(b"Lullwait -$FFFFFFFF"))
    assert (result.status, result.stdout) == (0, countdown(1))


def test_quoted_program_path_with_blanks_is_one_argument(tmp_path):
    folder = tmp_path / "a folder with blanks"
    folder.mkdir()
    program = folder / "Lullwait.exe"
    shutil.copy(LULLWAIT_EXE, program)
    command_line = b'"' + windows_path(program).encode() + b'" -9'
    # Found from the command line alone, as a shell would start it.
    result = run(launch(command_line, application=None))
    assert (result.status, result.stdout, result.stderr) == (0, countdown(-9), b"")
