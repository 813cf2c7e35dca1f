"""Random runs of the POSIX program on a real pseudo-terminal, against a
small model of what must happen: random keys typed before and during the
wait with random gaps, random tick phases, and random signals and job
control steps. After every run the exit status is the model's, the
terminal's modes are exactly those it found, and the next reader gets
exactly the bytes behind the key that ended the wait.

The run is bounded by LULLWAIT_PROPERTY_SECONDS (default 100). Its cases
come from one seed of the run's own, taken from the commit under test, so
that a run that failed fails again when it is run again and each commit
plays cases of its own; LULLWAIT_PROPERTY_RUN=<seed> plays another run,
LULLWAIT_PROPERTY_RUN=random a fresh one. A failing case is shrunk and
reported with its seed, LULLWAIT_PROPERTY_SEED runs that one case again,
and every case a run has ever found failing stays in FOUND, played each
time.

Timing is never asserted: the generator keeps out of the zones where load
could change the outcome (a gap near the 30 ms in which bytes may form one
key, a key near the end of the wait), and a case that the machine was too
slow to type in time is run again rather than judged."""

import math
import os
import pathlib
import random
import select
import signal
import subprocess
import time
from typing import NamedTuple, Optional

import pytest

from expected import PROMPT, TICK_S, TICKS_PER_SECOND
from program import EMULATOR, LULLWAIT
from recorded_keys import MOUSE_OPENING
from terminal import Terminal, console_modes, mode_differences
from terminfo.test_terminfo_keys import NOT_KEYS_BEHIND_ESC, TERMINALS, TYPING, key_sequences

# Under qemu a tick and the 30 ms of a key's bytes stretch with the
# emulator's load, so the gaps that keep a case clear of 30 ms would no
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

# Bytes arriving this close may be one key; this far apart never are.
MAY_JOIN_MS = 15
APART_MS = 60


class Word(NamedTuple):
    """Bytes typed in one write, and what the wait makes of them."""

    name: str
    data: bytes
    # Bytes taken up to and including the key that ends the wait; None:
    # nothing in them ends it.
    ends: Optional[int] = None
    # Bytes read past that key to find that it was broken, lost at exit.
    lost: int = 0
    # The decoder waits for more behind them: the next word comes apart.
    open_ended: bool = False


def typing(name, data, **more):
    return Word(name, data, ends=len(data), **more)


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
    typing("alt+[ cut short", b"\x1b[", open_ended=True),
    typing("alt+O cut short", b"\x1bO", open_ended=True),
    typing("keypad enter", b"\x1bOM"),
    typing("keypad +", b"\x1bOk"),
    typing("keypad 1", b"\x1bOq"),
    typing("shift+tab", b"\x1b[Z"),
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
    Word("alt+up", b"\x1b\x1b[A"),
    Word("alt+f1", b"\x1b\x1bOP"),
    Word("alt+shift+tab", b"\x1b\x1b[Z"),
    Word("alt+keypad +", b"\x1b\x1bOk"),
    Word("alt+keypad enter", b"\x1b\x1bOM"),
    Word("alt+keypad 1 ss3", b"\x1bO3q"),
    Word("alt+keypad 1 ss3 1;3", b"\x1bO1;3q"),
    Word("alt+keypad enter ss3", b"\x1bO3M"),
    Word("alt+shift+tab csi", b"\x1b[1;3Z"),
    Word("empty paste", b"\x1b[200~\x1b[201~"),
    Word("paste end", b"\x1b[201~"),
]

