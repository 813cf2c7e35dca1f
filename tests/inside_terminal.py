"""Runs inside a real terminal emulator and tells the test outside what it
saw through files in the current directory.

  inside_terminal.py record
      Reads the terminal in raw mode and writes each read, in hex, as a line
      of `recorded`: one line per key, since the test types the next key
      only once the line of the last one is there.
  inside_terminal.py wait [EMULATOR...] LULLWAIT
      Runs `Lullwait 30` again and again on the terminal, as a shell would.
      After run N it writes its exit status to `status.N`, then plays the
      next program: it reads in raw mode up to a CR, which the test types
      once it has seen the status, and writes what came before it, in hex,
      to `after.N`."""

import os
import subprocess
import sys
import termios
import tty

TERMINAL = 0
SENTINEL = b"\r"


def raw_now():
    """Raw mode at once: tty.setraw's default, TCSAFLUSH, would drop what the
    program before left unread, which is what is being looked at."""
    tty.setraw(TERMINAL, termios.TCSANOW)


def write_file(name, text):
    # Written under another name first, so the test never reads half of it.
    with open(name + ".part", "w") as file:
        file.write(text)
    os.rename(name + ".part", name)


def record():
    raw_now()
    with open("recorded", "w") as recorded:
        while True:
            chunk = os.read(TERMINAL, 4096)
            if not chunk:
                return
            recorded.write(chunk.hex() + "\n")
            recorded.flush()


def wait(command):
    cooked = termios.tcgetattr(TERMINAL)
    run = 0
    while True:
        status = subprocess.run([*command, "30"], check=False).returncode
        # Raw before the status is out: the CR the test then types must not
        # become a newline.
        raw_now()
        write_file(f"status.{run}", f"{status}\n")
        after = b""
        while not after.endswith(SENTINEL):
            chunk = os.read(TERMINAL, 4096)
            if not chunk:
                return
            after += chunk
        write_file(f"after.{run}", after[: -len(SENTINEL)].hex() + "\n")
        termios.tcsetattr(TERMINAL, termios.TCSANOW, cooked)
        run += 1


if __name__ == "__main__":
    if sys.argv[1] == "record":
        record()
    else:
        wait(sys.argv[2:])
