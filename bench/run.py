#!/usr/bin/python3
"""Measures Lullwait's release programs beside the commands a user would
otherwise pick (GNU sleep, bash's read, true), all in one run on this
machine, and writes BENCHMARKS.md and bench/key-latency.png.

tools/bench builds the programs first. Figures that the machine's load can
move are taken in alternation with their peer and given as ratios."""

import datetime
import json
import math
import os
import platform
import pty
import random
import re
import select
import shlex
import signal
import statistics
import subprocess
import tempfile
import time
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))
from expected import PROMPT, TICK_S, TICKS_PER_SECOND  # noqa: E402
from syscalls import QUIET_TICK_FLOOR, quiet_and_redraw, tick_calls  # noqa: E402

LULLWAIT = str(REPO / "build/native/Lullwait")
LULLWAIT_EXE = REPO / "build/windows/Lullwait.exe"
# The least a tick can cost: bench/TickFloor.cpp, built by tools/bench.
TICK_FLOOR = str(REPO / "build/bench/floor/bench/TickFloor")
VARIANTS_DIR = REPO / "build/bench"
PLOT = REPO / "bench/key-latency.png"
REPORT = REPO / "BENCHMARKS.md"
SLEEP, TRUE, BASH = "/usr/bin/sleep", "/usr/bin/true", "/usr/bin/bash"

CALLGRIND_ROUNDS = 3
CHOICE_ROUNDS = 3
WALL_ROUNDS, WALL_RUNS_PER_BLOCK = 50, 5
MEMORY_ROUNDS = 5
WAIT_S, WAIT_ROUNDS = 5, 5
# On a terminal: nothing typed, or a key that types nothing (the up arrow's
# sequence) this many times a second.
TERMINAL_ROUNDS, KEYS_PER_S, KEY_WITHOUT_CHARACTER = 5, 10, b"\x1b[A"
KEY_TRIES, KEY_SETTLE_S = 40, 0.15
# The system calls of each tick: a wait this long, nothing typed.
CALLS_WAIT_S = 2
KEY = b"x"
BASH_READ_READY = b"READY"
BASH_READ = [BASH, "--norc", "--noprofile", "-c", f"printf {BASH_READ_READY.decode()}; read -rsn1 -t 30"]
LULLWAIT_READY = PROMPT + b"30"

# The hardening a distribution asks for, which costs instructions rather than saving them.
HARDENING = "Hardening (POSIX)"

GOAL_CPU_MS_PER_S = 1.0
# Over sleep's own on a terminal with no key, and what the keys add to that.
GOAL_TERMINAL_IDLE_EXTRA_MS_PER_S, GOAL_KEYS_EXTRA_MS_PER_S = 0.7, 1.0
GOAL_OVERSHOOT = 1.005
# A key waits for the next poll, half a tick on average and a whole one at
# most, and then up to 10 ms for the rest of its way.
GOAL_KEY_MEDIAN_MS, GOAL_KEY_MAX_MS = 1000 * TICK_S / 2 + 10, 1000 * TICK_S + 10


def run(argv, **options) -> subprocess.CompletedProcess:
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    options.setdefault("timeout", 600)
    result = subprocess.run(argv, **options)
    if result.returncode != 0:
        raise RuntimeError(f"{shlex.join(argv)} failed ({result.returncode}):\n{result.stderr}")
    return result


def first_line(argv) -> str:
    result = run(argv, text=True)
    return (result.stdout or result.stderr).splitlines()[0].strip()


def spread(values):
    return min(values), statistics.median(values), max(values)


def percentile95(values):
    return sorted(values)[math.ceil(0.95 * len(values)) - 1]


def interleaved(rounds, commands, measure):
    """measure(command) for every command in turn, round after round; the
    values of each command in a list, in the order of the commands."""
    values = [[] for _ in commands]
    for _ in range(rounds):
        for i, command in enumerate(commands):
            values[i].append(measure(command))
    return values


# The measurements.


def instructions(argv) -> int:
    with tempfile.NamedTemporaryFile() as out:
        run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}", *argv], stdout=subprocess.DEVNULL)
        return int(re.search(rb"^summary: (\d+)$", Path(out.name).read_bytes(), re.M).group(1))


def heap_allocations(argv) -> int:
    stderr = run(["valgrind", "--tool=memcheck", *argv], text=True).stderr
    return int(re.search(r"total heap usage: ([\d,]+) allocs", stderr).group(1).replace(",", ""))


def peak_memory_kb(argv) -> int:
    with tempfile.NamedTemporaryFile(mode="r") as out:
        run(["/usr/bin/time", "-v", "-o", out.name, *argv], stdout=subprocess.DEVNULL)
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.read()).group(1))


