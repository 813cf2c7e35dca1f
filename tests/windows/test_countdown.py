"""The countdown's bytes, written into a file, and how long it takes. With
no console behind standard input no key can end it."""

import pytest

from winehost import PROMPT, run, wine

CASES = [
    # n, the file's bytes, ticks of 100 ms
    ("0", PROMPT + b"0" + b"\b \b" + b"\r\n", 0),
    ("-5", PROMPT + b"-5" + b"\b \b\b \b" + b"\r\n", 0),
    ("2", PROMPT + b"2" + b"\b2" + b"\b1" + b"\b \b" + b"\r\n", 20),
]


@pytest.mark.parametrize("n, expected, ticks", CASES, ids=[n for n, _, _ in CASES])
def test_file_holds_the_countdown(n, expected, ticks):
    result = run(wine(n))
    assert (result.status, result.stdout, result.stderr) == (0, expected, b"")
    # Sleeps never end early; the upper bound, generous for a loaded
    # machine, rules out a wait that blocks on input it will never get.
    assert ticks * 0.1 <= result.seconds < ticks * 0.1 + 3.0
