"""What runs a POSIX program built for another machine, as
qemu-aarch64-static: the command line that LULLWAIT_EMULATOR names, put in
front of the program's; empty for a program of this machine. And the
machines by Debian's names: this one, and the one the build is for."""

import os
import shlex
import shutil
import subprocess

EMULATOR = shlex.split(os.environ.get("LULLWAIT_EMULATOR", ""))
if EMULATOR:
    EMULATOR[0] = shutil.which(EMULATOR[0]) or EMULATOR[0]


def this_machine() -> str:
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()


def debian_architecture() -> str:
    """A foreign machine's build names it; this machine's, dpkg."""
    return os.environ.get("LULLWAIT_DEBIAN_ARCHITECTURE") or this_machine()
