"""Random runs of the POSIX program on a real pseudo-terminal, against a
small model of what must happen: random keys typed before and during the
wait with random gaps, among them what terminals send of themselves
(reports, replies and strings, some longer than the terminal holds),
random tick phases, and random signals and job control steps. After every
run the exit status is the model's, the terminal's modes are exactly those
it found, and the next reader gets exactly the bytes behind the key that
ended the wait.

The run is bounded by LULLWAIT_PROPERTY_SECONDS (default 100). Its cases
come from one seed of the run's own, taken from the commit under test, so
that a run that failed fails again when it is run again and each commit
plays cases of its own; LULLWAIT_PROPERTY_RUN=<seed> plays another run,
LULLWAIT_PROPERTY_RUN=random a fresh one. A failing case is shrunk and
reported with its seed, LULLWAIT_PROPERTY_SEED runs that one case again,
and every case a run has ever found failing stays in FOUND, played each
time.

Timing is never asserted: the generator keeps out of the zones where load
could change the outcome (a gap near the KEY_GAP_S in which bytes may form
one key; any gap but none at all behind bytes that a terminal sends in one
piece, an introducer alone or the start of an X10 mouse report; a key
near the end of the wait, or typed while the program may still be reading
a long string), and a case that the machine was too slow to type in time
is run again rather than judged."""

import math
import os
import pathlib
import random
import re
import select
import signal
import subprocess
import time
from typing import NamedTuple, Optional

import pytest

from expected import KEY_GAP_S, PROMPT, TICK_S, TICKS_PER_SECOND
from keys import KEY_SEQUENCES
from program import EMULATOR, LULLWAIT
from recorded_keys import MOUSE_OPENING
from terminal import Terminal, console_modes, mode_differences
from terminfo.test_terminfo_keys import NOT_KEYS_BEHIND_ESC, TERMINALS, TYPING, key_sequences

# Under qemu a tick and the KEY_GAP_S of a key's bytes stretch with the
# emulator's load, so the gaps that keep a case clear of it would no
# longer be clear; the model is about the platform layer, which is the same
# source on every machine, and it runs natively and under ASan.
pytestmark = pytest.mark.skipif(bool(EMULATOR), reason="timing under an emulator is too coarse for the model")

BUDGET_S = float(os.environ.get("LULLWAIT_PROPERTY_SECONDS", "100"))
SEED = os.environ.get("LULLWAIT_PROPERTY_SEED")
RUN = os.environ.get("LULLWAIT_PROPERTY_RUN")
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

# Typed once the program has ended, so that a line is complete for the
# next reader, whose modes are cooked.
AFTER = b"typed after\n"

# The longest a step of the run may take on a slow machine; every wait for
# it returns as soon as it is done.
SLOW_S = 10

# Bytes arriving this close may be one key; this far apart never are: half
# the key gap and twice it.
MAY_JOIN_MS = 1000 * KEY_GAP_S / 2
APART_MS = 1000 * KEY_GAP_S * 2

# A word this long is typed only while the wait reads the terminal: left
# for the next reader, whose line is cooked, a few would overflow the 4095
# bytes a terminal holds for a line before AFTER could end it. What the
# terminal cannot hold reaches the program only as it reads, and a slow
# program notes it late, together with what came after it: a word that
# leaves the decoder waiting comes LONG_READ_MS after a long one, by when
# the program has read it, so that the gap behind it is the one it sees.
LONG_BYTES = 1024
LONG_READ_MS = 500
# What reading a long word may cost a slow machine, on top of the gaps.
READ_S_PER_KIB = 0.03


class Word(NamedTuple):
    """Bytes typed in one write, and what the wait makes of them."""

    name: str
    data: bytes
    # Bytes taken up to and including the key that ends the wait; None:
    # nothing in them ends it.
    ends: Optional[int] = None
    # Bytes read past that key to find that it was broken, lost at exit.
    lost: int = 0
    # The decoder waits for more behind them: the next word comes apart, or
    # in the same write where at_once says what it makes of them.
    open_ended: bool = False

    @property
    def long(self) -> bool:
        return len(self.data) >= LONG_BYTES


def typing(name, data, **more):
    return Word(name, data, ends=len(data), **more)


ESC = b"\x1b"


