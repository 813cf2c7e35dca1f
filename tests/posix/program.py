"""What the end-to-end tests know of the POSIX program: where it is, how it
reports a failure, and a way to run it that can never hang a test run."""

import functools
import os
import pathlib
import re
import resource
import subprocess

import pytest

from deadline import SOON_S
from emulator import EMULATOR
from terminal import starts_under

LULLWAIT = os.environ.get("LULLWAIT") or str(pathlib.Path(__file__).resolve().parents[2] / "build/native/Lullwait")

# The program's command line, under an emulator when it is one for another
# machine.
COMMAND = [*EMULATOR, LULLWAIT]

# With no descriptor to spare the program can watch neither the terminal
# nor its stops.
NO_DESCRIPTORS = ((resource.RLIMIT_NOFILE, 3),)
# Nor, with no process to spare, could it start a thread.
NO_THREADS = ((resource.RLIMIT_NPROC, 1),)


@functools.cache
def under_limits(limits):
    """Skips a test of limits where the program cannot start under them at
    all: an emulator and the sanitizers' runtime (which the ASan build's
    tests run with options) need descriptors of their own, the latter
    spinning without them, and a dynamically linked build, as a
    distribution's, needs one for its loader."""
    cannot = bool(EMULATOR) or "ASAN_OPTIONS" in os.environ or not starts_under(COMMAND, limits)
    return pytest.mark.skipif(cannot, reason="the program cannot start under the limit here")


# Long enough for any run here that does not wait; a hang fails the test.
RUN_TIMEOUT_S = 2 * SOON_S


def report(message: str, module: str = "Lullwait") -> re.Pattern:
    """The failure report on standard error; group 1 is the position."""
    return re.compile(
        rb"Exception EInOutError in module "
        + re.escape(module.encode())
        + rb" at ([0-9A-F]{8})\.\r\n"
        + re.escape(message.encode())
        + rb"\r\n\r\n"
    )


def run(args, **options) -> subprocess.CompletedProcess:
    """Runs Lullwait with the given arguments after its name; stdin is
    /dev/null, stdout and stderr are captured unless options say otherwise."""
    options.setdefault("stdin", subprocess.DEVNULL)
    if "stdout" not in options:
        options["stdout"] = subprocess.PIPE
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([*COMMAND, *args], timeout=RUN_TIMEOUT_S, **options)
