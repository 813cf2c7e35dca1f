"""The key sequences of real terminals, as the terminfo database that Debian
installs (ncurses-base and ncurses-term, whose entries nobody here wrote)
gives them, through the POSIX key decoder: every key capability that begins
with ESC is one key, and so is that key with Alt, sent as an ESC in front of
it. The key types a character only where it types one on a Windows console;
with Alt it types none, and a key that the decoder has no name for is still
Alt with that key: no virtual key, and Alt with the modifiers that its
parameter gives.

Which entries: every entry of the database, the building blocks among them
(xterm+pcc2, xterm+pcf0, putty+fnkeys+sco, vt220+keypad, ...), that has key
sequences of three bytes or more beginning with ESC and whose every such key
is ANSI: CSI (ESC [) or SS3 (ESC O), or ESC in front of one, which is Alt.
That takes in every terminal emulator, multiplexer and console the database
knows (xterm in each of its key modes, rxvt, konsole, VTE, PuTTY, kitty, st,
foot, screen, tmux, the Linux and BSD consoles, ...), and with them the DEC
and other ANSI hardware terminals, whose keys the emulators send: an entry
does not say whether a program or a device reads it, and a TERM that names
one reaches the program either way. Left out are the entries with a key that
begins with ESC and goes on otherwise, those of terminals whose keys are ESC
and a letter (vt52 and xterm in its VT52 mode, ESC ? p; HP's and the IBM
3151's, ESC p CR; AT&T's 6xx and QNX's, ESC N a; interix, ESC F 1): read by
an ANSI terminal's rules these are Alt and keys. Left out too are the entries with no
key sequence at all, and those that curses sets up no terminal for (printers,
generic types). Entries with the same keys are folded into one, named after
the shortest name that is an entry's own first name.

The entries are read from the compiled files, where curses reads them, in
the order of the directories that curses searches; a test holds that curses
reads the same strings, for the names that infocmp lists. A key that does
not begin with ESC (DEL for Backspace, 8-bit CSI) is no sequence and is not
checked here.

Read by rule rather than from a table: a key of ESC and one character (the
Linux console's back tab, ESC Tab; Terminal.app's Alt+Left, ESC b; xterm's
HP keys, ESC p) is what Alt and that character sends, and is read as that;
a key that is already ESC in front of a sequence (iTerm2's Alt+Up, ESC ESC [
A) is that key with Alt and gets no second ESC; kmous, the opening of a
mouse report, is no key. Every other sequence that is also something else,
or that is not one key at all, is in SHARED with what it is read as and why;
a row that no terminal sends any more fails."""

import concurrent.futures
import ctypes
import ctypes.util
import functools
import os
import re
import struct
import subprocess
import sys
from typing import NamedTuple

import pytest

# Only decode() needs it: the property test takes the key tables from here.
DECODE_KEYS = os.environ.get("DECODE_KEYS")

ESC = b"\x1b"
SHIFT, ALT, CTRL = 0x10, 0x2, 0x8
TAB, CR = 0x09, 0x0D

# Keys that type a character on a Windows console: back tab (Shift+Tab)
# types a tab, and the keypad's keys, as a terminal in keypad-transmit mode
# sends them, type theirs. terminfo names ESC O p to ESC O y and ESC O n by
# their places (ka1, the upper left, is ESC O w), keys that are digits and
# the point with NumLock on and Home, End, Delete and the like with it off:
# the bytes do not say which, and they are read as the digits and the point
# that a keypad is used for. Every other key types none.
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

# How a sequence in SHARED is read.
# The key it is (as any other), though it is also a report.
KEY = "key"
# Alone, a report or a sequence that names no key, typing nothing; with an
# ESC in front the Escape key, and then the sequence as alone: a terminal
# sends Alt in front of keys only, and none sends one in these shapes.
ESCAPE_BEHIND_ESC = "escape behind esc"
# No final byte, so no key by itself: alone, cut short by the pause after
# it, it types nothing, a byte typed at once after it is taken as its end,
# and behind an ESC it is Escape and then itself.
CUT_SHORT = "cut short"
# Several keys, given by their pieces: each piece is read as it is alone.
SEVERAL = "several"


