"""The countdown's bytes, written into a file, and how long it takes. With
no console behind standard input no key can end it."""

import pytest

from deadline import SOON_S
from expected import countdown
from winehost import run, wine

# n, ticks of 100 ms
CASES = [(0, 0), (-5, 0), (2, 20)]


@pytest.mark.parametrize("n, ticks", CASES, ids=[str(n) for n, _ in CASES])
def test_file_holds_the_countdown(n, ticks):
    result = run(wine(str(n)))
    assert (result.status, result.stdout, result.stderr) == (0, countdown(n), b"")
    # Sleeps never end early; the upper bound rules out a wait that blocks
    # on input it will never get.
    assert ticks * 0.1 <= result.seconds < ticks * 0.1 + SOON_S
