import pytest

from terminal import Terminal


@pytest.fixture
def terminal():
    term = Terminal()
    yield term
    term.close()
