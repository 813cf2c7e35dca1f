"""Starts and stops the Wine session that the Windows tests share.

  wine_session.py start   makes the prefix when it is missing, then starts a
                          persistent wineserver and Wine's services
  wine_session.py stop    ends that wineserver and everything it runs

Debian's wineserver quits after every program, and the next run then pays
half a second to start it again; a persistent one makes a run take ~30 ms.
The server and the services it starts keep the standard streams they are
started with, so they get /dev/null: a test's pipe would otherwise never
reach its end.
"""

import os
import subprocess
import sys
from pathlib import Path

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start():
    prefix = Path(os.environ["WINEPREFIX"])
    if not (prefix / "system.reg").exists():
        # No Mono or Gecko: their installers would only ask for a download.
        subprocess.run(
            ["wineboot", "-i"],
            env=dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml="),
            timeout=180,
            check=True,
            **QUIET,
        )
    stop()
    subprocess.run(["wineserver", "-p"], timeout=30, check=True, **QUIET)
    # The session's first program starts the services; let that be one whose
    # streams are /dev/null too.
    subprocess.run(["wine", os.environ["LULLWAIT_EXE"]], timeout=60, check=True, **QUIET)


def stop():
    # -k only asks the server to quit; -w waits until it is gone, so that a
    # new one can start.
    subprocess.run(["wineserver", "-k"], timeout=30, **QUIET)
    subprocess.run(["wineserver", "-w"], timeout=30, **QUIET)


if __name__ == "__main__":
    actions = {"start": start, "stop": stop}
    if len(sys.argv) != 2 or sys.argv[1] not in actions:
        sys.exit("usage: wine_session.py start|stop")
    actions[sys.argv[1]]()
