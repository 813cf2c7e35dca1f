"""Runs Lullwait.exe under Wine: either through `wine` with ordinary
arguments, or through Launch.exe with an exact command line.

Standard output goes to a file that is read back unless a test hands in a
descriptor of its own; standard error always goes to a file, because Wine's
explorer.exe, when it starts, holds its caller's standard error open for a
while and a pipe there would not end with the program.
"""

import os
import re
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from deadline import SOON_S
from pe_image import sections

LULLWAIT_EXE = Path(os.environ["LULLWAIT_EXE"])
LAUNCH_EXE = Path(os.environ["LAUNCH_EXE"])

# Launch.exe's exit code for a child it had to end.
TIMED_OUT = 124
# No run of these tests lasts this long unless something hangs: the longest,
# in ConsoleLaunch.exe, waits up to SOON_S for a row and again for the end.
RUN_TIMEOUT_S = 6 * SOON_S


def windows_path(path) -> str:
    # Wine's drive Z: is the Unix root.
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes
    seconds: float


def run(argv, stdout=None, timeout_s=RUN_TIMEOUT_S, cwd=None) -> Run:
    """Runs argv with standard input /dev/null. stdout: None for a file that
    is read back afterwards, otherwise a descriptor given to the program as
    it is (and Run.stdout is empty)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        completed = subprocess.run(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=out if stdout is None else stdout,
            stderr=err,
            timeout=timeout_s,
            cwd=cwd,
        )
        seconds = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return Run(completed.returncode, out.read(), err.read(), seconds)


def wine(*arguments: str):
    """argv for Lullwait.exe started by wine with these arguments."""
    return ["wine", str(LULLWAIT_EXE), *arguments]


def launch(command_line: bytes, *options: str, application=LULLWAIT_EXE):
    """argv for Launch.exe starting a program with exactly this command line.
    application None lets CreateProcessA find the program from the command
    line itself."""
    argv = ["wine", str(LAUNCH_EXE)]
    if application is not None:
        argv += ["--application", windows_path(application)]
    return argv + list(options) + [command_line.hex()]


def failure_report(stderr: bytes, module: bytes = b"Lullwait.exe"):
    """The failure report's message and position, or None when stderr holds
    something else than exactly one report."""
    match = re.fullmatch(
        rb"Exception EInOutError in module " + re.escape(module) + rb" at ([0-9A-F]{8})\.\r\n(.*)\.\r\n\r\n",
        stderr,
        re.DOTALL,
    )
    return (match.group(2), int(match.group(1), 16)) if match else None


def code_section(exe: Path):
    """The relative addresses [start, end) of the executable's .text section."""
    for section in sections(exe.read_bytes()):
        if section.name == b".text":
            return section.virtual_address, section.virtual_address + section.virtual_size
    raise AssertionError(f"{exe} has no .text section")


CONSOLE_LAUNCH_EXE = Path(os.environ["CONSOLE_LAUNCH_EXE"])

# Console input records, as ConsoleLaunch.exe takes them.
SHIFT_PRESSED = 0x10
ENHANCED_KEY = 0x100


def key(down: bool, virtual_key: int, scan_code: int, character: str = "\0", state: int = 0) -> str:
    return f"key:{int(down)}:{virtual_key:#x}:{scan_code:#x}:{ord(character)}:{state:#x}"


A_DOWN = key(True, 0x41, 0x1E, "a")
A_UP = key(False, 0x41, 0x1E, "a")
SHIFT_DOWN = key(True, 0x10, 0x2A, state=SHIFT_PRESSED)
SHIFT_UP = key(False, 0x10, 0x2A)
SHIFTED_A_DOWN = key(True, 0x41, 0x1E, "A", SHIFT_PRESSED)
SHIFTED_A_UP = key(False, 0x41, 0x1E, "A", SHIFT_PRESSED)
LEFT_DOWN = key(True, 0x25, 0x4B, state=ENHANCED_KEY)
LEFT_UP = key(False, 0x25, 0x4B, state=ENHANCED_KEY)
F1_DOWN = key(True, 0x70, 0x3B)
ENTER_DOWN = key(True, 0x0D, 0x1C, "\r")
ENTER_UP = key(False, 0x0D, 0x1C, "\r")
CTRL_C_DOWN = key(True, 0x43, 0x2E, "\x03", 0x8)
LEFT_ALT_PRESSED = 0x2
ALT_DOWN = key(True, 0x12, 0x38, state=LEFT_ALT_PRESSED)
ALT_UP = key(False, 0x12, 0x38)
# Alt+0128: the keypad's records carry nothing; Alt's release carries the
# composed character, the euro sign of code page 1252.
ALT_0128 = (
    [ALT_DOWN]
    + [
        key(down, 0x60 + digit, scan_code, state=LEFT_ALT_PRESSED)
        for digit, scan_code in ((0, 0x52), (1, 0x4F), (2, 0x50), (8, 0x48))
        for down in (True, False)
    ]
    + [key(False, 0x12, 0x38, "\x80")]
)


@dataclass
class ConsoleRun:
    log: list  # the launcher's step lines, "row0 ok", "running yes", ...
    exit_code: int  # None when the program had to be ended
    exit_ms: int  # from the last record typed to the program's end, within SOON_S
    pending: int  # records left unread in the console input buffer
    rows: dict  # row number -> text without trailing blanks
    cursor: tuple


def run_in_console(command_line: bytes, *steps: str) -> ConsoleRun:
    """Runs Lullwait.exe in a pseudo console through ConsoleLaunch.exe; the
    steps are ConsoleLaunch's, "start" among them."""
    argv = [
        "wine",
        str(CONSOLE_LAUNCH_EXE),
        "--application",
        windows_path(LULLWAIT_EXE),
        command_line.hex(),
        f"timeout:{int(SOON_S * 1000)}",
        *steps,
    ]
    result = run(argv)
    assert (result.status, result.stderr) == (0, b""), result
    console = ConsoleRun([], None, None, None, {}, None)
    for line in result.stdout.decode("latin-1").splitlines():
        tag, _, rest = line.partition(" ")
        if tag == "exit":
            if rest != "timeout":
                console.exit_code, console.exit_ms = map(int, rest.split())
        elif tag == "pending":
            console.pending = int(rest)
        elif tag == "row":
            number, _, text = rest.partition(" ")
            console.rows[int(number)] = text
        elif tag == "cursor":
            console.cursor = tuple(map(int, rest.split()))
        else:
            console.log.append(line)
    return console
