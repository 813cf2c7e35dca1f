"""What Lullwait writes, the same from both builds and their packages: its
texts, and the whole byte streams of its runs."""

PROMPT = b"Press any key to continue . . . "
# As a screen shows it, without the trailing blank.
SHOWN_PROMPT = PROMPT.decode().rstrip()

USAGE = (b"Usage:\r\n"
         b"    Lullwait n\r\n"
         b"where n is the number of seconds to wait before continuing.\r\n"
         b"Lullwait is made by the Lullwait developers.\r\n")

def unrecognised(argument: bytes) -> bytes:
    return b"Unrecognised argument " + argument + b"\r\n" + USAGE


def ended_by_a_key(n: int) -> list:
    """Every whole output of a wait of n seconds that a key ended with more
    than its last second still to go: however late a busy machine let the
    key be seen, it tells a wait that a key ended from one that ran out."""
    return [countdown(n, ended_at) for ended_at in range(n, 1, -1)]


def _rewritten(old: bytes, new: bytes) -> bytes:
    """Backspaces over a counter and writes the next in its place, blanking
    the digits it no longer needs."""
    return b"\b \b" * (len(old) - len(new)) + b"\b" * len(new) + new


def countdown(n: int, ended_at: int = 1) -> bytes:
    """The whole output of a wait of n seconds: the prompt, the counter,
    written again for each second down to ended_at (where a key ends it
    early), then erased, and the line ended. A wait of 0 or fewer seconds
    erases its counter at once."""
    counters = [str(k).encode() for k in [n, *range(n, ended_at - 1, -1)]]
    rewrites = b"".join(_rewritten(old, new) for old, new in zip(counters, counters[1:]))
    return PROMPT + counters[0] + rewrites + b"\b \b" * len(counters[-1]) + b"\r\n"
