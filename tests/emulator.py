"""What runs a POSIX program built for another machine, as
qemu-aarch64-static: the command line that LULLWAIT_EMULATOR names, put in
front of the program's; empty for a program of this machine."""

import os
import shlex
import shutil

EMULATOR = shlex.split(os.environ.get("LULLWAIT_EMULATOR", ""))
if EMULATOR:
    EMULATOR[0] = shutil.which(EMULATOR[0]) or EMULATOR[0]