class Shared(NamedTuple):
    """Key sequences that are also something else, or not one key: how the
    decoder reads them, and why. For SEVERAL each sequence is given as its
    pieces."""

    reading: str
    why: str
    sequences: tuple


SHARED = [
    Shared(
        ESCAPE_BEHIND_ESC,
        "the focus reports (xterm+focus's kxIN, kxOUT), also the FreeBSD and SCO consoles' Page Up and F3",
        (b"\x1b[I", b"\x1b[O"),
    ),
    Shared(
        KEY,
        "the opening of an X10 mouse report, also the FreeBSD console's F1 and st's Ctrl+Delete: the key when"
        " nothing follows it at once",
        (b"\x1b[M",),
    ),
    Shared(
        KEY,
        "xterm's F3 with a modifier is also the cursor position report in row 1: read as the key",
        tuple(b"\x1b[1;%dR" % modifier for modifier in range(2, 7)),
    ),
    Shared(
        ESCAPE_BEHIND_ESC,
        "keys in the shapes of replies, not of keys: a private marker (the Wyse 75's and 370's and the Tandy"
        " DT-100's F1 and F2, shaped as DEC's print sequences, ESC [ ? n i; the Amiga's Help), a colon (the Data"
        " General 460's F9), no parameters and no name (Ann Arbor's and others' Clear and erase keys, ESC [ J and"
        " ESC [ K; the Zenith 29's F0), or the Linux console's F-key form past F5 (Mgr's F0)",
        (
            b"\x1b[?3i",
            b"\x1b[?4i",
            b"\x1b[?5i",
            b"\x1b[?~",
            b"\x1b[00:z",
            b"\x1b[J",
            b"\x1b[K",
            b"\x1b[~",
            b"\x1b[[J",
        ),
    ),
    Shared(
        CUT_SHORT,
        "keys whose entries give no final byte: the Mach console's Delete, NCSA Telnet's F2, the AT&T 5418's Clear",
        (b"\x1b[9", b"\x1b[18", b"\x1b[%%"),
    ),
    Shared(
        SEVERAL,
        "a sequence and more behind it: the focus-out report and a letter (terminology 1.0.0's Home and End, the"
        " Vision II's F6 to F9), a CSI u key and Ctrl+W (the Bull Questar DKU7102's F1 to F8), Alt+[ and"
        " Backspace (PC/IX's Insert)",
        (
            (b"\x1b[O", b"H"),
            (b"\x1b[O", b"F"),
            *((b"\x1b[O", letter) for letter in (b"P", b"Q", b"R", b"S")),
            *((b"\x1b[%du" % number, b"\x17") for number in range(1, 9)),
            (b"\x1b[", b"\x08"),
        ),
    ),
]

_READINGS = {
    b"".join(sequence) if row.reading == SEVERAL else sequence: row for row in SHARED for sequence in row.sequences
}
_PIECES = {b"".join(pieces): pieces for row in SHARED if row.reading == SEVERAL for pieces in row.sequences}

# What no key sends behind an ESC: there the ESC is the Escape key.
NOT_KEYS_BEHIND_ESC = {sequence for sequence, row in _READINGS.items() if row.reading in (ESCAPE_BEHIND_ESC, CUT_SHORT)}

# --- The database, read as curses reads it. ---


def _curses_library():
    return ctypes.CDLL(ctypes.util.find_library("tinfo") or ctypes.util.find_library("ncursesw"))


def _standard_names(table_name):
    """The names of the standard capabilities of a kind (boolnames,
    strnames), in the order that a compiled entry stores them: curses' own
    table."""
    table = ctypes.c_char_p.in_dll(_curses_library(), table_name)
    names = ctypes.cast(ctypes.addressof(table), ctypes.POINTER(ctypes.c_char_p))
    result = []
    while names[len(result)] is not None:
        result.append(names[len(result)].decode())
    return result


def _strings(data, offsets, count, table, size):
    """count strings whose offsets into the table start at offsets; None for
    one that is absent or cancelled (a negative offset)."""
    values = []
    for index in range(count):
        (offset,) = struct.unpack_from("<h", data, offsets + 2 * index)
        values.append(None if offset < 0 or offset >= size else data[table + offset : data.index(0, table + offset)])
    return values


