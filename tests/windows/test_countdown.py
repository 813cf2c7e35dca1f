"""The countdown's bytes, written into a file, and how long it takes. With
no console behind standard input no key can end it."""

import pytest

from deadline import SOON_S
from expected import TICK_S, TICKS_PER_SECOND, countdown
from winehost import run, wine

# n, ticks
CASES = [(0, 0), (-5, 0), (2, 2 * TICKS_PER_SECOND)]


@pytest.mark.parametrize("n, ticks", CASES, ids=[str(n) for n, _ in CASES])
def test_file_holds_the_countdown(n, ticks):
    result = run(wine(str(n)))
    assert (result.status, result.stdout, result.stderr) == (0, countdown(n), b"")
    # Sleeps never end early; the upper bound rules out a wait that blocks
    # on input it will never get.
    assert ticks * TICK_S <= result.seconds < ticks * TICK_S + SOON_S