def wall_times_s(commands):
    """hyperfine, in blocks of a few runs that alternate between the commands."""
    with tempfile.NamedTemporaryFile(mode="r") as out:
        run(
            [
                "hyperfine",
                "-N",
                "--style",
                "none",
                "--warmup",
                "1",
                "--runs",
                str(WALL_RUNS_PER_BLOCK),
                "--export-json",
                out.name,
                *[shlex.join(c) for c in commands] * WALL_ROUNDS,
            ]
        )
        results = json.load(out)["results"]
    return [[t for r in results if r["command"] == shlex.join(c) for t in r["times"]] for c in commands]


def timed_wait(argv):
    """Wall time, CPU time and context switches of one run with standard
    input and output on /dev/null."""
    devnull = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
    ]
    start_s = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=devnull)
    _, status, usage = os.wait4(pid, 0)
    wall_s = time.perf_counter() - start_s
    if status != 0:
        raise RuntimeError(f"{shlex.join(argv)} ended with status {status}")
    return wall_s, usage.ru_utime + usage.ru_stime, usage.ru_nvcsw + usage.ru_nivcsw


def start_on_pty(argv):
    """Starts argv on a pseudo-terminal of its own, which is its controlling
    terminal with the program in its foreground; gives its pid and the
    terminal's master side."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    return pid, master


def timed_wait_on_terminal(argv, keys_per_s):
    """Wall time, CPU time and context switches of one run on a pty of its
    own (its controlling terminal, in the foreground), with
    KEY_WITHOUT_CHARACTER written keys_per_s times a second (0: never)."""
    pid, master = start_on_pty(argv)
    start_s = time.perf_counter()
    next_key_s = start_s + 1 / keys_per_s if keys_per_s else math.inf
    try:
        while True:
            now_s = time.perf_counter()
            if now_s >= next_key_s:
                os.write(master, KEY_WITHOUT_CHARACTER)
                next_key_s += 1 / keys_per_s
            if select.select([master], [], [], min(next_key_s - now_s, 1.0))[0]:
                try:
                    os.read(master, 4096)
                except OSError:
                    break  # the program has ended and closed the terminal
        _, status, usage = os.wait4(pid, 0)
        pid = 0
    finally:
        os.close(master)
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    wall_s = time.perf_counter() - start_s
    if status != 0:
        raise RuntimeError(f"{shlex.join(argv)} ended with status {status}")
    return wall_s, usage.ru_utime + usage.ru_stime, usage.ru_nvcsw + usage.ru_nivcsw


def terminal_waits():
    """Lullwait, sleep and the tick floor on a terminal without keys, and
    Lullwait and sleep with them, all five in alternation: [[Lullwait,
    sleep, floor] without keys, [Lullwait, sleep] with them]."""
    runs = [(LULLWAIT, 0), (SLEEP, 0), (TICK_FLOOR, 0), (LULLWAIT, KEYS_PER_S), (SLEEP, KEYS_PER_S)]
    values = interleaved(TERMINAL_ROUNDS, runs, lambda run: timed_wait_on_terminal([run[0], str(WAIT_S)], run[1]))
    return [values[0:3], values[3:5]]


def calls_per_tick():
    """The names of the system calls of each whole tick of Lullwait and of
    the tick floor on a terminal of their own, nothing typed, as strace
    sees them: [Lullwait's quiet ticks, its redraws, the floor's ticks]."""
    quiet, redraws = quiet_and_redraw(tick_calls([LULLWAIT, str(CALLS_WAIT_S)], 60))
    return [quiet, redraws, tick_calls([TICK_FLOOR, str(CALLS_WAIT_S)], 60)]


def key_latency_s(argv, ready: bytes, delay_s: float) -> float:
    """From writing a key to a pseudo-terminal, once the program has shown
    `ready` and delay_s more has passed, to the program's exit."""
    pid, master = start_on_pty(argv)
    try:
        shown = b""
        deadline_s = time.monotonic() + 10
        while ready not in shown:
            if not select.select([master], [], [], max(0.0, deadline_s - time.monotonic()))[0]:
                raise RuntimeError(f"{shlex.join(argv)} did not show {ready!r}: {shown!r}")
            shown += os.read(master, 4096)
        time.sleep(delay_s)
        start_s = time.perf_counter()
        os.write(master, KEY)
        _, status = os.waitpid(pid, 0)
        latency_s = time.perf_counter() - start_s
        pid = 0
        if status != 0:
            raise RuntimeError(f"{shlex.join(argv)} ended with status {status}")
        return latency_s
    finally:
        os.close(master)
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def key_latencies_ms():
    # One delay in each 40th of the tick, in random order, so that the
    # keys land all over it; both commands get the same delays.
    delays_s = [KEY_SETTLE_S + (k + random.random()) * TICK_S / KEY_TRIES for k in range(KEY_TRIES)]
    random.shuffle(delays_s)
    lullwait, bash = [], []
    for delay_s in delays_s:
        lullwait.append(1000 * key_latency_s([LULLWAIT, "30"], LULLWAIT_READY, delay_s))
        bash.append(1000 * key_latency_s(BASH_READ, BASH_READ_READY, delay_s))
    return lullwait, bash


