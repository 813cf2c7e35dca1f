"""The key sequences of real terminals, as their terminfo entries (Debian's
ncurses-term, whose entries nobody here wrote) give them, through the POSIX
key decoder: every key capability that begins with ESC is one key, and so is
that key with Alt, sent as an ESC in front of it. The key types a character
only where it types one on a Windows console; with Alt it types none.

Left out: vt52 and interix, whose keys are ESC and a single letter, which any
ANSI terminal sends for Alt and that letter; for the same reason the few keys
elsewhere that are ESC and one character (the Linux console's back tab as ESC
Tab, Apple Terminal's Alt+Left as ESC b), which are decoded as Alt and that
character. A key that is already Alt as an ESC in front of a sequence
(iTerm2's Alt+Up, ESC ESC [ A) gets no second ESC, and the opening of a
mouse report (kmous) none at all."""

import os
import subprocess
import sys

import pytest

# Only decode() needs it: the property test takes the key tables from here.
DECODE_KEYS = os.environ.get("DECODE_KEYS")

TERMINALS = [
    "xterm",
    "xterm-256color",
    "xterm-new",
    "xterm-direct",
    "xterm-vt220",
    "xterm-xf86-v44",
    "rxvt-unicode",
    "rxvt-unicode-256color",
    "rxvt",
    "rxvt-256color",
    "mrxvt",
    "Eterm",
    "aterm",
    "linux",
    "linux-16color",
    "screen",
    "screen-256color",
    "screen.xterm-256color",
    "tmux",
    "tmux-256color",
    "kitty",
    "alacritty",
    "konsole",
    "konsole-256color",
    "vte",
    "vte-256color",
    "gnome",
    "gnome-256color",
    "xfce",
    "terminator",
    "terminology",
    "putty",
    "putty-256color",
    "mintty",
    "st",
    "st-256color",
    # foot ships its own entry; ncurses-term holds its keys.
    "foot+base",
    "ms-terminal",
    "vscode",
    "iterm2",
    "nsterm",
    "Apple_Terminal",
    "mlterm",
    "teraterm",
    "mosh",
    "kon",
    "cygwin",
    "hurd",
    "cons25",
    "pcansi",
    "ansi",
    "sun",
    "vt100",
    "vt220",
    "vt320",
]

ESC = b"\x1b"
ALT = 0x2
TAB, CR = 0x09, 0x0D

# Keys that are also what no key sends, and so are no key behind an ESC:
# the FreeBSD console's Page Up and F3 are the focus reports, and the Sun
# console's Again, Props and Undo have no Windows key to name them by.
NOT_KEYS_BEHIND_ESC = {b"\x1b[I", b"\x1b[O", b"\x1b[193z", b"\x1b[194z", b"\x1b[195z"}

# Keys that type a character on a Windows console: back tab (Shift+Tab)
# types a tab, and the keypad's keys, as a terminal in keypad-transmit mode
# sends them, type theirs. Every other key types none.
TYPING = {
    b"\x1b[Z": TAB,
    b"\x1bOM": CR,
    b"\x1bOj": ord("*"),
    b"\x1bOk": ord("+"),
    b"\x1bOm": ord("-"),
    b"\x1bOo": ord("/"),
    b"\x1bOn": ord("."),
}
TYPING.update({b"\x1bO" + bytes([ord("p") + digit]): ord("0") + digit for digit in range(10)})


# setupterm takes effect once per process, so each terminal gets its own.
_READ_CAPABILITIES = """
import curses, sys
curses.setupterm(sys.argv[1], 1)
for name in sys.argv[2:]:
    value = curses.tigetstr(name)
    print(name, value.hex() if value else "")
"""


def key_sequences(terminal):
    """The terminal's key capabilities that begin with ESC: name -> bytes."""
    listing = subprocess.run(["infocmp", "-1x", terminal], capture_output=True, text=True, timeout=30, check=True)
    names = [
        line.strip().split("=", 1)[0] for line in listing.stdout.splitlines() if line.startswith("\tk") and "=" in line
    ]
    values = subprocess.run(
        [sys.executable, "-c", _READ_CAPABILITIES, terminal, *names],
        capture_output=True,
        text=True,
        timeout=30,
        check=True,
        stdin=subprocess.DEVNULL,
    )
    sequences = {}
    for line in values.stdout.splitlines():
        name, _, value = line.partition(" ")
        sequence = bytes.fromhex(value)
        if sequence.startswith(ESC) and len(sequence) > 2:
            sequences[name] = sequence
    return sequences


def decode(streams):
    """Each stream's keys, decoded at once and as it arrives: two lists of
    (byte count, character, virtual key, state)."""
    result = subprocess.run(
        [DECODE_KEYS],
        input="".join(s.hex() + "\n" for s in streams),
        capture_output=True,
        text=True,
        timeout=30,
        check=True,
    )
    lines = result.stdout.splitlines()
    assert len(lines) == len(streams)
    return [
        [[tuple(int(field, 16) for field in key.split(":")) for key in part.split()] for part in line.split("|")]
        for line in lines
    ]


def one_key(decoded, sequence):
    """The one key that takes all of the sequence, the same however it
    arrives; None for anything else."""
    at_once, arriving = decoded
    if len(at_once) != 1 or at_once != arriving or at_once[0][0] != len(sequence):
        return None
    return at_once[0]


@pytest.mark.parametrize("terminal", TERMINALS)
def test_every_key_sequence_is_one_key_alone_and_with_alt(terminal):
    sequences = sorted(key_sequences(terminal).items())
    # The cursor keys at the least.
    assert len(sequences) >= 4, sequences
    cases = list(sequences)
    cases += [
        ("Alt+" + name, ESC + sequence)
        for name, sequence in sequences
        if sequence[1] != ESC[0] and name != "kmous" and sequence not in NOT_KEYS_BEHIND_ESC
    ]
    decoded = dict(zip(cases, decode([sequence for _, sequence in cases])))
    wrong = []
    for name, sequence in sequences:
        key = one_key(decoded[name, sequence], sequence)
        if key is None or key[1] != TYPING.get(sequence, 0):
            wrong.append(f"{name}={sequence!r}: {decoded[name, sequence]}")
        alt_case = ("Alt+" + name, ESC + sequence)
        if key is None or alt_case not in decoded:
            continue
        _, _, virtual_key, state = key
        # The same key, with Alt, and no character.
        if one_key(decoded[alt_case], ESC + sequence) != (len(sequence) + 1, 0, virtual_key, state | ALT):
            wrong.append(f"{alt_case[0]}={alt_case[1]!r}: {decoded[alt_case]}")
    assert wrong == [], f"{len(wrong)} of {len(cases)} wrong"