def _read_entry(path):
    """A compiled entry (term(5)): its names line, the standard booleans it
    sets, and its string capabilities, standard and extended, name -> bytes."""
    with open(path, "rb") as file:
        data = file.read()
    magic, names_size, booleans, numbers, strings, table_size = struct.unpack_from("<6h", data)
    number_size = {0o432: 2, 0o1036: 4}[magic]
    names = data[12 : 12 + names_size].rstrip(b"\0").decode("latin-1")
    position = 12 + names_size
    flags = {name for name, value in zip(_STANDARD_BOOLEANS, data[position : position + booleans]) if value == 1}
    position += booleans
    position += position % 2 + numbers * number_size
    table = position + 2 * strings
    values = _strings(data, position, strings, table, table_size)
    capabilities = {name: value for name, value in zip(_STANDARD_STRINGS, values) if value is not None}
    position = table + table_size
    position += position % 2
    if position + 10 <= len(data):
        booleans, numbers, strings, _, table_size = struct.unpack_from("<5h", data, position)
        position += 10 + booleans
        position += position % 2 + numbers * number_size
        table = position + 2 * (strings + booleans + numbers + strings)
        values = _strings(data, position, strings, table, table_size)
        # The names follow the values in the table, in the order booleans,
        # numbers, strings; their offsets count from the first name.
        names_at = table + sum(len(value) + 1 for value in values if value is not None)
        extended = _strings(data, position + 2 * strings, booleans + numbers + strings, names_at, table_size)
        for name, value in zip(extended[booleans + numbers :], values):
            if value is not None:
                capabilities[name.decode()] = value
    return names, flags, capabilities


@functools.cache
def _database():
    """Every terminal name -> its compiled file, where curses finds it first."""
    listing = subprocess.run(["infocmp", "-D"], capture_output=True, text=True, timeout=30, check=True)
    files = {}
    for location in listing.stdout.splitlines():
        if not os.path.isdir(location):
            continue
        for letter in sorted(os.listdir(location)):
            folder = os.path.join(location, letter)
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    files.setdefault(name, os.path.realpath(os.path.join(folder, name)))
    return files


@functools.cache
def _entry(path):
    return _read_entry(path)


def capabilities(terminal):
    """The terminal's string capabilities: name -> bytes."""
    return _entry(_database()[terminal])[2]


def _keys(terminal):
    """The terminal's key capabilities that begin with ESC, but kmous, the
    opening of a mouse report: name -> bytes."""
    return {
        name: value
        for name, value in capabilities(terminal).items()
        if name.startswith("k") and name != "kmous" and value.startswith(ESC) and len(value) > 1
    }


def key_sequences(terminal):
    """The terminal's keys that begin with ESC and are each one sequence of
    three bytes or more: name -> bytes."""
    return {
        name: value
        for name, value in _keys(terminal).items()
        if len(value) > 2 and _READINGS.get(value, Shared(KEY, "", ())).reading not in (CUT_SHORT, SEVERAL)
    }


_ANSI = re.compile(rb"\x1b\x1b?[\[O]")


def _covered(terminal, keys):
    # curses sets up no printer (hc) and no generic type (gn).
    if {"hc", "gn"} & _entry(_database()[terminal])[1]:
        return False
    sequences = [value for value in keys.values() if len(value) > 2]
    return bool(sequences) and all(_ANSI.match(value) for value in sequences)


# The property test names each of its words after the first terminal that
# sends it, and keeps the cases it found by those names: these come first,
# in the order they always had.
_NAMED_FIRST = ("xterm", "xterm-vt220", "rxvt-unicode", "mrxvt", "gnome", "cons25", "sun")


