"""What the documents show of the program's output, against what the program
writes today: the manual page's bytes, od listing and tick,
the recorded demo, and the prompt as the documents show it on a screen. Each is written by hand or recorded once, and
nothing else would notice that it went stale."""

import functools
import json
import re
import subprocess
from pathlib import Path

import pytest

from expected import PROMPT, TICK_S
from program import COMMAND
from terminal import on_terminal

REPO = Path(__file__).resolve().parents[2]
README = REPO / "README.md"
MANUAL_PAGE = REPO / "doc/Lullwait.1"
RECORDING = REPO / "doc/countdown.cast"
WINDOWS_README = REPO / "packaging/windows/README.txt.in"


@functools.cache
def output_of(n):
    """What `Lullwait n` writes into a pipe, no key ending it."""
    return subprocess.run(
        [*COMMAND, str(n)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True, timeout=n + 60
    ).stdout


def one_match(pattern, text, what):
    found = re.findall(pattern, text, re.MULTILINE | re.DOTALL)
    assert len(found) == 1, f"{what}: {len(found)} places found"
    return found[0]


def roff_text(text: str) -> str:
    """What a manual page's example shows of its source text: roff's \\e
    is a backslash and \\- a minus."""
    return re.sub(r"\\([e-])", lambda escape: {"e": "\\", "-": "-"}[escape[1]], text)


def test_manual_page_od_listing_is_the_output():
    shown = one_match(r"^\$ Lullwait 2 \| od \\-c\n(.*?\n)\.EE$", MANUAL_PAGE.read_text(), "Lullwait 2 | od -c")
    od = subprocess.run(["od", "-c"], input=output_of(2), stdout=subprocess.PIPE, check=True).stdout
    assert roff_text(shown) == od.decode()


def roff_c_notation(data: bytes) -> str:
    """The bytes in C notation, as a manual page writes it: a backslash is
    roff's \\e."""
    escapes = {b"\b": "\\b", b"\r": "\\r", b"\n": "\\n", b"\\": "\\\\"}
    return "".join(escapes.get(bytes([byte]), chr(byte)) for byte in data).replace("\\", "\\e")


def test_manual_page_bytes_are_the_output():
    page = MANUAL_PAGE.read_text()
    shown = one_match(
        r"^\.B Lullwait 2\nwrites these bytes, in C notation:\n\.PP\n\.RS\n\.EX\n(.*?)\n\.EE$",
        page,
        "the bytes of Lullwait 2",
    )
    assert shown == roff_c_notation(output_of(2))
    assert int(one_match(r"the prompt \((\d+) characters, the last a blank\)", page, "the prompt's length")) == len(
        PROMPT
    )
    assert PROMPT.endswith(b" ")


def test_manual_page_tick_is_the_tick():
    tick_ms = one_match(r"ticks of (\d+) milliseconds", MANUAL_PAGE.read_text(), "the tick")
    assert int(tick_ms) == round(1000 * TICK_S)


def test_recording_shows_the_output():
    with open(RECORDING) as recording:
        header = json.loads(recording.readline())
        events = [json.loads(line) for line in recording if line.strip()]
    shown = "".join(data for _, kind, data in events if kind == "o").encode()
    n = int(one_match(r"\$ Lullwait (\d+)\r\n", shown.decode(), "the command"))
    program_part = shown.split(b"$ Lullwait %d\r\n" % n, 1)[1].rsplit(b"$ ", 1)[0]
    assert program_part == on_terminal(output_of(n))
    # Wide enough that the screen never wraps the line.
    assert header["width"] > len(PROMPT) + len(str(n))


# Where a document shows the prompt, the text around it, and what it shows:
# the prompt alone, or the line of a screen as the program begins its wait
# of five seconds.
SHOWN_PROMPTS = [
    pytest.param(README, r"^\$ \./backup\.sh\n(.*?)\n```$", 5, id="README's script"),
    pytest.param(WINDOWS_README, r"It shows\n\n    (.*?)\n\n", 5, id="Windows README"),
    pytest.param(MANUAL_PAGE, r'^writes the prompt\n\.RB \\\(lq "(.*?)" \\\(rq$', None, id="manual page"),
]


@pytest.mark.parametrize("document, pattern, n", SHOWN_PROMPTS)
def test_documents_show_the_prompt(document, pattern, n):
    shown = one_match(pattern, document.read_text(), "the prompt").encode()
    if n is None:
        assert shown == PROMPT
    else:
        output = output_of(n)
        # What a screen shows until the first redraw.
        assert shown == output[: output.index(b"\b")].rstrip()
