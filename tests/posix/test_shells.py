"""Lullwait under the interactive shells a user may have, with their own job
control on a terminal of their own: stopped by Ctrl+Z or by SIGSTOP, which
nothing can catch, brought back with fg, sent on with bg, or started in the
background and brought to the foreground. Every shell handles the terminal
otherwise while a job is stopped: bash and zsh put modes of their own on it,
the others put back what they saved from the job before they continue it,
and fg may or may not continue a job that was never stopped. Each case
checks the wait's line once it is back in the foreground, that the shell
reads commands in the modes it had before the wait, and that what is typed
after the wait goes to the next program.

Without an emulator only: qemu-user cannot be stopped and continued as one
process with the program it runs, and the shells' timing would drown in its
own.

And with no job control at all: a terminal that is not the wait's
controlling one, as `su user -c` and `setsid -w` start it."""

import os
import re
import shlex
import signal
import subprocess
import time

import pytest

from deadline import SOON_S
from emulator import EMULATOR
from expected import SHOWN_PROMPT, ended_by_a_key
from program import COMMAND, RUN_TIMEOUT_S
from terminal import PROMPT_ENDS, console_modes, on_terminal, start_shell

NOT_EMULATED = pytest.mark.skipif(bool(EMULATOR), reason="job control of an emulated program")

# Every shell started interactively, without a file of its own settings, and
# with "$ " as its prompt. A shell not installed is a failure, not a skip:
# tools/install-deps installs them all.
SHELLS = {
    "bash": ["bash", "--norc", "--noprofile", "-i"],
    "dash": ["dash", "-i"],
    "zsh": ["zsh", "-f", "-i"],
    "mksh": ["mksh", "-i"],
    "busybox ash": ["busybox", "ash", "-i"],
    "ksh93": ["ksh93", "-i"],
    "fish": ["fish", "--no-config", "-i", "-C", "function fish_prompt; printf '$ '; end"],
    "yash": ["yash", "--norcfile", "-i"],
    "tcsh": ["tcsh", "-f", "-i"],
}

# Typed first: root's shells take no prompt from the environment, and zsh
# marks a paste even on a dumb terminal.
PROMPT_SETTING = {shell: b"PS1='$ '\r" for shell in SHELLS}
PROMPT_SETTING["zsh"] = b"unset zle_bracketed_paste; unsetopt prompt_sp; PS1='$ '\r"
PROMPT_SETTING["fish"] = b""
PROMPT_SETTING["tcsh"] = b"set prompt='$ '\r"

# After a SIGSTOP and a bg, tcsh has no current job for a bare fg, with
# any command: it takes the job by its number.
FOREGROUND = {shell: b"fg" for shell in SHELLS}
FOREGROUND["tcsh"] = b"fg %1"

# `stty -g`: the modes, as colon-separated hexadecimal numbers.
STTY = re.compile(rb"\n([0-9a-f]+(?::[0-9a-f]+){20,})\r\n")

SECONDS = 5


def run(terminal, command_line: bytes):
    """Types a command line and gives where its output starts."""
    mark = len(terminal.output)
    terminal.type(command_line + b"\r")
    return mark


def shell_modes(terminal) -> bytes:
    """The modes the shell runs a command in, as `stty -g` gives them."""
    mark = run(terminal, b"stty -g")
    assert terminal.wait_for(lambda: STTY.search(terminal.output, mark) is not None, SOON_S), bytes(
        terminal.output[mark:]
    )
    return STTY.search(terminal.output, mark).group(1)


def back_at_the_prompt(terminal, mark):
    assert terminal.wait_for(lambda: terminal.output[mark:].endswith(PROMPT_ENDS), SOON_S), bytes(
        terminal.output[mark:]
    )


def shell_reads_again(terminal):
    """Waits until the shell has run a command typed after the last one.
    Its prompt alone does not tell: the job that bg continues tells its
    shell so with a SIGCHLD, and busybox ash loses the prompt it is writing
    when that signal cuts the write short (under load, a few runs in a
    hundred), though it reads the next line all the same."""
    mark = run(terminal, b"echo rea''dy")
    assert terminal.wait_for(lambda: b"ready\r\n" in terminal.output[mark:], SOON_S), bytes(terminal.output[mark:])


def wait_line_whole(terminal):
    """The cursor's row reads as the wait's own line does, the prompt and a
    count, with the cursor after the count, where the next rewrite's
    backspace expects it."""

    def whole():
        screen = terminal.screen
        row = terminal.line(screen.cursor.y)
        return re.fullmatch(re.escape(SHOWN_PROMPT) + r" [1-9]", row) is not None and screen.cursor.x == len(row)

    shown = terminal.wait_for(whole, SOON_S)
    screen = terminal.screen
    assert shown, (terminal.line(screen.cursor.y), screen.cursor.x)


