import pytest

from program import EMULATOR, LULLWAIT
from terminal import Terminal


@pytest.fixture
def terminal():
    term = Terminal(LULLWAIT, EMULATOR)
    yield term
    term.close()
