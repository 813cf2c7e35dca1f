"""What Lullwait writes, the same from both builds and their packages: its
texts, the whole byte streams of its runs, and the tick they keep time by."""

# The countdown's tick: it looks for a key, then sleeps this long. A tick
# divides a second, whose start the counter is redrawn at.
TICK_S = 0.1
TICKS_PER_SECOND = round(1 / TICK_S)

# On a terminal, bytes that arrive within this long after the one before
# may be one key's (Alt and a key, a sequence split in transit); a byte
# that comes this long or more after is a key's of its own. The gaps the
# tests type are reckoned from it and from the tick.
KEY_GAP_S = 0.03

PROMPT = b"Press any key to continue . . . "
# As a screen shows it, without the trailing blank.
SHOWN_PROMPT = PROMPT.decode().rstrip()

USAGE = (
    b"Usage:\r\n"
    b"    Lullwait n\r\n"
    b"where n is the number of seconds to wait before continuing.\r\n"
    b"Lullwait is made by the Lullwait developers.\r\n"
)

UNRECOGNISED = b"Unrecognised argument "
LINE_END = b"\r\n"

# A file or a pipe gets the bytes in pieces of this many as they pile up,
# and the rest at the end.
HANDOVER_BYTES = 128


def unrecognised(argument: bytes) -> bytes:
    return UNRECOGNISED + argument + LINE_END + USAGE


def handovers(data: bytes) -> list:
    """The sizes of the pieces a file or a pipe gets data in."""
    whole, rest = divmod(len(data), HANDOVER_BYTES)
    return [HANDOVER_BYTES] * whole + ([rest] if rest else [])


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
