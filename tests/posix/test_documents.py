"""What the documents show of the program's output, against what the program
writes today: the manual page's bytes, its od listing and the remark on
its layout, its tick, the recorded demo and its animation, and the prompt
as the documents show it on a screen or quote it. Each is written by hand
or recorded once, and nothing else would notice that it went stale."""

import functools
import json
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pyte
import pytest

from expected import PROMPT, SHOWN_PROMPT, TICK_S
from program import COMMAND
from terminal import on_terminal

REPO = Path(__file__).resolve().parents[2]
README = REPO / "README.md"
MANUAL_PAGE = REPO / "doc/Lullwait.1"
RECORDING = REPO / "doc/countdown.cast"
ANIMATION = REPO / "doc/countdown.svg"
WINDOWS_README = REPO / "packaging/windows/README.txt.in"

# Every document a reader may find the program's texts in, today or after a
# text has moved from one to another; NEWS.md tells what earlier releases
# wrote, and is left out.
DOCUMENTS = sorted(
    {
        *REPO.glob("*.md"),
        *REPO.glob("doc/*.md"),
        *REPO.glob("doc/*.1"),
        *REPO.glob("packaging/**/*.md"),
        *REPO.glob("packaging/**/README*"),
    }
    - {REPO / "NEWS.md"}
)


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


def places(pattern, what):
    """What pattern finds in the documents, wherever it stands: a text may
    move from one document to another, and each copy is checked."""
    found = [match for document in DOCUMENTS for match in re.findall(pattern, document.read_text(), re.MULTILINE)]
    assert found, f"{what}: found in none of {[str(document.relative_to(REPO)) for document in DOCUMENTS]}"
    return found


def test_documents_quote_the_prompt():
    # As prose quotes it, wrapped over lines: `Lullwait 5` shows "Press ...".
    for quoted in places(r'`Lullwait \d+` shows "([^"`]*)"', "the prompt quoted"):
        assert re.sub(r"\s*\n\s*", " ", quoted) == SHOWN_PROMPT


OD_BYTES_PER_LINE = 16
ORDINALS = ["first", "second", "third", "fourth", "fifth"]


def test_od_layout_remark_is_the_listing():
    # The remark below the od listing: a trailing blank shows as nothing, so
    # it says where the prompt's is, the last byte of a line of od's.
    assert PROMPT.endswith(b" ")
    assert len(PROMPT) % OD_BYTES_PER_LINE == 0, "the prompt no longer ends a line of od -c: drop the remark"
    line = ORDINALS[len(PROMPT) // OD_BYTES_PER_LINE - 1]
    for remark in places(r"\b([Tt]he \w+ line ends with the prompt's trailing blank), four columns wide", "od remark"):
        assert remark.lower() == f"the {line} line ends with the prompt's trailing blank"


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


def animation_frames():
    """The screens doc/countdown.svg shows, one a frame, each row without its
    trailing blanks: svg-term draws a frame's rows as texts placed on a grid
    of character cells, some of them in symbols that a frame places."""
    svg = "{http://www.w3.org/2000/svg}"
    href = "{http://www.w3.org/1999/xlink}href"
    root = ElementTree.parse(ANIMATION).getroot()
    symbols = {symbol.get("id"): symbol for symbol in root.iter(svg + "symbol")}
    # The view is the terminal's size in cells of cell_width, the first
    # row's baseline at the first text's y.
    view = [e for e in root.iter(svg + "svg") if e.get("viewBox")][0]
    _, _, view_width, view_height = map(float, view.get("viewBox").split())
    header = json.loads(RECORDING.read_text().splitlines()[0])
    columns, rows = header["width"], header["height"]
    cell_width, cell_height = view_width / columns, view_height / rows
    baseline = float(next(root.iter(svg + "text")).get("y"))
    # The frames side by side in one strip, which the animation slides.
    animated = [g for g in view.iter(svg + "g") if "animation-name" in g.get("style", "")][0]
    frames = []
    for frame in animated.find(svg + "svg").findall(svg + "svg"):
        cells = {}
        placed = [(frame, 0.0)] + [
            (symbols[use.get(href)[1:]], float(use.get("y", "0"))) for use in frame.iter(svg + "use")
        ]
        for parent, dy in placed:
            for text in parent.findall(svg + "text"):
                row = round((float(text.get("y")) + dy - baseline) / cell_height)
                column = round(float(text.get("x", "0")) / cell_width)
                for offset, character in enumerate(text.text):
                    cells[row, column + offset] = character
        frames.append(["".join(cells.get((row, c), " ") for c in range(columns)).rstrip() for row in range(rows)])
    return frames


def recording_screens():
    """The screens the recording shows: the empty one, then one after each
    piece of output."""
    header, *events = [json.loads(line) for line in RECORDING.read_text().splitlines() if line.strip()]
    screen = pyte.Screen(header["width"], header["height"])
    stream = pyte.ByteStream(screen)
    screens = [[row.rstrip() for row in screen.display]]
    for _, kind, data in events:
        if kind == "o":
            stream.feed(data.encode())
            screens.append([row.rstrip() for row in screen.display])
    return screens


def test_animation_shows_the_recording():
    # Made from the recording by tools/make-demo-svg, and committed beside it.
    frames = animation_frames()
    assert any(row.startswith(SHOWN_PROMPT) for frame in frames for row in frame), frames
    assert frames == recording_screens()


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
