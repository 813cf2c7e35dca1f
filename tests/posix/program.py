"""What the end-to-end tests know of the POSIX program: where it is, how it
reports a failure, and a way to run it that can never hang a test run."""

import os
import pathlib
import re
import subprocess

from deadline import SOON_S
from emulator import EMULATOR

LULLWAIT = os.environ.get("LULLWAIT") or str(pathlib.Path(__file__).resolve().parents[2] / "build/native/Lullwait")

# The program's command line, under an emulator when it is one for another
# machine.
COMMAND = [*EMULATOR, LULLWAIT]

# Long enough for any run here that does not wait; a hang fails the test.
RUN_TIMEOUT_S = 2 * SOON_S


def report(message: str) -> re.Pattern:
    """The failure report on standard error; group 1 is the position."""
    return re.compile(rb"Exception EInOutError in module Lullwait at ([0-9A-F]{8})\.\r\n"
                      + re.escape(message.encode()) + rb"\r\n\r\n")


def run(args, **options) -> subprocess.CompletedProcess:
    """Runs Lullwait with the given arguments after its name; stdin is
    /dev/null, stdout and stderr are captured unless options say otherwise."""
    options.setdefault("stdin", subprocess.DEVNULL)
    if "stdout" not in options:
        options["stdout"] = subprocess.PIPE
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([*COMMAND, *args], timeout=RUN_TIMEOUT_S, **options)
