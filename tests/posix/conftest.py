import pytest

from program import EMULATOR, LULLWAIT
from terminal import Terminal


@pytest.fixture
def terminal():
    term = Terminal(LULLWAIT, EMULATOR)
    yield term
    term.close()


@pytest.fixture
def found(terminal):
    """The terminal's modes as the program finds them: not the defaults, so
    that a program putting back some fixed modes of its own shows."""
    return terminal.set_modes_to_find()
