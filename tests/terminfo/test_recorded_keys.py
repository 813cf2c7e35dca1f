"""What real terminals sent for the keys people press (recorded_keys.tsv),
through the POSIX key decoder: each recording is one key, whole, however its
bytes arrive, and it types what the key types on a Windows console, so that
it ends the wait exactly when the key would there. A letter typed at once
after it is a key of its own. The virtual key is not
compared: terminals send one key's bytes for another (st's Delete as F1's
ESC [ P, rxvt-unicode's Shift+F1 as F11)."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from recorded_keys import ANY_CHARACTER, MOUSE_OPENING, recorded, typed_character  # noqa: E402
from test_terminfo_keys import decode  # noqa: E402
from xterminals import TERMINALS  # noqa: E402

ROWS = recorded()
LETTER = b"x"
LETTER_KEY = (1, ord("x"), ord("X"), 0)


def test_each_terminal_typed_at_was_recorded():
    assert {terminal for terminal, _, _ in ROWS} == set(TERMINALS)


def test_every_recorded_key_is_one_key_typing_what_it_types_on_windows():
    wrong = []
    streams = [sent for _, _, sent in ROWS] + [sent + LETTER for _, _, sent in ROWS]
    decoded = decode(streams)
    for (terminal, key, sent), (at_once, arriving), followed in zip(ROWS, decoded, decoded[len(ROWS) :]):
        expected = typed_character(key)
        whole = len(at_once) == 1 and at_once == arriving and at_once[0][0] == len(sent)
        character = at_once[0][1] if at_once else None
        if expected is None:
            types = character == 0
        elif expected == ANY_CHARACTER:
            types = character not in (None, 0)
        else:
            types = character == ord(expected)
        # Escape and the letter at once are Alt with the letter; st's
        # Ctrl+Delete, ESC [ M, opens a mouse report whose three bytes
        # are any, the letter among them.
        apart = sent in (b"\x1b", MOUSE_OPENING) or all(keys == [*at_once, LETTER_KEY] for keys in followed)
        if not whole or not types or not apart:
            wrong.append(f"{terminal} {key} {sent.hex()}: {at_once} | {arriving}; then x: {followed}")
    assert wrong == [], f"{len(wrong)} of {len(ROWS)} wrong:\n" + "\n".join(wrong)
