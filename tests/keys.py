"""Keys that a terminal sends as a sequence and whose character is the
question: the keypad's and back tab, which type one, the same keys with
Alt, which type none, keys that the decoder has no name for, and the keys
of xterm's modifyOtherKeys and of the CSI u encoding (kitty, foot, ...),
which type what a Windows console on a US keyboard types for them. The
end-to-end tests of sequences type each during a wait, and the random runs
take them into their vocabulary; a word's name is what the runs' cases
found failing (FOUND in test_properties.py) call it by, so a name stays."""

from typing import NamedTuple


class KeySequence(NamedTuple):
    name: str
    data: bytes
    # Types a character on a Windows console, and so ends the wait.
    types: bool


def typing(name, data):
    return KeySequence(name, data, True)


def silent(name, data):
    return KeySequence(name, data, False)


KEY_SEQUENCES = [
    # The keypad in keypad-transmit mode and back tab: keys that type a
    # character. Back tab is also what most terminals send for Alt with
    # Shift+Tab.
    typing("keypad enter", b"\x1bOM"),
    typing("keypad +", b"\x1bOk"),
    typing("keypad 1", b"\x1bOq"),
    typing("shift+tab", b"\x1b[Z"),
    # Alt with them, in the modifier parameter and as an ESC in front: a
    # key that types nothing. So is Alt with an arrow or a function key.
    silent("alt+keypad 1 ss3", b"\x1bO3q"),
    silent("alt+keypad 1 ss3 1;3", b"\x1bO1;3q"),
    silent("alt+keypad enter ss3", b"\x1bO3M"),
    silent("alt+shift+tab csi", b"\x1b[1;3Z"),
    silent("alt+keypad 1", b"\x1b\x1bOq"),
    silent("alt+keypad +", b"\x1b\x1bOk"),
    silent("alt+keypad enter", b"\x1b\x1bOM"),
    silent("alt+shift+tab", b"\x1b\x1b[Z"),
    silent("alt+up", b"\x1b\x1b[A"),
    silent("alt+f1", b"\x1b\x1bOP"),
    # Keys that the decoder does not name, alone and, as they are shaped
    # like a key, with Alt as an ESC in front, a key all the same: PuTTY's
    # F11 in its VT100+ mode, ESC O Z, which no terminal sends for back
    # tab, and its Alt+F5 and Alt+F12, the last with a final byte that is no
    # letter; xterm's and rxvt's keys with a number, a private marker
    # (modifyCursorKeys) or a modifier, and the Sun console's Again.
    silent("ss3 Z", b"\x1bOZ"),
    silent("alt+ss3 Z", b"\x1b\x1bOZ"),
    silent("alt+f5 putty", b"\x1b\x1bOT"),
    silent("alt+f12 putty", b"\x1b\x1bO["),
    silent("alt+42~", b"\x1b\x1b[42~"),
    silent("alt+2D", b"\x1b\x1b[2D"),
    silent("alt+shift+left modified", b"\x1b\x1b[>1;2D"),
    silent("alt+ctrl+left modified", b"\x1b\x1b[>1;5D"),
    silent("alt+again", b"\x1b\x1b[193z"),
    silent("alt+unknown", b"\x1b\x1b[99~"),
    silent("alt+99^", b"\x1b\x1b[99^"),
    # modifyOtherKeys ("mok") and CSI u keys that type a character: a
    # control character, a letter alone, with Shift or with Alt, Enter and
    # Space with Shift, Escape.
    typing("shift+enter mok", b"\x1b[27;2;13~"),
    typing("ctrl+enter mok", b"\x1b[27;5;13~"),
    typing("ctrl+enter csi u", b"\x1b[13;5u"),
    typing("ctrl+a mok", b"\x1b[27;5;97~"),
    typing("ctrl+a csi u", b"\x1b[97;5u"),
    typing("ctrl+i mok", b"\x1b[27;5;105~"),
    typing("ctrl+m mok", b"\x1b[27;5;109~"),
    typing("shift+space mok", b"\x1b[27;2;32~"),
    typing("alt+a mok", b"\x1b[27;3;97~"),
    typing("alt+a csi u", b"\x1b[97;3u"),
    typing("esc csi u", b"\x1b[27u"),
    typing("a csi u", b"\x1b[97u"),
    typing("shift+a csi u", b"\x1b[97;2u"),
    # And those that type none: Ctrl+Tab, Ctrl+-, a letter with Ctrl and
    # Alt, and kitty's keys of its own, F13 and a modifier pressed alone.
    silent("ctrl+tab mok", b"\x1b[27;5;9~"),
    silent("ctrl+tab csi u", b"\x1b[9;5u"),
    silent("ctrl+- mok", b"\x1b[27;5;45~"),
    silent("ctrl+alt+a csi u", b"\x1b[97;7u"),
    silent("f13 kitty", b"\x1b[57376u"),
    silent("left shift kitty", b"\x1b[57441u"),
]