# What a terminal sends of itself, which is no key: mouse reports, in UTF-8
# mode (1005) with two bytes for a column or row past 95, focus reports,
# replies and strings.
REPORTS = [
    Word("mouse x10", b"\x1b[M *%"),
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
    Word("mode report", b"\x1b[?2004;2$y"),
    Word("osc colour", b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"),
    Word("osc bel", b"\x1b]10;rgb:0000/0000/0000\x07"),
    Word("dcs decrqss", b"\x1bP1$r0;1m\x1b\\"),
    Word("apc", b"\x1b_Gi=1;OK\x1b\\"),
    Word("pm", b"\x1b^pm\x1b\\"),
    Word("sos", b"\x1bXsos\x1b\\"),
]


def terminfo_words():
    """Real terminals' keys alone and with Alt; only the keypad's and back
    tab type a character, and none of them with Alt. A mouse report's
    opening is no key; a key that sends the same bytes (the FreeBSD
    console's F1) takes the next three bytes into the report, so what
    follows it must come apart."""
    words = {}
    for terminal in TERMINALS:
        for name, data in key_sequences(terminal).items():
            if name == "kmous":
                continue
            opening = data == MOUSE_OPENING
            # Named after the first terminal that sends it: FOUND names
            # words, and a terminal added later must not rename one.
            words.setdefault(
                data, Word(f"{terminal} {name}", data, ends=len(data) if data in TYPING else None, open_ended=opening)
            )
            # Behind an ESC, bytes that name no key (a focus report, a key
            # without a Windows code) make it Escape, read with them.
            if data[1] != 0x1B:
                escape = len(data) + 1 if data in NOT_KEYS_BEHIND_ESC else None
                words.setdefault(
                    b"\x1b" + data, Word(f"{terminal} alt+{name}", b"\x1b" + data, ends=escape, open_ended=opening)
                )
    return list(words.values())


TERMINFO_WORDS = terminfo_words()
VOCABULARY = WORDS + REPORTS + TERMINFO_WORDS
ENDING = [word for word in VOCABULARY if word.ends is not None]
# The terminals' keys are many and alike: as often as all the others.
NOT_ENDING = [
    [word for word in WORDS + REPORTS if word.ends is None],
    [word for word in TERMINFO_WORDS if word.ends is None],
]
# What may come right in front of a key in the same write.
IN_FRONT = REPORTS + [word for word in TERMINFO_WORDS if not word.open_ended]
ESCAPE = next(word for word in WORDS if word.name == "esc")
# Esc right in front of any of them is Escape, also of a focus report,
# which the FreeBSD console sends for PgUp and F3 too.
BEHIND_ESCAPE = REPORTS


def at_once(first: Word, second: Word) -> Word:
    """Two words in one write. A key that ends the wait leaves the word
    behind it whole; Esc right in front of a report is Escape, and takes the
    report with it, since no terminal sends Alt in front of one."""
    name, data = f"{first.name} + {second.name}", first.data + second.data
    if first == ESCAPE and second in BEHIND_ESCAPE:
        return Word(name, data, ends=len(data))
    assert not first.open_ended, name
    if first.ends is not None:
        return Word(name, data, first.ends, first.lost)
    ends = None if second.ends is None else len(first.data) + second.ends
    return Word(name, data, ends, second.lost, second.open_ended)


NAMED = {word.name: word for word in VOCABULARY}


def named(name: str) -> Word:
    """A word of the vocabulary, or words joined by at_once, by name."""
    parts = name.split(" + ")
    word = NAMED[parts[0]]
    for part in parts[1:]:
        word = at_once(word, NAMED[part])
    return word


class Key(NamedTuple):
    word: Word
    gap_ms: float  # after the previous write; 0: in the same write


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
    the background, and words that leave the decoder waiting kept apart
    from the next."""
    result = []
    foreground, ended, previous = True, False, None
    for item in items:
        if isinstance(item, Step):
            if ended or (not foreground and item.kind != "winch"):
                continue
            result.append(item)
            foreground = foreground and item.kind not in BACKGROUND_STEPS
            if item.kind in LAST_STEPS:
                break
            continue
        if previous is not None and previous.open_ended and item.gap_ms < APART_MS:
            item = item._replace(gap_ms=100.0)
        result.append(item)
        previous = item.word
        ended = ended or (foreground and item.word.ends is not None)
    return tuple(result)


def gap_ms(rng) -> float:
    zone = rng.random()
    if zone < 0.3:
        return 0.0
    if zone < 0.5:
        return rng.uniform(1, MAY_JOIN_MS)
    return rng.uniform(APART_MS, 200)


def random_word(rng) -> Word:
    zone = rng.random()
    if zone < 0.15:
        return at_once(rng.choice(IN_FRONT), rng.choice(ENDING))
    if zone < 0.2:
        return at_once(ESCAPE, rng.choice(BEHIND_ESCAPE))
    return rng.choice(ENDING if zone < 0.45 else rng.choice(NOT_ENDING))


def generate(seed: int) -> Case:
    rng = random.Random(seed)
    ahead = tuple(rng.choice(VOCABULARY) for _ in range(rng.choice([0, 0, 1, 2, 3])))
    items = []
    for _ in range(rng.randint(1, 8)):
        if rng.random() < 0.25:
            items.append(Step(rng.choice(STEPS)))
        else:
            items.append(Key(random_word(rng), gap_ms(rng)))
    # Now and then something typed behind the key that ends it.
    for _ in range(rng.choice([0, 0, 1, 2])):
        items.append(Key(rng.choice(VOCABULARY), gap_ms(rng)))
    return Case(seed, ahead, normalised(items))


def seconds_to_wait(case: Case) -> int:
    """Enough that every key that counts comes well before the last tick."""
    planned_s = sum(item.gap_ms / 1000 if isinstance(item, Key) else STEP_S for item in case.items)
    return math.ceil(planned_s + 1.5)


def describe(case: Case) -> str:
    parts = [f"ahead {[word.name for word in case.ahead]}"] if case.ahead else []
    for item in case.items:
        if isinstance(item, Key):
            parts.append(f"+{item.gap_ms:.0f}ms {item.word.name} {item.word.data!r}")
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

    def latest_key_s(self):
        # The last poll comes no sooner than this after the start; a key in
        # the terminal by then is read.
        return self.terminal.started_s + (TICKS_PER_SECOND * self.seconds - 1) * TICK_S - 0.3

    def counts(self):
        """Raises Unsettled where the key or step just done came too late
        to be sure the wait saw it."""
        if self.foreground and not self.ended and time.monotonic() > self.latest_key_s():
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
        would see it react."""
        self.terminal.wait_for(lambda: not self.holds_input() or not self.running(), SLOW_S)
        self.follow(0.05)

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
            self.terminal.type(b"\x03")
        elif kind.startswith("ctrl+z") or kind.startswith("stop"):
            number = signal.SIGTSTP if kind.startswith("ctrl+z") else signal.SIGSTOP
            if number == signal.SIGTSTP:
                self.terminal.type(b"\x1a")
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
            terminal.type(b"".join(word.data for word in self.case.ahead))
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
            terminal.type(item.word.data)
            self.counts()
            self.ended = self.ended or (self.foreground and item.word.ends is not None)
        if self.problems and self.running():
            return None
        status = terminal.wait_exit(self.seconds + 10 + STEP_S * len(self.case.items))
        if status is None:
            self.problems.append("left stopped" if self.state() == "T" else "still running")
            return None
        modes = terminal.modes()
        terminal.type(AFTER)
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
            run.problems.append(f"expected {expected}, seen {seen}")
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
    # leaves no part in: here a key behind it instead).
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