def imported_dlls(exe) -> list:
    return re.findall(r"DLL Name: (\S+)", run(["i686-w64-mingw32-objdump", "-p", str(exe)], text=True).stdout)


def build_variant(name, preset, option) -> Path:
    """The release program of `preset` with one choice undone."""
    binary_dir = VARIANTS_DIR / name
    run(["cmake", "--preset", preset, "-B", str(binary_dir), "-DBUILD_TESTING=OFF", f"-D{option}=OFF"], cwd=REPO)
    run(["cmake", "--build", str(binary_dir), "--target", "Lullwait"], cwd=REPO)
    return binary_dir / ("Lullwait.exe" if preset == "windows" else "Lullwait")


# The report.


def machine():
    model = re.search(r"^model name\s*: (.*)$", Path("/proc/cpuinfo").read_text(), re.M)
    return [
        ("CPU", model.group(1) if model else platform.processor()),
        ("Logical CPUs", str(os.cpu_count())),
        ("Kernel", f"{platform.system()} {platform.release()} {platform.version()}"),
        ("Load average at start", " / ".join(f"{load:.2f}" for load in os.getloadavg())),
        ("POSIX compiler", first_line(["g++", "--version"])),
        ("Windows compiler", first_line(["i686-w64-mingw32-g++", "--version"])),
        ("Peers", f"{first_line([SLEEP, '--version'])}; {first_line([BASH, '--version'])}"),
        (
            "Tools",
            f"{first_line(['valgrind', '--version'])}; {first_line(['hyperfine', '--version'])}; "
            f"GNU time {first_line(['dpkg-query', '-W', '-f=${Version}', 'time'])}",
        ),
    ]


def row3(values, unit_format):
    return " / ".join(unit_format(v) for v in spread(values))


def integer(value):
    return f"{value:,.0f}"


def ms(value_s):
    return f"{1000 * value_s:.3f} ms"


def plot_key_latency(lullwait_ms, bash_ms):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(7.5, 3.6), dpi=100)
    for label, values in (
        (f"Lullwait 30 (poll every {1000 * TICK_S:.0f} ms tick)", lullwait_ms),
        ("bash read -rsn1 -t 30 (event-driven)", bash_ms),
    ):
        ordered = sorted(values)
        shares = [(i + 1) / len(ordered) for i in range(len(ordered))]
        axes.step(ordered, shares, where="post", marker=".", label=label)
    axes.axvline(GOAL_KEY_MAX_MS, color="grey", linestyle=":")
    axes.text(GOAL_KEY_MAX_MS, 1.0, " goal:\n max", color="grey", va="top")
    axes.vlines(GOAL_KEY_MEDIAN_MS, 0, 0.5, color="grey", linestyle=":")
    axes.axhline(0.5, color="grey", linewidth=0.5)
    axes.text(GOAL_KEY_MEDIAN_MS, 0.02, " goal: median", color="grey")
    axes.set_xlabel("from key written to the pty to the program's exit (ms)")
    axes.set_ylabel("share of tries")
    axes.set_title(f"Key latency on a pseudo-terminal, {len(lullwait_ms)} tries each")
    axes.set_xlim(0, 1.15 * max(GOAL_KEY_MAX_MS, *lullwait_ms))
    axes.grid(alpha=0.3)
    axes.legend(loc="upper left", bbox_to_anchor=(0.02, 0.9))
    figure.tight_layout()
    figure.savefig(PLOT, metadata={"Software": None})


def verdict(met: bool) -> str:
    return "met" if met else "**not met**"


