"""The MSI under Wine: msiexec /i ... /qn puts Lullwait.exe, its README and
licence in Program Files and that folder on the system PATH, so that a new
cmd finds the program by name; msiexec /x ... /qn takes all of it away
again, the PATH back to what it was."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from expected import countdown
from packages import VERSION
from winehost import Run, run, windows_path

MSI = Path(os.environ["LULLWAIT_MSI"])
BUILT_EXE = Path(os.environ["LULLWAIT_EXE"])
FOLDER = Path(os.environ["WINEPREFIX"]) / "drive_c/Program Files/Lullwait"
WINDOWS_FOLDER = "C:\\Program Files\\Lullwait\\"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
TIMEOUT_S = 120


def wine(*argv, cwd=None) -> Run:
    return run(["wine", *argv], timeout_s=TIMEOUT_S, cwd=cwd)


def system_path() -> str:
    query = wine("reg", "query", ENVIRONMENT_KEY, "/v", "PATH")
    assert query.status == 0, query
    match = re.search(rb"^\s*PATH\s+REG_\w+\s+(.*?)\r?$", query.stdout, re.MULTILINE | re.IGNORECASE)
    assert match, query.stdout
    return match.group(1).decode()


def msi_properties() -> str:
    """The MSI's Property table, a row a line: name TAB value."""
    return subprocess.run(["msiinfo", "export", str(MSI), "Property"], check=True, capture_output=True,
                          text=True, timeout=TIMEOUT_S).stdout


def product_code() -> str:
    return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})$", msi_properties(), re.MULTILINE).group(1)


def registered() -> bool:
    return wine("reg", "query", f"{UNINSTALL_KEY}\\{product_code()}").status == 0


def lullwait_by_name(cwd: Path) -> Run:
    """A new cmd, started in an empty folder, runs `Lullwait 0`."""
    return wine("cmd", "/c", "Lullwait 0", cwd=cwd)


def msiexec(action: str) -> int:
    return wine("msiexec", action, windows_path(MSI), "/qn").status


@pytest.fixture
def empty_folder(tmp_path):
    folder = tmp_path / "empty"
    folder.mkdir()
    return folder


def test_msi_names_the_version():
    assert MSI.name == f"Lullwait-{VERSION}-win32.msi"
    summary = msi_properties()
    assert f"\nProductVersion\t{VERSION}\n" in summary
    assert "\nALLUSERS\t1\n" in summary


def test_installs_on_the_path_and_uninstalls_without_a_trace(empty_folder):
    path_before = system_path()
    assert not FOLDER.exists() and not registered()
    assert lullwait_by_name(empty_folder).status != 0

    assert msiexec("/i") == 0
    try:
        assert sorted(p.name for p in FOLDER.iterdir()) == ["LICENSE.txt", "Lullwait.exe", "README.txt"]
        assert (FOLDER / "Lullwait.exe").read_bytes() == BUILT_EXE.read_bytes()
        assert system_path().split(";") == [WINDOWS_FOLDER, *path_before.split(";")]
        assert registered()
        run = lullwait_by_name(empty_folder)
        assert (run.status, run.stdout) == (0, countdown(0))
    finally:
        uninstalled = msiexec("/x")

    assert uninstalled == 0
    assert not FOLDER.exists()
    assert system_path() == path_before
    assert not registered()
    run = lullwait_by_name(empty_folder)
    assert run.status != 0 and run.stdout.find(b"Press any key") < 0
