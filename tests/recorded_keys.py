"""What real terminal emulators send for the keys people press, recorded from
the terminals themselves (tools/record-keys writes recorded_keys.tsv), and
what each key types on a Windows console, where the program decides by that
alone whether the key ends the wait.

A key is named as xdotool names it: modifiers and a keysym, "ctrl+shift+Up".
The keypad is typed as xdotool types it, with NumLock off: KP_0 is the digit,
KP_Home the keypad's 7 without NumLock."""

import pathlib

TABLE = pathlib.Path(__file__).resolve().parent / "recorded_keys.tsv"

# What opens a mouse report, which takes the next three bytes with it. A
# key can send it too: st's Ctrl+Delete, the FreeBSD console's F1.
MOUSE_OPENING = b"\x1b[M"

# The keys typed at every terminal, in this order. Ctrl+C, Ctrl+Z and
# Ctrl+\ are left out: the terminal makes signals of them. So is
# Ctrl+Alt+F5, which the X server takes for a switch of virtual terminals.
KEYS = [
    "a",
    "z",
    "shift+a",
    "ctrl+a",
    "ctrl+e",
    "0",
    "5",
    "9",
    "space",
    "Return",
    "Tab",
    "BackSpace",
    "Escape",
    "shift+Tab",
    "ctrl+BackSpace",
    "alt+a",
    "alt+shift+a",
    "alt+1",
    "alt+Return",
    "Up",
    "Down",
    "Left",
    "Right",
    "Home",
    "End",
    "Insert",
    "Delete",
    "Prior",
    "Next",
    *(f"F{number}" for number in range(1, 13)),
    *(
        f"{modifier}+{key}"
        for modifier in ("shift", "ctrl", "alt")
        for key in ("Up", "Right", "Home", "End", "Insert", "Delete", "Prior", "Next", "F1", "F5", "F12")
    ),
    "ctrl+shift+Up",
    "ctrl+shift+Home",
    "ctrl+shift+Insert",
    "ctrl+shift+Delete",
    "ctrl+shift+Prior",
    "ctrl+shift+F5",
    "alt+shift+Up",
    "alt+shift+Delete",
    "ctrl+alt+Up",
    "ctrl+alt+Delete",
    "KP_0",
    "KP_5",
    "KP_9",
    "KP_Enter",
    "KP_Add",
    "KP_Subtract",
    "KP_Multiply",
    "KP_Divide",
    "KP_Decimal",
    "KP_Home",
    "KP_Up",
    "KP_Begin",
    "KP_Delete",
    "KP_Insert",
]

# Keys a terminal keeps for its own commands, typed at it they would change
# the terminal rather than reach the program: mlterm's screens and ptys.
KEPT = {
    "mlterm": {"ctrl+F1", "shift+F1", "shift+F5"},
}

# Any character at all: the one the terminal's bytes carry for Alt, or Ctrl
# with Backspace, differs between terminals.
ANY_CHARACTER = "any"

_CHARACTERS = {
    "space": " ",
    "Return": "\r",
    "Tab": "\t",
    "BackSpace": "\x7f",
    "Escape": "\x1b",
    "KP_Enter": "\r",
    "KP_Add": "+",
    "KP_Subtract": "-",
    "KP_Multiply": "*",
    "KP_Divide": "/",
    "KP_Decimal": ".",
}


def typed_character(key):
    """What the key types on a Windows console: a character, ANY_CHARACTER,
    or None for a key that types nothing (arrows, navigation and function
    keys, with any modifier, and the keypad's without NumLock)."""
    *modifiers, name = key.split("+")
    if name.startswith("KP_") and name[3:].isdigit():
        name = name[3:]
    if len(name) == 1 and name.isalnum():
        character = name.upper() if "shift" in modifiers else name
        if "ctrl" in modifiers and name.isalpha():
            character = chr(ord(name) & 0x1F)
    elif name in _CHARACTERS:
        character = _CHARACTERS[name]
    else:
        return None
    if name == "Tab" and "shift" in modifiers:
        return "\t"  # back tab types a tab
    if "alt" in modifiers or modifiers and name == "BackSpace":
        return ANY_CHARACTER
    return character


def recorded():
    """(terminal, key, bytes) for every key recorded."""
    rows = []
    for line in TABLE.read_text().splitlines():
        if line and not line.startswith("#"):
            terminal, key, hex_bytes = line.split("\t")
            rows.append((terminal, key, bytes.fromhex(hex_bytes)))
    return rows