def _terminals():
    """The covered entries, one for each set of keys: its name -> the names
    of the others folded into it."""
    folds = {}
    for terminal in _database():
        keys = _keys(terminal)
        if _covered(terminal, keys):
            folds.setdefault(frozenset(keys.items()), []).append(terminal)
    named = {}
    for names in folds.values():
        first = [name for name in _NAMED_FIRST if name in names]
        primary = [name for name in names if _entry(_database()[name])[0].split("|")[0] == name]
        name = first[0] if first else min(primary or names, key=lambda name: (len(name), name))
        named[name] = sorted(other for other in names if other != name)
    order = {name: index for index, name in enumerate(_NAMED_FIRST)}
    return dict(sorted(named.items(), key=lambda item: (order.get(item[0], len(order)), item[0])))


_STANDARD_BOOLEANS = _standard_names("boolnames")
_STANDARD_STRINGS = _standard_names("strnames")
FOLDED = _terminals()
TERMINALS = list(FOLDED)


# --- The decoder. ---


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


_PARAMETERS = re.compile(rb"\x1b\x1b?([\[O])>?([0-9;]*)")


def modifiers(sequence):
    """The flags that a sequence's modifier parameter gives: 1 plus 1 for
    Shift, 2 for Alt and 4 for Ctrl. It is the second number; an SS3
    sequence has no number of its own, so there a lone number is it."""
    introducer, parameters = _PARAMETERS.match(sequence).groups()
    numbers = parameters.split(b";")
    modifier = numbers[0] if introducer == b"O" and len(numbers) == 1 else b"".join(numbers[1:2])
    bits = max(int(modifier or b"0") - 1, 0)
    return (SHIFT if bits & 1 else 0) | (ALT if bits & 2 else 0) | (CTRL if bits & 4 else 0)


def with_alt(key, sequence):
    """The key of the sequence, read alone, with an ESC in front: the same
    key with Alt and no character; Alt and the sequence's modifiers for one
    that the decoder has no name for."""
    count, _, virtual_key, state = key
    return (count + 1, 0, virtual_key, state | ALT if virtual_key else ALT | modifiers(sequence))


# A byte that ends a sequence, to type right behind one that has no end.
FINAL = b"x"


def _streams(sequence):
    """Everything _problems may look up for the sequence."""
    pieces = _PIECES.get(sequence, ())
    return [sequence, ESC + sequence, sequence[1:], ESC, sequence + FINAL, *pieces]


def _problems(name, sequence, decoded):
    """How the decoder misreads the key: a line for each fault."""

    def wrong(stream, what):
        return f"{name}={stream!r} {what}: {decoded[stream]}"

    if len(sequence) == 2:
        # ESC and a character: Alt and it.
        character = one_key(decoded[sequence[1:]], sequence[1:])
        key = one_key(decoded[sequence], sequence)
        if character is None or key != (2, character[1], character[2], character[3] | ALT):
            return [wrong(sequence, f"is not Alt and {sequence[1:]!r} {decoded[sequence[1:]]}")]
        return []
    reading = _READINGS.get(sequence, Shared(KEY, "", ())).reading
    if reading == SEVERAL:
        pieces = [decoded[piece] for piece in _PIECES[sequence]]
        if decoded[sequence] != [sum((piece[part] for piece in pieces), []) for part in (0, 1)]:
            return [wrong(sequence, f"is not {_PIECES[sequence]} {pieces}")]
        return []
    faults = []
    key = one_key(decoded[sequence], sequence)
    typing = TYPING.get(sequence, 0)
    if key is None or key[1] != typing:
        faults.append(
            wrong(sequence, f"is not one key typing {chr(typing)!r}" if typing else "is not one key typing nothing")
        )
    if reading == CUT_SHORT:
        followed = one_key(decoded[sequence + FINAL], sequence + FINAL)
        if followed is None or followed[1] != 0:
            faults.append(wrong(sequence + FINAL, f"does not end at {FINAL!r}"))
    if sequence[1] == ESC[0]:
        # Already Alt with a key.
        plain = one_key(decoded[sequence[1:]], sequence[1:])
        if plain is None or key != with_alt(plain, sequence[1:]):
            faults.append(wrong(sequence, f"is not Alt with {sequence[1:]!r} {decoded[sequence[1:]]}"))
        return faults
    alt = ESC + sequence
    if reading in (ESCAPE_BEHIND_ESC, CUT_SHORT):
        escape_then = [decoded[ESC][part] + decoded[sequence][part] for part in (0, 1)]
        if decoded[alt] != escape_then:
            faults.append(wrong(alt, "is not Escape, then the sequence alone"))
    elif key is not None and one_key(decoded[alt], alt) != with_alt(key, sequence):
        faults.append(wrong(alt, f"is not Alt with {sequence!r}, {with_alt(key, sequence)}"))
    return faults


