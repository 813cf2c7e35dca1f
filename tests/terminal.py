"""A program on a pseudo-terminal of its own, as a user at a terminal runs it:
the slave side is its controlling terminal and standard input, output and
error, and its process group is in the foreground, so Ctrl+C reaches it. A
screen emulator shows what the user would see. For job control, a little
shell can run it instead, in a process group of its own. The test holds the
slave side, so it sees the modes at any moment and reads back what the
program left unread."""

import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import termios
import time

import pyte
import pytest

from descriptors import waiting_bytes

COLUMNS = 80
ROWS = 24


def default_interrupt():
    """For preexec_fn: Ctrl+C as a shell leaves it for a foreground command,
    even when these tests run in the background with SIGINT ignored."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _become_foreground_of_stdin_terminal():
    default_interrupt()
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def on_terminal(data: bytes) -> bytes:
    """What the terminal shows of the bytes written: its output processing
    puts a carriage return before every line feed."""
    return data.replace(b"\n", b"\r\n")


def copy_modes(modes):
    """A copy of a tcgetattr list that can be changed without changing it."""
    return [list(part) if isinstance(part, list) else part for part in modes]


# The names in each flag word of a tcgetattr list, for saying how two sets
# of modes differ; a field of several bits is told by its value.
_FLAG_NAMES = [
    ("iflag", "IGNBRK BRKINT IGNPAR PARMRK INPCK ISTRIP INLCR IGNCR ICRNL IUCLC IXON IXANY IXOFF IMAXBEL"),
    ("oflag", "OPOST OLCUC ONLCR OCRNL ONOCR ONLRET OFILL OFDEL NLDLY CRDLY TABDLY BSDLY VTDLY FFDLY"),
    ("cflag", "CBAUD CSIZE CSTOPB CREAD PARENB PARODD HUPCL CLOCAL CIBAUD CRTSCTS"),
    ("lflag", "ISIG ICANON XCASE ECHO ECHOE ECHOK ECHONL NOFLSH TOSTOP ECHOCTL ECHOPRT ECHOKE FLUSHO PENDIN IEXTEN"),
]
_CONTROL_CHARACTER_NAMES = (
    "VINTR VQUIT VERASE VKILL VEOF VTIME VMIN VSWTC VSTART VSTOP VSUSP VEOL VREPRINT " "VDISCARD VWERASE VLNEXT VEOL2"
)


def _flag_differences(field, names, value, expected):
    differences = []
    unnamed = value ^ expected
    for name in names.split():
        mask = getattr(termios, name)
        unnamed &= ~mask
        if value & mask == expected & mask:
            continue
        if mask & (mask - 1):
            differences.append(f"{name}: {value & mask:#o}, expected {expected & mask:#o}")
        else:
            differences.append(
                f"{name}: {'set' if value & mask else 'clear'}, expected " f"{'set' if expected & mask else 'clear'}"
            )
    if unnamed:
        differences.append(f"{field} bits {unnamed:#o}: {value & unnamed:#o}, expected {expected & unnamed:#o}")
    return differences


def mode_differences(modes, expected) -> list:
    """How the tcgetattr list modes differs from expected, one line for each
    flag, speed and control character by its name ("ICANON: set, expected
    clear"); empty when they are the same, so that a test asserts it empty."""
    differences = []
    for index, (field, names) in enumerate(_FLAG_NAMES):
        differences += _flag_differences(field, names, modes[index], expected[index])
    for index, field in ((4, "ispeed"), (5, "ospeed")):
        if modes[index] != expected[index]:
            differences.append(f"{field}: {modes[index]}, expected {expected[index]}")
    characters = {getattr(termios, name): name for name in _CONTROL_CHARACTER_NAMES.split()}
    for index, (character, expected_character) in enumerate(zip(modes[6], expected[6])):
        if character != expected_character:
            name = characters.get(index, f"control character {index}")
            differences.append(f"{name}: {character!r}, expected {expected_character!r}")
    return differences


def console_modes(found, own_reads=True):
    """What the console layer makes of the modes it found while it waits
    for keys. With a descriptor of its own to read the terminal through,
    which never waits, a read in console mode waits for a byte (with a
    VTIME that only marks the mode as the program's); without one, as when
    no descriptor is left to open, a read returns at once."""
    expected = copy_modes(found)
    expected[0] &= ~termios.IXON
    expected[3] &= ~(termios.ICANON | termios.ECHO)
    expected[6][termios.VMIN] = 1 if own_reads else 0
    expected[6][termios.VTIME] = 1 if own_reads else 0
    return expected


# Signals that end a job at a terminal, each with the key that sends it
# there (None: only kill sends it): the keys', the usual ones from outside,
# and one of each kind that nobody thinks of, a real-time signal at either
# end of their range and one whose default also dumps core among them.
ENDING_SIGNALS = [
    pytest.param(signal.SIGINT, b"\x03", id="SIGINT by Ctrl+C"),
    pytest.param(signal.SIGQUIT, b"\x1c", id="SIGQUIT by Ctrl+backslash"),
    pytest.param(signal.SIGTERM, None, id="SIGTERM"),
    pytest.param(signal.SIGHUP, None, id="SIGHUP"),
    pytest.param(signal.SIGALRM, None, id="SIGALRM"),
    pytest.param(signal.SIGUSR1, None, id="SIGUSR1"),
    pytest.param(signal.SIGPWR, None, id="SIGPWR"),
    pytest.param(signal.SIGIO, None, id="SIGIO"),
    pytest.param(signal.SIGSTKFLT, None, id="SIGSTKFLT"),
    pytest.param(signal.SIGSYS, None, id="SIGSYS"),
    pytest.param(signal.SIGRTMIN, None, id="SIGRTMIN"),
    pytest.param(signal.SIGRTMAX, None, id="SIGRTMAX"),
]

# For ShellJob: a descriptor the program starts without.
CLOSED = -1

# What a shell puts back to the default for the commands it starts.
_JOB_SIGNALS = (
    signal.SIGINT,
    signal.SIGQUIT,
    signal.SIGTERM,
    signal.SIGHUP,
    signal.SIGTSTP,
    signal.SIGTTIN,
    signal.SIGTTOU,
    signal.SIGPIPE,
    signal.SIGXFSZ,
    signal.SIGWINCH,
    signal.SIGCONT,
)

# What the test tells the shell, one byte each.
_FG = b"f"
_BG = b"b"

# How often the shell looks for a change in the program and for a command.
_SHELL_TICK_S = 0.01

# The user and group ids of nobody in Debian.
_NOBODY = 65534


def _close_all_but(keep):
    for fd in map(int, os.listdir("/proc/self/fd")):
        if fd > 2 and fd not in keep:
            try:
                os.close(fd)
            except OSError:
                pass  # the directory listing's own descriptor


def _become_the_shell(slave, keep):
    """The shell's side: leader of the terminal's session, deaf to the job
    control keys it hands to its jobs, with only `keep` and the terminal
    left open."""
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
        signal.signal(number, signal.SIG_IGN)
    _close_all_but({slave, *keep})


def _exec_as_job(slave, argv, fds, foreground, ignored, limits):
    """In the forked child: a process group of its own, in the foreground or
    not, the signals and limits a shell gives a command, descriptors fds as
    0, 1, 2 and on, then the program."""
    os.setpgid(0, 0)
    if foreground:
        os.tcsetpgrp(slave, os.getpid())
    for number in _JOB_SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    for number in ignored:
        signal.signal(number, signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    # A core file of a SIGQUIT would only be litter.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    # The descriptors first: a limit on them would leave none for placing.
    _place_descriptors(fds)
    _take_limits(limits)
    os.execv(argv[0], argv)


def _take_limits(limits):
    # A limit on processes binds no root: the job then runs as nobody,
    # limited only once it is, or a process of nobody's still ending would
    # refuse it the exec.
    if os.getuid() == 0 and any(limit == resource.RLIMIT_NPROC for limit, _ in limits):
        os.setgroups([])
        os.setgid(_NOBODY)
        os.setuid(_NOBODY)
    for limit, value in limits:
        resource.setrlimit(limit, (value, value))


def reads_of_its_own(slave, limits) -> bool:
    """Whether a job started under limits can open the terminal on slave
    again, for reads of its own that never wait: not with no descriptor to
    spare, nor as a user that may not read the terminal, as nobody, whom
    _take_limits makes of root, on a terminal of root's."""
    if any(limit == resource.RLIMIT_NOFILE and value <= 3 for limit, value in limits):
        return False
    if os.getuid() == 0 and any(limit == resource.RLIMIT_NPROC for limit, _ in limits):
        return bool(os.fstat(slave).st_mode & stat.S_IROTH)
    return True


def starts_under(argv, limits) -> bool:
    """Whether argv, which must print something and exit 0, runs at all
    under limits (resource, value pairs, taken as a job takes them). Where
    it does not, what fails is the machine's, not the program's: a dynamic
    loader needs a descriptor of its own, an emulator or a sanitizer's
    runtime more, and nobody cannot run a program in root's own folders."""
    try:
        done = subprocess.run(
            argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60, preexec_fn=lambda: _take_limits(limits)
        )
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 0 and done.stdout != b""


def _place_descriptors(fds):
    # Above every target first, so that no descriptor lands on another's
    # source; the copies go at exec.
    sources = [CLOSED if fd == CLOSED else fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, len(fds)) for fd in fds]
    for target, source in enumerate(sources):
        if source == CLOSED:
            os.closerange(target, target + 1)
        else:
            os.dup2(source, target)


def _place_job(slave, pid, foreground):
    """The shell's half of putting the job in its group and, if asked, in
    the foreground: whichever of the two processes comes first does it."""
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the program has done it itself and is running
    if foreground:
        os.tcsetpgrp(slave, pid)


def _control_job(slave, pid, shell_modes, reports, commands):
    """Until the job ends: reports each stop and the end, taking the
    terminal back (with shell_modes, if given) as a shell does, and obeys
    fg and bg. Both at once: a job continued in the background may stop or
    end before the test says fg."""
    while True:
        waited, status = os.waitpid(pid, os.WUNTRACED | os.WNOHANG)
        if waited:
            os.tcsetpgrp(slave, os.getpgrp())
            if os.WIFSTOPPED(status) and shell_modes is not None:
                termios.tcsetattr(slave, termios.TCSANOW, shell_modes)
            os.write(reports, b"%d\n" % status)
            if not os.WIFSTOPPED(status):
                return
        if select.select([commands], [], [], _SHELL_TICK_S)[0]:
            command = os.read(commands, 1)
            if command not in (_FG, _BG):
                os.kill(pid, signal.SIGKILL)  # the test has gone
                return
            if command == _FG:
                os.tcsetpgrp(slave, pid)
            os.killpg(pid, signal.SIGCONT)
            os.write(reports, b"continued\n")


def process_state(pid) -> str:
    """A process's state letter from /proc: R running, S sleeping, T stopped,
    Z ended."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


# The end of a shell's prompt; busybox ash asks where the cursor is after
# it, and goes on without an answer.
PROMPT_ENDS = (b"$ ", b"$ \x1b[6n")


def start_shell(terminal, home, argv, timeout_s, prompt_setting=b"PS1='$ '\r"):
    """Starts argv, an interactive shell, on the terminal as the user's login
    shell would be, with home as its home and working directory, no file of
    its settings and a dumb terminal, and has it prompt with "$ ": typed as
    prompt_setting, since root's shells take no prompt from the environment.
    Returns once it prompts. A shell not installed is a failure:
    tools/install-deps installs them all."""
    assert shutil.which(argv[0]), f"{argv[0]} is not installed (tools/install-deps test)"
    environment = {
        "PATH": os.environ["PATH"],
        "HOME": str(home),
        "TERM": "dumb",
        "PS1": "$ ",
        "ENV": os.devnull,
        "INPUTRC": os.devnull,
        "HISTFILE": os.devnull,
        "XDG_CONFIG_HOME": str(home),
        "XDG_DATA_HOME": str(home),
    }
    terminal.process = subprocess.Popen(
        argv,
        stdin=terminal.slave,
        stdout=terminal.slave,
        stderr=terminal.slave,
        env=environment,
        cwd=home,
        preexec_fn=_become_foreground_of_stdin_terminal,
    )
    # A shell may prompt before it reads what was typed, and with the same
    # "$ ": only a command's output tells that it has read the setting. The
    # quotes keep the typed line, which the terminal echoes, from the output.
    mark = len(terminal.output)
    terminal.type(prompt_setting + b"echo prom''pting\r")

    def prompting():
        printed = terminal.output.find(b"prompting\r\n", mark)
        return printed >= 0 and terminal.output[printed:].endswith(PROMPT_ENDS)

    assert terminal.wait_for(prompting, timeout_s), bytes(terminal.output)


class ShellJob:
    """A program started by a shell with job control that a forked child of
    the test plays: it leads the terminal's session, runs the program in a
    process group of its own, in the foreground or not, takes the terminal
    back whenever the program stops or ends and reports it, and continues
    it on fg (in the foreground) or bg (in the background). Looks like a
    Popen to Terminal.

    Ctrl+Z stops only a process group with a parent in its session outside
    it: a session leader of its own, as Terminal.start() makes the program,
    would never stop, and neither could it be put in the background."""

    def __init__(self, slave, argv, fds, foreground=True, ignored=(), limits=(), shell_modes=None):
        """fds: what the program gets as descriptors 0, 1, 2 and on, CLOSED
        for none; ignored: signals it starts with ignored; limits: (resource,
        value) pairs it starts with, as nobody if one limits the processes and we
        are root; shell_modes: the modes the shell sets as
        it takes the terminal back from the stopped program, as a shell does
        before it reads its next command (None: it leaves them)."""
        reports_r, reports_w = os.pipe()
        commands_r, self._commands = os.pipe()
        self._leader = os.fork()
        if self._leader == 0:
            try:
                self._lead(slave, argv, fds, foreground, ignored, limits, shell_modes, reports_w, commands_r)
            finally:
                os._exit(1)
        os.close(reports_w)
        os.close(commands_r)
        self._reports = reports_r
        self._unread = b""
        self.statuses = []
        self.stopped_by = None
        self.returncode = None
        self.pid = None
        started = self._next_report(10)
        if started is None:
            self.kill()
            self.wait(5)
            raise RuntimeError(f"the shell did not start {argv[0]}")
        self.pid = int(started)

    @staticmethod
    def _lead(slave, argv, fds, foreground, ignored, limits, shell_modes, reports, commands):
        _become_the_shell(slave, keep={reports, commands, *fds})
        pid = os.fork()
        if pid == 0:
            try:
                _exec_as_job(slave, argv, fds, foreground, ignored, limits)
            finally:
                os._exit(127)
        _place_job(slave, pid, foreground)
        _close_all_but({slave, reports, commands})
        os.write(reports, b"%d\n" % pid)
        _control_job(slave, pid, shell_modes, reports, commands)

    def _next_report(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        while b"\n" not in self._unread:
            if not select.select([self._reports], [], [], max(deadline - time.monotonic(), 0))[0]:
                return None
            chunk = os.read(self._reports, 64)
            if not chunk:
                return None
            self._unread += chunk
        line, self._unread = self._unread.split(b"\n", 1)
        return line

    def next_status(self, timeout_s):
        """The program's next wait status, as it stops or ends; None if
        none comes in time or it has already ended."""
        if self.returncode is not None:
            return None
        line = self._next_report(timeout_s)
        if line is None:
            return None
        status = int(line)
        self.statuses.append(status)
        if os.WIFSTOPPED(status):
            self.stopped_by = os.WSTOPSIG(status)
        else:
            self.returncode = os.waitstatus_to_exitcode(status)
            self.wait(5)
        return status

    def poll(self):
        """The exit status as Popen gives it (-n: killed by signal n), once
        the program has ended; None while it runs or is stopped."""
        while self.next_status(0) is not None:
            pass
        return self.returncode

    def _continue(self, command):
        self.stopped_by = None
        os.write(self._commands, command)
        # The program was stopped, so this comes before any status of it.
        assert self._next_report(10) == b"continued", "the shell did not continue the program"

    def fg(self):
        """Continues the stopped program in the foreground."""
        self._continue(_FG)

    def bg(self):
        """Continues the stopped program in the background."""
        self._continue(_BG)

    def state(self):
        """The program's state letter from /proc: R, S, T (stopped), Z (ended)."""
        return process_state(self.pid)

    def kill(self):
        for pid in (self.pid, self._leader):
            if pid is None:
                continue
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait(self, timeout_s):
        """Reaps the shell, which ends with the program."""
        deadline = time.monotonic() + timeout_s
        while os.waitpid(self._leader, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                raise TimeoutError("the shell did not end")
            time.sleep(0.01)
        os.close(self._reports)
        os.close(self._commands)


class Terminal:
    """One program at a time on a pseudo-terminal of its own."""

    def __init__(self, program, emulator=(), screen=True):
        """emulator: the command line that runs the program, when it is one
        for another machine; screen False: only the bytes written are kept,
        for a test that echoes sequences no screen emulator knows."""
        self.program = program
        self.emulator = list(emulator)
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self._stream = pyte.ByteStream(self.screen) if screen else None
        self.output = bytearray()
        self.process = None
        self.started_s = None
        self.ended_s = None

    def modes(self):
        """The full tcgetattr, with every control character as a number."""
        attributes = termios.tcgetattr(self.slave)
        attributes[6] = [c if isinstance(c, int) else c[0] for c in attributes[6]]
        return attributes

    def modes_differ_from(self, expected) -> list:
        """mode_differences of the modes now."""
        return mode_differences(self.modes(), expected)

    def wait_for_modes(self, expected, timeout_s: float) -> list:
        """Follows the screen until the modes are expected or the time is
        over; what still differed at the last look, empty if they came."""
        differences = []

        def came():
            differences[:] = self.modes_differ_from(expected)
            return not differences

        self.wait_for(came, timeout_s)
        return differences

    def set_modes_to_find(self):
        """Cooked modes, but not the defaults, so that putting back anything
        other than what was found shows; gives them as the program will
        find them."""
        attributes = termios.tcgetattr(self.slave)
        attributes[0] |= termios.IXANY
        attributes[3] &= ~termios.ECHOCTL
        attributes[6][termios.VMIN] = b"\x03"
        attributes[6][termios.VTIME] = b"\x07"
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        return self.modes()

    def type(self, keys: bytes):
        os.write(self.master, keys)

    def waiting(self) -> int:
        """How many bytes the terminal holds for its reader."""
        return waiting_bytes(self.slave)

    def start(self, *args):
        # Before the program can be running: a time taken once Popen returns
        # would make every wait look shorter than it was.
        self.started_s = time.monotonic()
        self.process = subprocess.Popen(
            [*self.emulator, self.program, *args],
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            preexec_fn=_become_foreground_of_stdin_terminal,
        )

    def start_job(
        self,
        *args,
        foreground=True,
        stdin=None,
        stdout=None,
        stderr=None,
        extra_fds=(),
        ignored=(),
        limits=(),
        shell_modes=None,
    ):
        """Starts the program under ShellJob; a standard handle not given is
        the terminal, CLOSED is none at all; extra_fds are its descriptors
        from 3 on."""
        stdio = [self.slave if fd is None else fd for fd in (stdin, stdout, stderr)]
        self.started_s = time.monotonic()
        self.process = ShellJob(
            self.slave,
            [*self.emulator, self.program, *args],
            [*stdio, *extra_fds],
            foreground,
            ignored,
            limits,
            shell_modes,
        )

    def unread(self) -> bytes:
        """What the terminal still holds for whatever reads it next."""
        data = b""
        while select.select([self.slave], [], [], 0.2)[0]:
            chunk = os.read(self.slave, 1024)
            if not chunk:
                break
            data += chunk
        return data

    def _pump(self, timeout_s: float):
        readable, _, _ = select.select([self.master], [], [], max(timeout_s, 0))
        if readable:
            chunk = os.read(self.master, 65536)
            self.output += chunk
            if self._stream is not None:
                self._stream.feed(chunk)

    def drain(self):
        """Takes in what the terminal already holds for the screen."""
        before = -1
        while before != len(self.output):
            before = len(self.output)
            self._pump(0.05)

    def wait_for(self, condition, timeout_s: float) -> bool:
        """Follows the screen until condition() holds or the time is over."""
        deadline = time.monotonic() + timeout_s
        while not condition():
            remaining_s = deadline - time.monotonic()
            if remaining_s <= 0:
                return False
            self._pump(min(remaining_s, 0.01))
        return True

    def line(self, row: int = 0) -> str:
        return self.screen.display[row].rstrip()

    def shows(self, text: str, row: int = 0):
        return lambda: self.line(row) == text

    def wait_exit(self, timeout_s: float):
        """The exit status, with the screen complete; None if still running."""
        if not self.wait_for(lambda: self.process.poll() is not None, timeout_s):
            return None
        self.ended_s = time.monotonic()
        self.drain()
        return self.process.returncode

    def running_s(self) -> float:
        return self.ended_s - self.started_s

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
        os.close(self.master)
        os.close(self.slave)