def commit():
    head = first_line(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"])
    dirty = (
        subprocess.run(
            ["git", "-C", str(REPO), "diff", "--quiet", "HEAD", "--", "src", "CMakeLists.txt", "cmake"]
        ).returncode
        != 0
    )
    return head + (" with uncommitted changes to the sources" if dirty else "")


def summarise(r):
    """The figures the report compares, keyed by what they measure."""
    commands = ("lullwait", "sleep", "true")
    waits_lullwait, waits_sleep = r["waits"]
    return {
        "start": dict(zip(commands, r["instructions"])),
        "wall": dict(zip(commands, r["wall"])),
        "memory": r["memory"],
        "waits": (waits_lullwait, waits_sleep),
        "overshoot": [lw[0] / sl[0] for lw, sl in zip(waits_lullwait, waits_sleep)],
        "keys": r["keys"],
        "terminal": r["terminal"],
    }


def cpu_per_s(runs):
    return [cpu / WAIT_S for _, cpu, _ in runs]


def switches_per_s(runs):
    return [switches / WAIT_S for _, _, switches in runs]


def terminal_extras_ms_per_s(s):
    """On a terminal: Lullwait's CPU time per waited second over sleep's,
    without keys and with them (medians), and what the keys add."""
    (idle_lullwait, idle_sleep, _), (keys_lullwait, keys_sleep) = s["terminal"]
    median = statistics.median
    idle = 1000 * (median(cpu_per_s(idle_lullwait)) - median(cpu_per_s(idle_sleep)))
    keys = 1000 * (median(cpu_per_s(keys_lullwait)) - median(cpu_per_s(keys_sleep)))
    return idle, keys, keys - idle


def ratio(a, b):
    return f"{statistics.median(a) / statistics.median(b):.3f}"


def goals(s):
    """Each goal as (what it asks, what was measured, whether it was met)."""
    median = statistics.median
    start, wall = s["start"], s["wall"]
    memory_lullwait, memory_sleep = s["memory"]
    waits_lullwait, _ = s["waits"]
    key_lullwait, _ = s["keys"]
    worst_cpu_ms_per_s = 1000 * max(cpu_per_s(waits_lullwait))
    idle_extra, _, keys_added = terminal_extras_ms_per_s(s)
    return [
        (
            "Start to exit, instructions: no more than `sleep 0`",
            f"{integer(median(start['lullwait']))} vs {integer(median(start['sleep']))}",
            median(start["lullwait"]) <= median(start["sleep"]),
        ),
        (
            "Start to exit, median wall time: no higher than `sleep 0`",
            f"{ms(median(wall['lullwait']))} vs {ms(median(wall['sleep']))} (ratio {ratio(wall['lullwait'], wall['sleep'])})",
            median(wall["lullwait"]) <= median(wall["sleep"]),
        ),
        (
            "Peak memory of a 1 s wait: no higher than `sleep 1`",
            f"{median(memory_lullwait)} KB vs {median(memory_sleep)} KB",
            median(memory_lullwait) <= median(memory_sleep),
        ),
        (
            f"CPU time: at most {GOAL_CPU_MS_PER_S:g} ms per waited second (worst run)",
            f"{worst_cpu_ms_per_s:.3f} ms/s",
            worst_cpu_ms_per_s <= GOAL_CPU_MS_PER_S,
        ),
        (
            f"On a terminal, no key: CPU time at most {GOAL_TERMINAL_IDLE_EXTRA_MS_PER_S:g} ms per waited second "
            "over `sleep`'s (medians)",
            f"{idle_extra:.3f} ms/s",
            idle_extra <= GOAL_TERMINAL_IDLE_EXTRA_MS_PER_S,
        ),
        (
            f"On a terminal, a key that types nothing {KEYS_PER_S} times a second: adds at most "
            f"{GOAL_KEYS_EXTRA_MS_PER_S:g} ms per waited second to that (medians)",
            f"{keys_added:.3f} ms/s",
            keys_added <= GOAL_KEYS_EXTRA_MS_PER_S,
        ),
        (
            f"Overshoot over {WAIT_S} s: at most {GOAL_OVERSHOOT} times `sleep {WAIT_S}` (worst pair)",
            f"{max(s['overshoot']):.4f}",
            max(s["overshoot"]) <= GOAL_OVERSHOOT,
        ),
        (
            f"Key latency, median: at most {GOAL_KEY_MEDIAN_MS:g} ms",
            f"{median(key_lullwait):.1f} ms",
            median(key_lullwait) <= GOAL_KEY_MEDIAN_MS,
        ),
        (
            f"Key latency, maximum: at most {GOAL_KEY_MAX_MS:g} ms",
            f"{max(key_lullwait):.1f} ms",
            max(key_lullwait) <= GOAL_KEY_MAX_MS,
        ),
    ]


def introduction(r, s):
    return [
        "# Benchmarks",
        "",
        "What Lullwait costs while it waits, how exactly it keeps time, how fast it answers a key and how",
        "little it takes to start, beside what a user would otherwise pick: GNU `sleep` (waits, takes no",
        "key), bash's `read -rsn1 -t N` (waits or takes a key, event-driven) and `true` (the floor: a",
        "process that starts and ends). All figures come from one run of `tools/bench` on one machine;",
        "each is given as min / median / max. Figures that the machine's load can move were taken in",
        "alternation with their peer (one Lullwait run, one peer run, and so on) and are compared as ratios.",
        "",
        f"Generated {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC from commit {commit()}.",
        "",
        "## Machine",
        "",
        "| | |",
        "|---|---|",
        *[f"| {name} | {value} |" for name, value in r["machine"]],
        "",
        "## Goals",
        "",
        "| Goal | Measured (Lullwait vs peer) | |",
        "|---|---|---|",
        *[f"| {goal} | {measured} | {verdict(met)} |" for goal, measured, met in goals(s)],
        "",
        "## Figures",
        "",
    ]


def start_to_exit_section(s):
    start, wall = s["start"], s["wall"]
    return [
        "### 1. Start to exit: `Lullwait 0`, output to /dev/null",
        "",
        f"Instructions executed, counted by callgrind ({CALLGRIND_ROUNDS} runs each, alternating), and wall",
        f"time from hyperfine: {WALL_ROUNDS * WALL_RUNS_PER_BLOCK} runs each, in blocks of {WALL_RUNS_PER_BLOCK} "
        "that alternate between",
        "the three commands. Standard input is /dev/null.",
        "",
        "| Command | Instructions | Wall time | Wall time / `sleep 0` (medians) |",
        "|---|---|---|---|",
        f"| `Lullwait 0` | {row3(start['lullwait'], integer)} | {row3(wall['lullwait'], ms)} | {ratio(wall['lullwait'], wall['sleep'])} |",
        f"| `sleep 0` | {row3(start['sleep'], integer)} | {row3(wall['sleep'], ms)} | 1 |",
        f"| `true` | {row3(start['true'], integer)} | {row3(wall['true'], ms)} | {ratio(wall['true'], wall['sleep'])} |",
        "",
        f"Instructions, `Lullwait 0` / `sleep 0`: {ratio(start['lullwait'], start['sleep'])}; "
        f"/ `true`: {ratio(start['lullwait'], start['true'])}. "
        f"Wall time, `Lullwait 0` / `true`: {ratio(wall['lullwait'], wall['true'])}.",
        "",
    ]


def memory_section(s):
    memory_lullwait, memory_sleep = s["memory"]
    return [
        "### 2. Peak memory of a 1 s wait",
        "",
        f"Maximum resident set size from `/usr/bin/time -v`, {MEMORY_ROUNDS} runs each, alternating.",
        "",
        "| Command | Peak memory |",
        "|---|---|",
        f"| `Lullwait 1` | {row3(memory_lullwait, lambda v: f'{v} KB')} |",
        f"| `sleep 1` | {row3(memory_sleep, lambda v: f'{v} KB')} |",
        "",
        f"Ratio of the medians: {ratio(memory_lullwait, memory_sleep)}.",
        "",
    ]


def wait_section(s):
    waits_lullwait, waits_sleep = s["waits"]
    return [
        f"### 3. and 4. A {WAIT_S} s wait: CPU time, context switches, overshoot",
        "",
        f"{WAIT_ROUNDS} runs each, alternating, standard input and output on /dev/null (so no key can come);",
        "CPU time (user + system) and context switches (voluntary + involuntary) from `wait4`, start and",
        f"exit included, divided by the {WAIT_S} seconds waited; overshoot is the wall time of each Lullwait",
        f"run divided by that of the `sleep {WAIT_S}` run next to it.",
        "",
        "| Command | Wall time | CPU time per waited second | Context switches per waited second |",
        "|---|---|---|---|",
        *[
            f"| `{name}` | {row3([w for w, _, _ in runs], lambda v: f'{v:.4f} s')} | "
            f"{row3(cpu_per_s(runs), ms)} | {row3(switches_per_s(runs), lambda v: f'{v:.1f}')} |"
            for name, runs in ((f"Lullwait {WAIT_S}", waits_lullwait), (f"sleep {WAIT_S}", waits_sleep))
        ],
        "",
        f"Overshoot, `Lullwait {WAIT_S}` / `sleep {WAIT_S}`: {row3(s['overshoot'], lambda v: f'{v:.4f}')}. "
        f"CPU time, Lullwait / sleep (medians): {ratio(cpu_per_s(waits_lullwait), cpu_per_s(waits_sleep))}.",
        "",
    ]


def terminal_wait_section(s):
    idle, keys = s["terminal"]
    idle_extra, keys_extra, keys_added = terminal_extras_ms_per_s(s)
    rows = [(f"Lullwait {WAIT_S}", idle[0], keys[0]), (f"sleep {WAIT_S}", idle[1], keys[1])]
    idle_lullwait, idle_sleep, idle_floor = idle
    median = statistics.median
    floor_extra = 1000 * (median(cpu_per_s(idle_floor)) - median(cpu_per_s(idle_sleep)))
    return [
        f"### 3a. A {WAIT_S} s wait on a terminal: CPU time without keys and with keys that type nothing",
        "",
        f"{TERMINAL_ROUNDS} runs of each of the five, alternating, each on a pty of its own (its controlling "
        "terminal, in",
        "the foreground), where Lullwait watches the terminal while it sleeps: either nothing is typed, or",
        f"the up arrow's sequence `{' '.join('ESC' if c == 27 else chr(c) for c in KEY_WITHOUT_CHARACTER)}` "
        f"arrives {KEYS_PER_S} times a second, a key that ends no wait and that Lullwait",
        "reads and decodes (`sleep` leaves it in the terminal). CPU time per waited second as in 3.",
        "",
        f"| Command | CPU time per waited second, no key | With {KEYS_PER_S} keys a second |",
        "|---|---|---|",
        *[
            f"| `{name}` | {row3(cpu_per_s(without), ms)} | {row3(cpu_per_s(with_keys), ms)} |"
            for name, without, with_keys in rows
        ],
        f"| `TickFloor {WAIT_S}` | {row3(cpu_per_s(idle_floor), ms)} | |",
        "",
        f"Lullwait over `sleep` (medians): {idle_extra:.3f} ms per waited second without keys, "
        f"{keys_extra:.3f} ms with them; the keys add {keys_added:.3f} ms.",
        "",
        "`TickFloor` (`bench/TickFloor.cpp`, linked as the program is) does only what each tick of this",
        f"design must: one look at the terminal (`FIONREAD`) and one {1000 * TICK_S:.0f} ms sleep on an edge-triggered epoll",
        "watch of it; no console mode, no output. It is the least such a wait can cost: without keys, it",
        f"takes {floor_extra:.3f} ms per waited second over `sleep`'s, and Lullwait takes "
        f"{ratio(cpu_per_s(idle_lullwait), cpu_per_s(idle_floor))} times its CPU time (medians).",
        "",
    ]


def calls_section(r):
    def row(name, kind, ticks):
        counts = [len(tick) for tick in ticks]
        commonest = statistics.mode(" ".join(tick) for tick in ticks)
        return f"| `{name}` | {kind} | {len(ticks)} | {' / '.join(f'{c:g}' for c in spread(counts))} | `{commonest}` |"

    quiet, redraws, floor = r["calls"]
    return [
        "### 3b. System calls per tick on a terminal",
        "",
        f"Counted by `strace -f`, not timed, so they hold on any machine: every whole tick of a {CALLS_WAIT_S} s "
        "wait on a pty of its own",
        "(its controlling terminal, in the foreground) with nothing typed, from the call after one sleep to",
        "the next sleep, that one included. A quiet tick writes nothing; a redraw rewrites the counter, once",
        f"a second. The floor of this design's tick is {QUIET_TICK_FLOOR} calls: a look at the foreground "
        "(`tcgetpgrp`, beside the",
        "process group), the count of the bytes waiting (`FIONREAD`) and the sleep (`ppoll`); a redraw adds",
        "its one `write`. Lullwait asks for its process group once, since nothing changes it while it runs;",
        "`TickFloor` leaves the look at the foreground out.",
        "",
        "| Command | Tick | Ticks | Calls per tick | The calls (the commonest tick) |",
        "|---|---|---|---|---|",
        row(f"Lullwait {CALLS_WAIT_S}", "quiet", quiet),
        row(f"Lullwait {CALLS_WAIT_S}", "redraw", redraws),
        row(f"TickFloor {CALLS_WAIT_S}", "quiet", floor),
        "",
    ]


def key_latency_section(s):
    key_lullwait, key_bash = s["keys"]
    median = statistics.median
    return [
        "### 5. Key latency on a pseudo-terminal",
        "",
        "Each try starts the command on a pty of its own (its controlling terminal, in the foreground), waits",
        f"for its prompt, then {KEY_SETTLE_S * 1000:.0f} ms plus a delay spread over one {TICK_S * 1000:.0f} ms tick "
        f"(one in each {TICK_S * 1000 / KEY_TRIES:.1f} ms",
        f"slice, shuffled), writes the key `{KEY.decode()}` and takes the time until the command has exited. "
        f"{KEY_TRIES} tries each, alternating.",
        "",
        "| Command | Min | Median | 95th percentile | Max |",
        "|---|---|---|---|---|",
        *[
            f"| `{name}` | {min(v):.2f} ms | {median(v):.2f} ms | {percentile95(v):.2f} ms | {max(v):.2f} ms |"
            for name, v in (("Lullwait 30", key_lullwait), ("read -rsn1 -t 30", key_bash))
        ],
        "",
        f"![Key latency of Lullwait and bash's read]({PLOT.relative_to(REPO)})",
        "",
        "Lullwait looks for a key once per tick, so a key waits for the next poll: on average half a tick,",
        "at most a whole one. bash's `read` sleeps in the kernel until the byte arrives.",
        "",
    ]


def windows_section(r):
    return [
        "### 6. The Windows program",
        "",
        f"`build/windows/Lullwait.exe`: {r['exe_size']:,} bytes; imports {', '.join(r['exe_dlls'])}",
        "(`i686-w64-mingw32-objdump -p`). For comparison the POSIX program `build/native/Lullwait`, linked",
        f"statically, is {r['elf_size']:,} bytes.",
        "",
    ]


def choices_section(r):
    return [
        "## How the goals are reached",
        "",
        "Each choice undone in a build of its own (the same preset, one option off, in `build/bench/`) and",
        f"measured beside the release program; instructions and peak memory of `Lullwait 0`, "
        f"{CHOICE_ROUNDS} runs each, medians. The hardening (static-pie, `-fstack-protector-strong`,",
        "`_FORTIFY_SOURCE=2`, `-z relro -z now`, `-fcf-protection`: `cmake/Hardening.cmake`) is the one choice",
        "that costs instructions rather than saving them.",
        "",
        "| Choice | Figure | Without it | With it (release) |",
        "|---|---|---|---|",
        *[f"| {choice} | {figure} | {without} | {with_it} |" for choice, figure, without, with_it in r["choices"]],
        "",
        f"No heap in the loop: a whole run of `Lullwait 0` makes {r['heap'][0]} heap allocations and one of",
        f"`Lullwait 1`, {TICKS_PER_SECOND} ticks longer, makes {r['heap'][1]} (memcheck, on the dynamic build, where it can see",
        "`malloc`). No iostreams: output goes through the program's own 128-byte buffer.",
        "",
        f"The wait sleeps {TICKS_PER_SECOND} × n ticks of {1000 * TICK_S:.0f} ms and counts them; it reads no clock, so each tick adds",
        "the kernel's timer slack and the tick's own work to the total, which is what the overshoot shows.",
        "",
    ]


def commands_section():
    return [
        "## Commands",
        "",
        "```",
        "tools/bench",
        "  cmake --preset native && cmake --build --preset native --target Lullwait",
        "  cmake --preset windows && cmake --build --preset windows --target Lullwait",
        "  cmake --preset <native|windows> -B build/bench/<variant> -DBUILD_TESTING=OFF -D<option>=OFF",
        "  /usr/bin/python3 bench/run.py",
        f"valgrind --tool=callgrind --callgrind-out-file=<file> {{build/native/Lullwait 0 | {SLEEP} 0 | {TRUE}}}"
        " </dev/null >/dev/null",
        f"hyperfine -N --style none --warmup 1 --runs {WALL_RUNS_PER_BLOCK} --export-json <file> "
        f"'build/native/Lullwait 0' '{SLEEP} 0' '{TRUE}'  (those three, {WALL_ROUNDS} times over)",
        f"/usr/bin/time -v -o <file> {{build/native/Lullwait 1 | {SLEEP} 1}} </dev/null >/dev/null",
        f"{{build/native/Lullwait {WAIT_S} | {SLEEP} {WAIT_S}}} </dev/null >/dev/null  (os.posix_spawn, os.wait4)",
        f"{{build/native/Lullwait {WAIT_S} | {SLEEP} {WAIT_S}}}  (on a pty: pty.fork, os.wait4; "
        f"no key, or ESC [ A {KEYS_PER_S} times a second)",
        "  cmake --preset native -B build/bench/floor -DBUILD_TESTING=OFF -DLULLWAIT_BENCH=ON",
        f"build/bench/floor/bench/TickFloor {WAIT_S}  (on a pty, no key)",
        f"strace -f -o <file> {{build/native/Lullwait {CALLS_WAIT_S} | build/bench/floor/bench/TickFloor "
        f"{CALLS_WAIT_S}}}  (on a pty: pty.fork; no key)",
        f"{{build/native/Lullwait 30 | {shlex.join(BASH_READ[:-1])} '{BASH_READ[-1]}'}}  (on a pty: pty.fork)",
        "valgrind --tool=memcheck build/bench/dynamic/Lullwait {0 | 1} </dev/null >/dev/null",
        "i686-w64-mingw32-objdump -p build/windows/Lullwait.exe",
        "```",
        "",
    ]


def write_report(r):
    s = summarise(r)
    lines = [
        *introduction(r, s),
        *start_to_exit_section(s),
        *memory_section(s),
        *wait_section(s),
        *terminal_wait_section(s),
        *calls_section(r),
        *key_latency_section(s),
        *windows_section(r),
        *choices_section(r),
        *commands_section(),
    ]
    REPORT.write_text("\n".join(lines))


def main():
    os.chdir(REPO)
    results = {"machine": machine()}
    lullwait0, sleep0, true = [LULLWAIT, "0"], [SLEEP, "0"], [TRUE]

    print("start to exit: instructions, wall time", flush=True)
    results["instructions"] = interleaved(CALLGRIND_ROUNDS, [lullwait0, sleep0, true], instructions)
    results["wall"] = wall_times_s([lullwait0, sleep0, true])

    print("peak memory", flush=True)
    results["memory"] = interleaved(MEMORY_ROUNDS, [[LULLWAIT, "1"], [SLEEP, "1"]], peak_memory_kb)

    print(f"{WAIT_S} s waits", flush=True)
    results["waits"] = interleaved(WAIT_ROUNDS, [[LULLWAIT, str(WAIT_S)], [SLEEP, str(WAIT_S)]], timed_wait)

    print(f"{WAIT_S} s waits on a terminal", flush=True)
    results["terminal"] = terminal_waits()

    print("system calls per tick", flush=True)
    results["calls"] = calls_per_tick()

    print("key latency", flush=True)
    results["keys"] = key_latencies_ms()
    plot_key_latency(*results["keys"])

    results["exe_size"] = LULLWAIT_EXE.stat().st_size
    results["exe_dlls"] = imported_dlls(LULLWAIT_EXE)
    results["elf_size"] = Path(LULLWAIT).stat().st_size

    print("choices: builds without them", flush=True)
    dynamic = str(build_variant("dynamic", "native", "LULLWAIT_STATIC"))
    untrimmed = str(build_variant("untrimmed", "native", "LULLWAIT_TRIM"))
    untrimmed_exe = build_variant("untrimmed-windows", "windows", "LULLWAIT_TRIM")
    unhardened = str(build_variant("unhardened", "native", "LULLWAIT_HARDEN"))
    programs = [dynamic, untrimmed, unhardened, LULLWAIT]
    starts = [[program, "0"] for program in programs]
    counts = [statistics.median(v) for v in interleaved(CHOICE_ROUNDS, starts, instructions)]
    memory = [statistics.median(v) for v in interleaved(CHOICE_ROUNDS, starts, peak_memory_kb)]
    release = len(programs) - 1
    results["choices"] = [
        ("Static link (POSIX)", "instructions", integer(counts[0]), integer(counts[release])),
        ("Static link (POSIX)", "peak memory", f"{memory[0]:.0f} KB", f"{memory[release]:.0f} KB"),
        ("`--gc-sections`, `-s` (POSIX)", "instructions", integer(counts[1]), integer(counts[release])),
        ("`--gc-sections`, `-s` (POSIX)", "peak memory", f"{memory[1]:.0f} KB", f"{memory[release]:.0f} KB"),
        (
            "`--gc-sections`, `-s` (POSIX)",
            "file size",
            f"{Path(untrimmed).stat().st_size:,} bytes",
            f"{results['elf_size']:,} bytes",
        ),
        (HARDENING, "instructions", integer(counts[2]), integer(counts[release])),
        (HARDENING, "peak memory", f"{memory[2]:.0f} KB", f"{memory[release]:.0f} KB"),
        (HARDENING, "file size", f"{Path(unhardened).stat().st_size:,} bytes", f"{results['elf_size']:,} bytes"),
        (
            "`--gc-sections`, `-s` (Windows)",
            "file size",
            f"{untrimmed_exe.stat().st_size:,} bytes",
            f"{results['exe_size']:,} bytes",
        ),
    ]
    results["heap"] = [heap_allocations([dynamic, n]) for n in ("0", "1")]

    write_report(results)
    print(f"wrote {REPORT.relative_to(REPO)} and {PLOT.relative_to(REPO)}")


if __name__ == "__main__":
    main()