@pytest.fixture(scope="module")
def decoded():
    streams = sorted({stream for terminal in TERMINALS for key in _keys(terminal).values() for stream in _streams(key)})
    return dict(zip(streams, decode(streams)))


@pytest.mark.parametrize("terminal", TERMINALS)
def test_every_key_sequence_is_one_key_alone_and_with_alt(terminal, decoded):
    keys = sorted(_keys(terminal).items())
    wrong = [fault for name, sequence in keys for fault in _problems(name, sequence, decoded)]
    also = f" (also {', '.join(FOLDED[terminal])})" if FOLDED[terminal] else ""
    assert wrong == [], "\n".join([f"{len(wrong)} faults in {len(keys)} keys of {terminal}{also}:", *wrong])


@pytest.mark.parametrize("row", SHARED, ids=[f"{row.reading} {index}" for index, row in enumerate(SHARED)])
def test_each_shared_sequence_is_a_covered_terminals_key(row):
    sent = {sequence for terminal in TERMINALS for sequence in _keys(terminal).values()}
    listed = [b"".join(sequence) if row.reading == SEVERAL else sequence for sequence in row.sequences]
    assert [sequence for sequence in listed if sequence not in sent] == []


def _listed_keys(terminal):
    """The names of the terminal's string capabilities for keys, as infocmp
    lists them."""
    listing = subprocess.run(["infocmp", "-1x", terminal], capture_output=True, text=True, timeout=30, check=True)
    return [
        line.strip().split("=")[0] for line in listing.stdout.splitlines() if line.startswith("\tk") and "=" in line
    ]


# Reads the capabilities that each line names for the terminal it begins
# with, through curses itself: setupterm may be called again for another
# terminal there (Python's curses sets up the first terminal only).
_READ_WITH_CURSES = r"""
import ctypes, ctypes.util, sys
library = ctypes.CDLL(ctypes.util.find_library("tinfo") or ctypes.util.find_library("ncursesw"))
library.setupterm.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
library.tigetstr.argtypes = [ctypes.c_char_p]
library.tigetstr.restype = ctypes.c_void_p
for line in sys.stdin:
    terminal, *names = line.split()
    error = ctypes.c_int()
    if library.setupterm(terminal.encode(), 2, ctypes.byref(error)) != 0:
        print(terminal, "!")
        continue
    for name in names:
        value = library.tigetstr(name.encode())
        if value not in (None, ctypes.c_void_p(-1).value):
            print(terminal, name, ctypes.string_at(value).hex())
"""


def test_the_entries_read_as_curses_reads_them():
    # One name for each entry.
    terminals = {}
    for terminal, path in sorted(_database().items()):
        terminals.setdefault(path, terminal)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        listed = dict(zip(terminals.values(), pool.map(_listed_keys, terminals.values())))
    result = subprocess.run(
        [sys.executable, "-c", _READ_WITH_CURSES],
        input="".join(" ".join([terminal, *names]) + "\n" for terminal, names in listed.items()),
        capture_output=True,
        text=True,
        timeout=60,
        check=True,
    )
    by_curses = {terminal: {} for terminal in terminals.values()}
    refused = set()
    for line in result.stdout.splitlines():
        terminal, name, *value = line.split(" ")
        if name == "!":
            refused.add(terminal)
        else:
            by_curses[terminal][name] = bytes.fromhex(value[0])
    wrong = []
    for terminal, read in by_curses.items():
        ours = {name: value for name, value in capabilities(terminal).items() if name.startswith("k")}
        # What curses sets up no terminal for is no terminal of the test.
        if terminal in refused:
            read, ours = set(), {name for name in TERMINALS if terminal in (name, *FOLDED[name])}
        if read != ours:
            wrong.append(f"{terminal}: {set(read.items()) ^ set(ours.items())}")
    assert wrong == []