# No byte the line discipline acts on in the modes found (Ctrl+C, Ctrl+\,
# Ctrl+Z, Ctrl+S, Ctrl+Q, erase, kill, word erase, end of file, literal
# next, reprint, carriage return): what is left after the wait meets them.
WORDS = [
    typing("a", b"a"),
    typing("Z", b"Z"),
    typing("7", b"7"),
    typing("space", b" "),
    typing("~", b"~"),
    typing("tab", b"\t"),
    typing("enter", b"\n"),
    typing("ctrl+a", b"\x01"),
    typing("ctrl+l", b"\x0c"),
    typing("ctrl+h", b"\x08"),
    typing("\u00e9", "\u00e9".encode()),
    typing("\u20ac", "\u20ac".encode()),
    typing("\U0001f600", "\U0001f600".encode()),
    typing("esc", b"\x1b", open_ended=True),
    typing("alt+esc", b"\x1b\x1b", open_ended=True),
    typing("alt+x", b"\x1bx"),
    typing("alt+enter", b"\x1b\n"),
    typing("alt+\u00e9", b"\x1b" + "\u00e9".encode()),
    # Alt with a key that opens a sequence or a string, which a terminal
    # would have sent in one piece with what follows it.
    typing("alt+[ cut short", b"\x1b[", open_ended=True),
    typing("alt+O cut short", b"\x1bO", open_ended=True),
    *(typing(f"alt+{c} cut short", ESC + c.encode(), open_ended=True) for c in "]P_^X"),
    Word("csi broken by ctrl+a", b"\x1b[1\x01", ends=4),
    Word("lead byte then a", b"\xc3a", ends=1, lost=1),
    Word("alt+esc then x", b"\x1b\x1bx", ends=2, lost=1),
    Word("esc [ then ctrl+a", b"\x1b[\x01", ends=2, lost=1),
    Word("paste", b"\x1b[200~hi\x1b[201~", ends=7),
    Word("up", b"\x1b[A"),
    Word("up ss3", b"\x1bOA"),
    Word("home", b"\x1b[H"),
    Word("insert", b"\x1b[2~"),
    Word("f1", b"\x1bOP"),
    Word("f5", b"\x1b[15~"),
    Word("f1 linux", b"\x1b[[A"),
    Word("ctrl+up", b"\x1b[1;5A"),
    Word("ctrl+shift+f5", b"\x1b[15;6~"),
    Word("unknown", b"\x1b[99~"),
    Word("private", b"\x1b[?25 c"),
    Word("empty paste", b"\x1b[200~\x1b[201~"),
    Word("paste end", b"\x1b[201~"),
    # The keypad's and back tab, Alt with keys, unnamed keys, modifyOtherKeys
    # and CSI u keys, as the sequences' tests type them.
    *(typing(key.name, key.data) if key.types else Word(key.name, key.data) for key in KEY_SEQUENCES),
]

