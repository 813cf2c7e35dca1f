"""What the end-to-end tests know of the POSIX program: where it is, the
texts it writes, and a way to run it that can never hang a test run."""

import os
import pathlib
import re
import subprocess

LULLWAIT = os.environ.get("LULLWAIT") or str(pathlib.Path(__file__).resolve().parents[2] / "build/native/Lullwait")

PROMPT = b"Press any key to continue . . . "
USAGE = (b"Usage:\r\n"
         b"    Lullwait n\r\n"
         b"where n is the number of seconds to wait before continuing.\r\n"
         b"Lullwait is made by the Lullwait developers.\r\n")

# Long enough for any run here that does not wait; a hang fails the test.
RUN_TIMEOUT_S = 20


def unrecognised(argument: bytes) -> bytes:
    return b"Unrecognised argument " + argument + b"\r\n" + USAGE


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
    return subprocess.run([LULLWAIT, *args], timeout=RUN_TIMEOUT_S, **options)
