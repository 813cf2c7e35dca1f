"""The real terminal emulators that the tests type at on a private X display:
how each is started on a command, and the two things done inside one
(tests/inside_terminal.py): recording what its keys send, and running the
program on it again and again as a shell would."""

import os
import pathlib
import subprocess
import sys
import termios

from deadline import SOON_S
from xdisplay import children, end_pid, end_process, holds_within, wait_until

INSIDE = str(pathlib.Path(__file__).resolve().parent / "inside_terminal.py")
TIMEOUT_S = 3 * SOON_S
# Seen once on a loaded machine: an xterm that could not open the fresh
# display and ended at once. It gets another chance; nothing has run yet.
STARTS = 3
GEOMETRY = "80x10+0+0"

# Each terminal's command line, as Debian installs it, up to the -e that
# runs a command in it.
TERMINALS = {
    "xterm": ["xterm", "-geometry", GEOMETRY],
    "rxvt-unicode": ["urxvt", "-geometry", GEOMETRY],
    "st": ["stterm", "-g", GEOMETRY],
    "mlterm": ["mlterm", "--geometry", GEOMETRY],
    "sakura": ["sakura", "-c", "80", "-r", "10"],
}


def descendants(pid):
    for child in children(pid):
        yield child
        yield from descendants(child)


def arguments_of(pid) -> list:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().decode(errors="replace").split("\0")
    except OSError:
        return []  # gone meanwhile


def runs(pid, program) -> bool:
    """True if the process runs program: the command's first word, or the
    script that its interpreter runs. A terminal's own helper process has
    the whole command among its arguments."""
    return program in arguments_of(pid)[:2]


def terminal_of(pid):
    """The terminal on the process's standard input, opened without
    becoming anybody's controlling terminal."""
    return os.open(os.readlink(f"/proc/{pid}/fd/0"), os.O_RDWR | os.O_NOCTTY)


def start(display, name, command, directory) -> subprocess.Popen:
    """The terminal `name` running command in directory, once its window
    is up and has the keyboard focus."""
    directory = pathlib.Path(directory)
    for _ in range(STARTS):
        # What a terminal writes of its own (settings, logs, caches) goes
        # there, not into the home of whoever runs the tests.
        environment = dict(
            display.env,
            HOME=str(directory),
            XDG_CONFIG_HOME=str(directory / ".config"),
            XDG_CACHE_HOME=str(directory / ".cache"),
        )
        process = subprocess.Popen(
            [*TERMINALS[name], "-e", *command],
            cwd=directory,
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        window = display.window("--onlyvisible", "--pid", str(process.pid), owner=process)
        if window is not None:
            display.focus(window)
            return process
        end_process(process)
    raise AssertionError(f"{name} ended {STARTS} times before it showed a window")


class Terminal:
    """A terminal emulator running inside_terminal.py with `arguments`, in
    `directory`, its window focused on the display."""

    def __init__(self, display, name, directory, *arguments):
        self.display = display
        self.directory = pathlib.Path(directory)
        self.process = start(display, name, [sys.executable, INSIDE, *arguments], directory)
        found = []
        try:
            wait_until(
                lambda: found.extend(pid for pid in descendants(self.process.pid) if runs(pid, INSIDE)) or found,
                f"the script in {name}",
                TIMEOUT_S,
            )
            self.inside = found[0]
            self.fd = terminal_of(self.inside)
        except BaseException:
            end_process(self.process)
            raise

    def close(self):
        """Ends the terminal and whatever it still runs."""
        os.close(self.fd)
        left = list(descendants(self.process.pid))
        end_process(self.process)
        for pid in left:
            end_pid(pid)

    def key(self, *keys):
        """Types the keys one after the other, as fast as a person never
        could."""
        self.display.xdotool("key", "--delay", "1", *keys)

    def canonical(self) -> bool:
        return bool(termios.tcgetattr(self.fd)[3] & termios.ICANON)

    def file_text(self, name, timeout_s):
        """The file the script writes, once it is there; None if it does
        not come within timeout_s."""
        path = self.directory / name
        return path.read_text() if holds_within(path.exists, timeout_s) else None


def record_keys(display, name, directory, keys, nothing_s):
    """What the terminal sends for each key, typed alone: key -> bytes;
    a key it sends nothing for within nothing_s is left out."""
    terminal = Terminal(display, name, directory, "record")
    try:
        recorded = pathlib.Path(directory) / "recorded"
        wait_until(recorded.exists, "the recorder", TIMEOUT_S)
        sent = {}
        for key in keys:
            seen = len(recorded.read_text().splitlines())
            terminal.key(key)
            if holds_within(lambda: len(recorded.read_text().splitlines()) > seen, nothing_s):
                sent[key] = bytes.fromhex(recorded.read_text().splitlines()[seen])
        return sent
    finally:
        terminal.close()