# What a terminal sends of itself, which is no key: mouse reports, in UTF-8
# mode (1005) with two bytes for a column or row past 95, focus reports,
# replies and strings. An X10 report that urxvt cut short past column 223,
# or a plain one whose column and row bytes look like one UTF-8 character,
# could go on by a byte that came with it: what follows comes apart, or in
# the same write behind the ESC that ends it.
REPORTS = [
    Word("mouse x10", b"\x1b[M *%"),
    Word("mouse x10 cut press", b"\x1b[M ", open_ended=True),
    Word("mouse x10 cut release", b"\x1b[M#", open_ended=True),
    Word("mouse x10 wide", b"\x1b[MC\xc2\x80", open_ended=True),
    Word("mouse utf-8 column 100", b"\x1b[M \xc2\x85%"),
    Word("mouse utf-8 row 130", b"\x1b[M#*\xc2\xa2"),
    Word("mouse utf-8 column 160 row 100", b"\x1b[M@\xc3\x81\xc2\x85"),
    Word("mouse sgr press", b"\x1b[<0;10;5M"),
    Word("mouse sgr release", b"\x1b[<0;10;5m"),
    Word("mouse urxvt", b"\x1b[32;10;5M"),
    Word("focus in", b"\x1b[I"),
    Word("focus out", b"\x1b[O"),
    Word("device attributes", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"),
    Word("secondary device attributes", b"\x1b[>41;354;0c"),
    Word("cursor position", b"\x1b[12;40R"),
    Word("device status", b"\x1b[0n"),
    Word("mode report", b"\x1b[?2004;2$y"),
    Word("osc colour", b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"),
    Word("osc bel", b"\x1b]10;rgb:0000/0000/0000\x07"),
    Word("dcs decrqss", b"\x1bP1$r0;1m\x1b\\"),
    Word("apc", b"\x1b_Gi=1;OK\x1b\\"),
    Word("pm", b"\x1b^pm\x1b\\"),
    Word("sos", b"\x1bXsos\x1b\\"),
]


# The beginnings of longer sequences: what follows such a key in a write
# of its own may still be read with it. The FreeBSD console's F1 is a mouse
# report's opening, its Ctrl+Shift+F6 that of the Linux console's F1 to F5.
OPENINGS = {MOUSE_OPENING, b"\x1b[["}


def leaves_decoder_waiting(data: bytes) -> bool:
    """A key, alone or with Alt, that is an opening or ends in no final
    byte."""
    key = data[1:] if data.startswith(ESC + ESC) else data
    return key in OPENINGS or not (0x40 <= key[-1] <= 0x7E or key[-1] == ord("$"))


def shaped_like_key(sequence: bytes) -> bool:
    """SS3 with a key's parameters, or CSI, maybe ">", one or two numbers
    and "~" or rxvt's "$", "^" or "@" (but not the paste markers), or a
    letter but the finals of replies, and "R" only in row 1."""
    ss3 = re.fullmatch(rb"\x1bO([0-9;]*)[\x40-\x7e]", sequence)
    if ss3:
        return ss3[1].count(b";") < 2
    csi = re.fullmatch(rb"\x1b\[>?([0-9;]*)([~$^@A-Za-z])", sequence)
    if not csi or csi[1].count(b";") > 1 or not re.search(rb"[0-9]", csi[1]):
        return False
    first = int(csi[1].split(b";")[0] or b"0")
    if csi[2] in b"~$^@":
        return first not in (200, 201)
    return csi[2] not in b"cntx" and (csi[2] != b"R" or first <= 1)


def terminfo_word(terminal: str, name: str, data: bytes, alt: bool) -> Word:
    """A real terminal's key, or that key with Alt as an ESC in front: only
    the keypad's and back tab type a character, and none of them with Alt.
    Behind an ESC a key that is no key there and not shaped like one, a
    focus report, which the FreeBSD console also sends for PgUp and F3,
    makes it Escape, read with it; Alt with one shaped like a key (the Sun
    console's Again, named nowhere here) types nothing."""
    open_ended = leaves_decoder_waiting(data)
    if alt:
        escape = len(data) + 1 if data in NOT_KEYS_BEHIND_ESC and not shaped_like_key(data) else None
        return Word(f"{terminal} alt+{name}", ESC + data, ends=escape, open_ended=open_ended)
    return Word(f"{terminal} {name}", data, ends=len(data) if data in TYPING else None, open_ended=open_ended)


def terminfo_words():
    """Real terminals' keys alone and with Alt, each once. A mouse report's
    opening is no key of its own (kmous)."""
    words = {}
    for terminal in TERMINALS:
        for name, data in key_sequences(terminal).items():
            if name == "kmous":
                continue
            # Named after the first terminal that sends it: FOUND names
            # words, and a terminal added later must not rename one.
            words.setdefault(data, terminfo_word(terminal, name, data, alt=False))
            if data[1] != 0x1B:
                words.setdefault(ESC + data, terminfo_word(terminal, name, data, alt=True))
    return list(words.values())


TERMINFO_WORDS = terminfo_words()
VOCABULARY = WORDS + REPORTS + TERMINFO_WORDS


def string_of(kind: str, length: int) -> Word:
    """A string (or for "csi" a sequence) of `kind`, `length` bytes long."""
    opening, end = STRINGS[kind]
    filler = b"1;" if kind == "csi" else b"SGVsbG8s"
    body = (filler * length)[: length - len(opening) - len(end)]
    return Word(f"{kind} of {length}", opening + body + end)


STRINGS = {
    "osc": (b"\x1b]52;c;", b"\x07"),
    "osc st": (b"\x1b]52;c;", b"\x1b\\"),
    "dcs": (b"\x1bPq", b"\x1b\\"),
    "apc": (b"\x1b_Ga=q;", b"\x1b\\"),
    "pm": (b"\x1b^", b"\x1b\\"),
    "sos": (b"\x1bX", b"\x1b\\"),
    "csi": (b"\x1b[", b"m"),
}
# About the lengths that matter to the reading: the 4095 bytes a terminal
# holds for its reader, the 4096 of a record the program keeps, and twice
# those, where the rest is read and dropped.
LONG_STRINGS = [
    string_of(kind, length) for kind in STRINGS for length in (4095, 4096, 4097, 4098, 5000, 8191, 8192, 8193)
]


def repeated(count: int, pattern: Word) -> Word:
    """A terminal's burst: the pattern's reports `count` times in a row."""
    assert pattern.ends is None, pattern.name
    return Word(f"{count} x ({pattern.name})", pattern.data * count, open_ended=pattern.open_ended)


# Bursts longer than the terminal holds: the replies to a query of the
# palette's 256 colours, two long strings, a mouse in motion.
BURSTS = [
    Word(
        "palette replies",
        b"".join(
            b"\x1b]4;%d;rgb:%04x/%04x/%04x\x07" % (n, n * 257, (255 - n) * 257, n * 97 % 65536) for n in range(256)
        ),
    ),
    repeated(2, string_of("osc", 2100)),
    Word("700 sgr motions", b"".join(b"\x1b[<35;%d;%dM" % (10 + i % 90, 10 + i // 90) for i in range(700))),
]
LONG = LONG_STRINGS + BURSTS

ENDING = [word for word in VOCABULARY if word.ends is not None]
# The terminals' keys are many and alike: as often as all the others.
NOT_ENDING = [
    [word for word in WORDS + REPORTS if word.ends is None],
    [word for word in TERMINFO_WORDS if word.ends is None],
]
# What may come right in front of a key in the same write, by kind, each
# as often, however many keys the terminals have.
IN_FRONT = [
    [word for word in REPORTS if not word.open_ended],
    [word for word in TERMINFO_WORDS if not word.open_ended],
    [word for word in LONG if not word.open_ended],
]
ESCAPE = next(word for word in WORDS if word.name == "esc")
PASTE_END = next(word for word in WORDS if word.name == "paste end")
# Esc right in front of any of them is Escape, also of a focus report,
# which the FreeBSD console sends for PgUp and F3 too, and of a paste
# marker or a string however long.
BEHIND_ESCAPE = REPORTS + [PASTE_END] + LONG_STRINGS


def waits_as_mouse_report(word: Word) -> bool:
    return word.open_ended and word.data[word.data.rindex(ESC) :].startswith(MOUSE_OPENING)


def at_once(first: Word, second: Word) -> Word:
    """Two words in one write. A key that ends the wait leaves the word
    behind it whole; Esc right in front of a report, a reply or a string is
    Escape, and takes all of it with it, however long, since no terminal
    sends Alt in front of one. A mouse report's values are never below
    0x20: the ESC behind one that could go on ends it, read past it."""
    name, data = f"{first.name} + {second.name}", first.data + second.data
    if first == ESCAPE and second in BEHIND_ESCAPE:
        return Word(name, data, ends=len(data), open_ended=second.open_ended)
    assert not first.open_ended or (waits_as_mouse_report(first) and second.data.startswith(ESC)), name
    if first.ends is not None:
        return Word(name, data, first.ends, first.lost + first.open_ended)
    ends = None if second.ends is None else len(first.data) + second.ends
    return Word(name, data, ends, second.lost, second.open_ended)


NAMED = {word.name: word for word in VOCABULARY + LONG}


def parts_of(name: str) -> list:
    """The names that " + " joins, outside parentheses."""
    parts, depth, start = [], 0, 0
    for at, character in enumerate(name):
        depth += {"(": 1, ")": -1}.get(character, 0)
        if depth == 0 and name.startswith(" + ", at):
            parts.append(name[start:at])
            start = at + 3
    return parts + [name[start:]]


def word_named(name: str) -> Word:
    if name in NAMED:
        return NAMED[name]
    count, times, pattern = name.partition(" x (")
    if times:
        return repeated(int(count), named(pattern.removesuffix(")")))
    # A terminal's key that another terminal, or none, now names.
    terminal, _, capability = name.partition(" ")
    key = capability.removeprefix("alt+")
    return terminfo_word(terminal, key, key_sequences(terminal)[key], alt=key != capability)


def named(name: str) -> Word:
    """A word of the vocabulary, a terminal's key, a burst, or words joined
    by at_once, by name."""
    parts = parts_of(name)
    word = word_named(parts[0])
    for part in parts[1:]:
        word = at_once(word, word_named(part))
    return word


class Key(NamedTuple):
    word: Word
    # After the previous write; 0: at once, yet in a write of its own.
    gap_ms: float


class Step(NamedTuple):
    kind: str


# Steps while the wait reads the terminal; those marked last end the run.
STEPS = ["winch", "ctrl+z fg", "ctrl+z bg", "stop fg", "stop bg", "tstp cont", "int quit stopped", "ctrl+c"]
LAST_STEPS = {"int quit stopped", "ctrl+c"}
BACKGROUND_STEPS = {"ctrl+z bg", "stop bg"}
# Roughly what a step takes, to give the wait time enough.
STEP_S = 0.6


class Case(NamedTuple):
    seed: int
    ahead: tuple  # words typed before the program starts
    items: tuple  # Keys and Steps, in order, once the prompt shows


class Outcome(NamedTuple):
    status: int  # as Popen gives it: -n for a death by signal n
    left: bytes  # what the next reader gets


def model(case: Case) -> Outcome:
    """What must happen. Words typed ahead are dropped; in the foreground a
    word that ends the wait leaves what follows it, less the bytes read
    past it; other words are read and dropped; in the background nothing
    is read; Ctrl+C also flushes what the terminal holds."""
    foreground = True
    left = b""
    ended = False
    for item in case.items:
        if isinstance(item, Key):
            word = item.word
            if ended or not foreground:
                left += word.data
            elif word.ends is not None:
                ended = True
                left += word.data[word.ends + word.lost :]
        elif item.kind == "ctrl+c":
            # The line discipline flushes its input at a signal key.
            return Outcome(-signal.SIGINT, b"")
        elif item.kind == "int quit stopped":
            # The first of two deadly signals decides.
            return Outcome(-signal.SIGINT, left)
        elif item.kind in BACKGROUND_STEPS:
            foreground = False
    return Outcome(0, left)


def normalised(items) -> tuple:
    """The items of a case as the generator would have made them: nothing
    but keys after the wait has ended or a last step, no job control from
    the background, long words only while the wait reads, and words that
    leave the decoder waiting kept apart from the next, also by the time a
    long word before them takes to read. A step but a resize waits for the
    program to read all that was typed."""
    result = []
    foreground, ended, previous = True, False, None
    # Since the last long word was typed, while it may not be read yet.
    since_long_ms = None
    for item in items:
        if isinstance(item, Step):
            if ended or (not foreground and item.kind != "winch"):
                continue
            result.append(item)
            foreground = foreground and item.kind not in BACKGROUND_STEPS
            since_long_ms = since_long_ms if item.kind == "winch" else None
            if item.kind in LAST_STEPS:
                break
            continue
        if item.word.long and (ended or not foreground):
            continue
        if previous is not None and previous.open_ended:
            least_ms = APART_MS if since_long_ms is None else max(APART_MS, LONG_READ_MS - since_long_ms)
            if item.gap_ms < least_ms:
                item = item._replace(gap_ms=max(100.0, least_ms))
        result.append(item)
        previous = item.word
        since_long_ms = 0.0 if item.word.long else None if since_long_ms is None else since_long_ms + item.gap_ms
        ended = ended or (foreground and item.word.ends is not None)
    return tuple(result)


def gap_ms(rng) -> float:
    zone = rng.random()
    if zone < 0.3:
        return 0.0
    if zone < 0.5:
        return rng.uniform(1, MAY_JOIN_MS)
    return rng.uniform(APART_MS, 200)


def random_burst(rng, closed: bool) -> Word:
    """Reports in one write, a few kinds over and over: a few reports
    long, about as long as the terminal holds, or twice that. An X10 report
    that could go on is ended by the ESC of the next, and where `closed` is
    not the last."""
    parts = [rng.choice(REPORTS) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.3:
        parts[rng.randrange(len(parts))] = rng.choice([word for word in REPORTS if word.open_ended])
    if closed and parts[-1].open_ended:
        parts.append(rng.choice(IN_FRONT[0]))
    pattern = parts[0]
    for part in parts[1:]:
        pattern = at_once(pattern, part)
    low, high = rng.choice([(1, 400), (3800, 4400), (7900, 8400)])
    return repeated(max(1, round(rng.uniform(low, high) / len(pattern.data))), pattern)


def in_front(rng) -> Word:
    group = rng.randrange(len(IN_FRONT) + 1)
    return random_burst(rng, closed=True) if group == len(IN_FRONT) else rng.choice(IN_FRONT[group])


def random_word(rng) -> Word:
    zone = rng.random()
    if zone < 0.12:
        return at_once(in_front(rng), rng.choice(ENDING))
    if zone < 0.17:
        return at_once(ESCAPE, rng.choice(rng.choice([REPORTS + [PASTE_END], LONG_STRINGS])))
    if zone < 0.22:
        return rng.choice(LONG)
    if zone < 0.25:
        return random_burst(rng, closed=False)
    return rng.choice(ENDING if zone < 0.45 else rng.choice(NOT_ENDING))


def short_word(rng) -> Word:
    """Any word but a long one, each kind as often."""
    return rng.choice(rng.choice([WORDS, REPORTS, TERMINFO_WORDS]))


# Long words typed in one case, that it takes no longer than others.
MOST_LONG_WORDS = 2


def generate(seed: int) -> Case:
    rng = random.Random(seed)
    ahead = tuple(short_word(rng) for _ in range(rng.choice([0, 0, 1, 2, 3])))
    items = []
    long_words = 0
    for _ in range(rng.randint(1, 8)):
        if rng.random() < 0.25:
            items.append(Step(rng.choice(STEPS)))
            continue
        word = random_word(rng)
        while word.long and long_words == MOST_LONG_WORDS:
            word = random_word(rng)
        long_words += word.long
        items.append(Key(word, gap_ms(rng)))
    # Now and then something typed behind the key that ends it.
    for _ in range(rng.choice([0, 0, 1, 2])):
        items.append(Key(short_word(rng), gap_ms(rng)))
    return Case(seed, ahead, normalised(items))


def seconds_to_wait(case: Case) -> int:
    """Enough that every key that counts comes well before the last tick,
    and is read by then."""
    planned_s = sum(item.gap_ms / 1000 if isinstance(item, Key) else STEP_S for item in case.items)
    reading_s = sum(READ_S_PER_KIB * len(item.word.data) / 1024 for item in case.items if isinstance(item, Key))
    return math.ceil(planned_s + reading_s + 1.5)


def abridged(data: bytes) -> str:
    return repr(data) if len(data) < LONG_BYTES else f"<{len(data)} bytes {data[:12]!r}...{data[-12:]!r}>"


def outcome_shown(outcome: Outcome) -> str:
    return f"Outcome(status={outcome.status}, left={abridged(outcome.left)})"


def describe(case: Case) -> str:
    parts = [f"ahead {[word.name for word in case.ahead]}"] if case.ahead else []
    for item in case.items:
        if isinstance(item, Key):
            parts.append(f"+{item.gap_ms:.0f}ms {item.word.name} {abridged(item.word.data)}")
        else:
            parts.append(f"[{item.kind}]")
    return f"seed {case.seed}, Lullwait {seconds_to_wait(case)}: " + ", ".join(parts)


class Unsettled(Exception):
    """The machine typed too late for the model to know the outcome."""


class Run:
    """One case on a terminal of its own, played as a user and a shell
    would, up to the program's end."""

    def __init__(self, case: Case):
        self.case = case
        self.seconds = seconds_to_wait(case)
        # Words typed while the terminal echoes go to the screen as they are.
        self.terminal = Terminal(LULLWAIT, EMULATOR, screen=False)
        self.found = self.terminal.set_modes_to_find()
        self.job = None
        self.foreground = True
        self.ended = False
        self.problems = []

    def close(self):
        self.terminal.close()

    def follow(self, duration_s):
        self.terminal.wait_for(lambda: False, duration_s)

    def type(self, data: bytes) -> bool:
        """Types data as a blocking write would, as fast as the terminal
        takes it, but gives up, noting it, once the terminal has taken
        nothing for SLOW_S: a program that stopped reading where the model
        has it read on leaves it full. Whether all of it was typed."""
        master = self.terminal.master
        blocking = os.get_blocking(master)
        os.set_blocking(master, False)
        try:
            while data:
                try:
                    data = data[os.write(master, data) :]
                    continue
                except BlockingIOError:
                    pass
                if not self.terminal.wait_for(lambda: select.select([], [master], [], 0)[1], SLOW_S):
                    self.problems.append(f"the terminal took no more input, {len(data)} bytes short")
                    return False
        finally:
            os.set_blocking(master, blocking)
        return True

    def latest_key_s(self):
        # The last poll comes no sooner than this after the start; a key in
        # the terminal by then is read.
        return self.terminal.started_s + (TICKS_PER_SECOND * self.seconds - 1) * TICK_S - 0.3

    def counts(self, done_s=None):
        """Raises Unsettled where the key or step just done (by done_s, or
        now) came too late to be sure the wait saw it."""
        done_s = time.monotonic() if done_s is None else done_s
        if self.foreground and not self.ended and done_s > self.latest_key_s():
            raise Unsettled()

    def running(self):
        return self.job.poll() is None

    def next_reader_gets(self) -> bytes:
        """What a reader of the terminal gets, up to AFTER."""
        data = b""
        deadline_s = time.monotonic() + SLOW_S
        while not data.endswith(AFTER) and time.monotonic() < deadline_s:
            if select.select([self.terminal.slave], [], [], 0.1)[0]:
                data += os.read(self.terminal.slave, 4096)
        return data

    def state(self):
        try:
            return self.job.state()
        except FileNotFoundError:
            return "gone"

    def settle(self):
        """Waits until the program has read what was typed, as a user
        would see it react. What the terminal could not hold reaches it as
        the reads make room, a little later: only a look after a while that
        finds nothing either tells that all has come."""
        deadline_s = time.monotonic() + SLOW_S
        while True:
            self.terminal.wait_for(lambda: not self.holds_input() or not self.running(), SLOW_S)
            self.follow(0.05)
            if not self.holds_input() or not self.running() or time.monotonic() > deadline_s:
                return

    def holds_input(self) -> bool:
        # Bytes written to the master reach the slave's reader a little
        # later, so the count alone may still be 0 for bytes just typed; a
        # poll of the slave finds nothing only once they have reached it.
        return bool(select.select([self.terminal.slave], [], [], 0)[0])

    def stopped(self, number):
        if not self.terminal.wait_for(lambda: self.job.poll() is not None or self.job.stopped_by == number, SLOW_S):
            self.problems.append(f"not stopped by {signal.Signals(number).name}")
            return False
        return self.job.returncode is None

    def back_in_foreground(self):
        self.job.fg()
        entered = console_modes(self.found)
        self.terminal.wait_for(lambda: self.terminal.modes() == entered or not self.running(), SLOW_S)

    def step(self, kind):
        pid = self.job.pid
        if kind == "winch":
            os.kill(pid, signal.SIGWINCH)
            return
        self.settle()
        self.counts()
        if not self.running():
            return
        if kind == "ctrl+c":
            self.type(b"\x03")
        elif kind.startswith("ctrl+z") or kind.startswith("stop"):
            number = signal.SIGTSTP if kind.startswith("ctrl+z") else signal.SIGSTOP
            if number == signal.SIGTSTP:
                self.type(b"\x1a")
            else:
                os.kill(pid, number)
            if self.stopped(number):
                if kind.endswith("fg"):
                    self.back_in_foreground()
                else:
                    self.job.bg()
                    self.foreground = False
        elif kind == "tstp cont":
            stops = len(self.job.statuses)
            os.kill(pid, signal.SIGTSTP)
            os.kill(pid, signal.SIGCONT)
            self.follow(0.3)
            if self.running() and self.state() == "T":
                self.problems.append("left stopped after SIGTSTP and SIGCONT")
            elif self.running() and any(os.WIFSTOPPED(s) for s in self.job.statuses[stops:]):
                # Stopped before the continue came: the shell has the
                # terminal now and gives it back.
                self.back_in_foreground()
        elif kind == "int quit stopped":
            os.kill(pid, signal.SIGSTOP)
            if self.stopped(signal.SIGSTOP):
                os.kill(pid, signal.SIGINT)
                os.kill(pid, signal.SIGQUIT)
                self.job.fg()

    def play(self) -> Optional[Outcome]:
        """The outcome seen; None, with a problem noted, if there was none."""
        terminal = self.terminal
        if self.case.ahead:
            self.type(b"".join(word.data for word in self.case.ahead))
        # The shell takes the terminal back with the modes it had, as found.
        terminal.start_job(str(self.seconds), shell_modes=self.found)
        self.job = terminal.process
        shown = PROMPT + str(self.seconds).encode()
        if not terminal.wait_for(lambda: shown in terminal.output or not self.running(), SLOW_S):
            self.problems.append("no prompt")
        for item in self.case.items:
            if self.problems:
                break
            if isinstance(item, Step):
                if self.running():
                    self.step(item.kind)
                continue
            if item.gap_ms:
                self.follow(item.gap_ms / 1000)
            typing_s = time.monotonic()
            if not self.type(item.word.data):
                # Unless it began too late, the program stopped reading.
                self.counts(typing_s)
                break
            self.counts()
            self.ended = self.ended or (self.foreground and item.word.ends is not None)
        if self.problems and self.running():
            return None
        status = terminal.wait_exit(self.seconds + 10 + STEP_S * len(self.case.items))
        if status is None:
            self.problems.append("left stopped" if self.state() == "T" else "still running")
            return None
        modes = terminal.modes()
        self.type(AFTER)
        left = self.next_reader_gets()
        if differences := mode_differences(modes, self.found):
            self.problems.append("modes differ: " + ", ".join(differences))
        return Outcome(status, left[: -len(AFTER)] if left.endswith(AFTER) else left + b"<no AFTER>")


# Cases the machine typed too late twice, and so left unjudged.
unjudged = []


def check(case: Case) -> Optional[str]:
    """None if the case holds; otherwise what went wrong. A case that the
    machine typed too late is played once more, then left unjudged."""
    for _ in range(2):
        run = Run(case)
        try:
            seen = run.play()
        except Unsettled:
            continue
        finally:
            run.close()
        expected = model(case)
        if seen is not None and seen != expected:
            run.problems.append(f"expected {outcome_shown(expected)}, seen {outcome_shown(seen)}")
        return "; ".join(run.problems) or None
    unjudged.append(case.seed)
    return None


def shrink(case: Case, failure: str, deadline_s: float):
    """The shortest case found, by dropping one item or word typed ahead at
    a time, that still fails."""
    improved = True
    while improved and time.monotonic() < deadline_s:
        improved = False
        candidates = [case._replace(ahead=case.ahead[:i] + case.ahead[i + 1 :]) for i in range(len(case.ahead))]
        candidates += [
            case._replace(items=normalised(case.items[:i] + case.items[i + 1 :])) for i in range(len(case.items))
        ]
        for candidate in candidates:
            if time.monotonic() >= deadline_s:
                break
            if not candidate.items:
                continue
            # A failure that hangs on the tick's phase may pass once by chance.
            result = check(candidate) or check(candidate)
            if result is not None:
                case, failure, improved = candidate, result, True
                break
    return case, failure


class Found(NamedTuple):
    """A case that a run found failing, as it was played: its words by
    name, a key as (gap_ms, name), a step by its kind."""

    seed: int
    ahead: tuple
    items: tuple

    def case(self) -> Case:
        items = tuple(Key(named(item[1]), item[0]) if isinstance(item, tuple) else Step(item) for item in self.items)
        return Case(self.seed, tuple(named(name) for name in self.ahead), items)


FOUND = [
    # rxvt-unicode's Shift+Find took the space typed at once behind it, and
    # the next key ended the wait.
    Found(
        3977881390,
        ("xterm-vt220 kf15",),
        ((170, "rxvt-unicode kFND"), (0, "space"), (118, "mouse x10"), (74, "\u00e9")),
    ),
    # A mouse report in UTF-8 mode, its row past 95 in two bytes: the last
    # byte was taken for a key and ended the wait.
    Found(2812882306, (), ((0, "mouse utf-8 row 130"), (0, "secondary device attributes"))),
    # Esc right in front of a mouse report was taken as Alt with it, and the
    # keypad's minus sign ended the wait.
    Found(
        3500820362,
        ("xterm alt+kpDIV", "xterm alt+kDN6"),
        ((110, "esc + mouse x10"), (164, "alt+keypad enter"), (0, "xterm kpSUB"), (7, "xterm kri")),
    ),
    # Esc right in front of a string (SOS) was taken as Alt with its opening,
    # Alt+X, which ended the wait; the rest of the string was left typed.
    Found(
        2493876383,
        ("mrxvt alt+kHOM", "cursor position", "xterm kDC6"),
        (
            (6, "esc + sos"),
            (148, "alt+x"),
            (0, "alt+enter"),
            (121, "xterm alt+kDC7 + alt+enter"),
            (13, "rxvt-unicode kPRV6"),
            (153, "xterm-vt220 kf20"),
        ),
    ),
    # Esc right in front of a cursor position report was taken as Alt with
    # it, and did not end the wait.
    Found(
        67542409,
        (),
        (
            (152, "esc + cursor position"),
            (72, "a"),
            (102, "esc + device attributes"),
            (125, "sun kf8 + keypad 1"),
            (0, "xterm kLFT5 + \U0001f600"),
            (0, "cons25 kf7"),
            (0, "xterm alt+kf42"),
        ),
    ),
    # Esc right in front of a cursor position report past its first row,
    # taken as Alt with F3 until such a report was no key.
    Found(
        2903809370,
        ("f1", "xterm kf18"),
        ((179, "xterm alt+kIC7"), (74, "esc + cursor position"), (6, "cons25 alt+kf46")),
    ),
    # The model's, after Esc in front of bytes that name no key became
    # Escape: Alt with the FreeBSD console's PgUp (ESC ESC [ I) and with the
    # Sun console's Again (ESC ESC [ 193 z) were still taken for keys that
    # type nothing (the first found with signals behind it, which an Escape
    # leaves no part in: here a key behind it instead). Again, shaped like a
    # key, has since been Alt with a key once more, which types nothing: in
    # the second the space behind it ends the wait.
    Found(3502420780, (), ((0, "cons25 alt+kpp"), (150, "a"))),
    Found(
        3887997988,
        ("cons25 kf21", "ctrl+a", "gnome alt+kf40"),
        (
            (78, "sun alt+kres + space"),
            (0, "mrxvt alt+kf51 + alt+[ cut short"),
            (158, "paste"),
            (76, "alt+keypad 1 ss3 1;3"),
            (186, "rxvt-unicode alt+khome"),
            (0, "mrxvt alt+kf37"),
            (189, "cons25 alt+kf5"),
            (90, "xterm alt+kf62"),
            (135, "xterm alt+kLFT3"),
        ),
    ),
    # Alt with the FreeBSD console's F1, ESC ESC [ M, and nothing behind
    # it: a mouse report cut short is no report, so this is no Escape.
    Found(2007079972, ("sun kf4", "xterm kNXT"), ((120, "cons25 alt+kf1"), "ctrl+c")),
    # Bursts longer than the terminal holds came in as reads made room, in
    # pieces that were taken for writes of their own: a mouse report, or
    # the byte after a key's introducer, cut at such a piece typed its tail.
    Found(3800863432, (), ((95, "596 x (mouse x10 wide + cursor position) + \u20ac"),)),
    Found(
        3598261881,
        ("ctrl+tab mok", "a", "alt+ss3 Z"),
        (
            (0, "cons25 kf41"),
            (96, "1182 x (mouse utf-8 column 100) + ctrl+a mok"),
            (0, "insert"),
            (3, "alt+a csi u"),
            (101, "17 x (focus in + mouse x10 wide + mouse x10 wide)"),
        ),
    ),
    Found(
        3345344267,
        (),
        (
            (164, "d210 alt+kf26"),
            (0, "device status"),
            (193, "rxvt-unicode kIC"),
            (0, "apc of 8193 + alt+a csi u"),
            (13, "att4410 kclr"),
            (151, "mrxvt kEND7"),
        ),
    ),
]


@pytest.mark.parametrize("found", FOUND, ids=[str(found.seed) for found in FOUND])
def test_cases_found_before_hold(found):
    case = found.case()
    failure = check(case)
    if case.seed in unjudged:
        pytest.skip("typed too late twice")
    assert failure is None, f"{describe(case)}\n    {failure}"


def head_commit() -> Optional[str]:
    """The commit under test, if the sources are its checkout (and not, say,
    a source tarball unpacked inside another checkout)."""
    try:
        result = subprocess.run(
            [
                "git",
                "-c",
                f"safe.directory={SOURCE_DIR}",
                "-C",
                str(SOURCE_DIR),
                "rev-parse",
                "--show-toplevel",
                "HEAD",
            ],
            capture_output=True,
            text=True,
            timeout=30,
        )
    except OSError:
        return None
    lines = result.stdout.split()
    if result.returncode != 0 or len(lines) != 2 or pathlib.Path(lines[0]).resolve() != SOURCE_DIR:
        return None
    return lines[1]


def run_seed():
    """The seed of the run's cases, and where it came from: the commit under
    test, or in a source tarball the commit's time, which it holds."""
    if RUN is not None and RUN != "random":
        return int(RUN), "as asked"
    if RUN is None:
        commit = head_commit()
        if commit is not None:
            return int(commit[:8], 16), f"from commit {commit[:12]}"
        epoch = SOURCE_DIR / "packaging/source-date-epoch"
        if epoch.exists():
            return int(epoch.read_text()), "from the commit time in packaging/source-date-epoch"
    return random.SystemRandom().randrange(2**32), "at random"


def test_random_runs_hold_the_invariants():
    started_s = time.monotonic()
    if SEED is not None:
        seeds = iter([int(SEED)])
    else:
        seed_of_run, source = run_seed()
        print(f"run seed {seed_of_run}, {source}: LULLWAIT_PROPERTY_RUN={seed_of_run} plays this run again")
        rng = random.Random(seed_of_run)
        seeds = iter(lambda: rng.randrange(2**32), None)
    failures = []
    played = 0
    for seed in seeds:
        if SEED is None and time.monotonic() - started_s > BUDGET_S:
            break
        case = generate(seed)
        failure = check(case)
        played += 1
        if failure is not None:
            failures.append((case, failure))
            print(f"FAILED {describe(case)}\n    {failure}")
            if len(failures) >= 3:
                break
    print(f"{played} cases, {len(failures)} failed, unjudged as typed too late: {unjudged}")
    if failures:
        case, failure = min(failures, key=lambda f: len(f[0].items) + len(f[0].ahead))
        small, small_failure = shrink(case, failure, time.monotonic() + 90)
        pytest.fail(
            f"{len(failures)} of {played} cases failed; rerun one with LULLWAIT_PROPERTY_SEED=<seed>.\n"
            f"Shortest failing case, shrunk from {describe(case)}\n    {failure}\n"
            f"to {describe(small)[len('seed '):]}\n    {small_failure}",
            pytrace=False,
        )
