"""The system calls a wait makes at each tick on a terminal, as strace sees
them: for the test that keeps the POSIX program's tick at its floor, and for
the benchmark that reports it (bench/run.py). Counted, not timed, so the
figures hold on any machine."""

import os
import pty
import re
import select
import shutil
import signal
import tempfile
import time

STRACE = shutil.which("strace")

# What a wait of this design must do at every tick: look whether it is in
# the terminal's foreground (tcgetpgrp, beside its own process group), count
# the bytes waiting (FIONREAD) and sleep watching for more (ppoll). A tick
# that rewrites the counter adds its one write.
QUIET_TICK_FLOOR = 4

# "name(" at the start of a line of `strace -f -o`, after the pid; a signal's
# or an exit's line has none.
CALL = re.compile(rb"^\d+ +([a-z_0-9]+)\(", re.M)


def tick_calls(argv, deadline_s: float) -> list:
    """The names of the calls of each whole tick of argv, run on a
    pseudo-terminal of its own (its controlling terminal, in the
    foreground) with nothing typed: from the call after one sleep to the
    next sleep, that one included. The start before the first sleep and the
    end after the last are left out."""
    with tempfile.NamedTemporaryFile() as trace:
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execv(STRACE, [STRACE, "-f", "-o", trace.name, *argv])
            finally:
                os._exit(127)
        ended = False
        try:
            end_s = time.monotonic() + deadline_s
            while not ended and time.monotonic() < end_s:
                if select.select([master], [], [], max(0.0, end_s - time.monotonic()))[0]:
                    try:
                        os.read(master, 4096)
                    except OSError:
                        ended = True  # the program has ended and closed the terminal
        finally:
            os.close(master)
            if not ended:
                os.kill(pid, signal.SIGKILL)
            _, status = os.waitpid(pid, 0)
        if not ended:
            raise RuntimeError(f"{argv} did not end within {deadline_s} s")
        if status != 0:
            raise RuntimeError(f"strace {argv} ended with status {status}")
        names = [name.decode() for name in CALL.findall(open(trace.name, "rb").read())]
    ticks, tick = [], None
    for name in names:
        if tick is not None:
            tick.append(name)
        if name == "ppoll":
            if tick is not None:
                ticks.append(tick)
            tick = []
    return ticks


def quiet_and_redraw(ticks):
    """The ticks that wrote nothing, and those that rewrote the counter."""
    return [t for t in ticks if "write" not in t], [t for t in ticks if "write" in t]