def stop(terminal, how):
    """Stops the wait in the foreground, by Ctrl+Z or by SIGSTOP to its
    process group, and waits for the shell's prompt."""
    wait_group = os.tcgetpgrp(terminal.master)
    mark = len(terminal.output)
    if how == "Ctrl+Z":
        terminal.type(b"\x1a")
    else:
        os.killpg(wait_group, signal.SIGSTOP)
    back_at_the_prompt(terminal, mark)


def first_redraw(terminal, mark):
    count = str(SECONDS).encode()
    assert terminal.wait_for(lambda: b"\b" + count in terminal.output[mark:], SOON_S), bytes(terminal.output[mark:])


# What happens to the wait once it is on the terminal, each step in turn.
CASES = {
    "Ctrl+Z, fg": ["Ctrl+Z", "fg"],
    "SIGSTOP, fg": ["SIGSTOP", "fg"],
    "SIGSTOP, bg, fg": ["SIGSTOP", "bg", "fg"],
    "started with &, fg": ["fg"],
}


# Where the terminal is not left as the shell had it, and why. SIGSTOP
# cannot be caught, so the shell finds the terminal in console mode: yash
# saves it as the job's modes and puts it back once the job has ended, after
# the wait has put back its own.
KNOWN = {
    ("yash", "SIGSTOP, fg"): "yash puts back the modes it saved at the stop after the job",
    ("yash", "SIGSTOP, bg, fg"): "yash puts back the modes it saved at the stop after the job",
}
ROWS = [
    pytest.param(
        shell,
        case,
        id=f"{shell}-{case}",
        marks=([pytest.mark.xfail(strict=True, reason=KNOWN[shell, case])] if (shell, case) in KNOWN else []),
    )
    for shell in SHELLS
    for case in CASES
]


@NOT_EMULATED
@pytest.mark.parametrize("shell, case", ROWS)
def test_wait_under_a_shells_job_control(terminal, tmp_path, shell, case):
    start_shell(terminal, tmp_path, SHELLS[shell], RUN_TIMEOUT_S, PROMPT_SETTING[shell])
    before = shell_modes(terminal)
    in_background = case.startswith("started with &")
    wait = shlex.join([*COMMAND, str(SECONDS)]).encode()
    mark = run(terminal, wait + (b" &" if in_background else b""))
    first_redraw(terminal, mark)
    for step in CASES[case]:
        if step in ("Ctrl+Z", "SIGSTOP"):
            stop(terminal, step)
        elif step == "bg":
            run(terminal, b"bg")
            shell_reads_again(terminal)
        else:
            run(terminal, FOREGROUND[shell])
    wait_line_whole(terminal)
    mark = len(terminal.output)
    terminal.type(b"k")
    back_at_the_prompt(terminal, mark)
    # The shell reads in its own modes again, and the next program reads
    # what is typed once it runs (stty has ended before head starts).
    mark = run(terminal, b"stty -g; head -n 1")
    assert terminal.wait_for(lambda: STTY.search(terminal.output, mark) is not None, SOON_S), bytes(
        terminal.output[mark:]
    )
    assert STTY.search(terminal.output, mark).group(1) == before
    terminal.type(b"typed after\r")
    assert terminal.wait_for(
        lambda: b"typed after\r\ntyped after\r\n" in terminal.output[mark:] and terminal.output.endswith(PROMPT_ENDS),
        SOON_S,
    ), bytes(terminal.output[mark:])


# In a session of its own the terminal has no foreground for the wait, and
# nothing can stop it or move it to the background: it is read as a console,
# a key ends the wait, and the keys after it stay for the next reader.
def test_wait_on_a_terminal_not_its_controlling_one_reads_it_as_a_console(terminal, found):
    terminal.started_s = time.monotonic()
    terminal.process = subprocess.Popen(
        ["setsid", "-w", *COMMAND, str(SECONDS)], stdin=terminal.slave, stdout=terminal.slave, stderr=terminal.slave
    )
    assert terminal.wait_for_modes(console_modes(found), SOON_S) == [], bytes(terminal.output)
    terminal.type(b"kz")
    assert terminal.wait_exit(SOON_S) == 0
    assert terminal.output in [on_terminal(output) for output in ended_by_a_key(SECONDS)], bytes(terminal.output)
    assert terminal.modes_differ_from(found) == []
    assert terminal.unread() == b"z"
