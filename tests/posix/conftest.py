import pytest

from program import LULLWAIT
from terminal import Terminal


@pytest.fixture
def terminal():
    term = Terminal(LULLWAIT)
    yield term
    term.close()
