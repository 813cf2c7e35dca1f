"""The MSI under Wine: msiexec /i ... /qn puts Lullwait.exe, its README and
licence in Program Files and that folder at the end of the system PATH, so
that a new cmd finds the program by name, with an uninstall entry that
names the folder; msiexec /x ... /qn takes all of it away again, the PATH
back to its bytes before, even as the user changed it, and an entry that was
there before stays. A failed install or uninstall leaves PATH as it was. Every build of one version is the same file and the same product,
a newer version replaces an older one and an older one is refused."""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from expected import PROMPT, countdown
from packages import SOURCE_DIR, VERSION
from version_resource import version_resource
from winehost import Run, run, windows_path

MSI = Path(os.environ["LULLWAIT_MSI"])
BUILT_EXE = Path(os.environ["LULLWAIT_EXE"])
FOLDER = Path(os.environ["WINEPREFIX"]) / "drive_c/Program Files/Lullwait"
WINDOWS_FOLDER = "C:\\Program Files\\Lullwait\\"
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
NOTE_KEY = "HKLM\\Software\\Lullwait"
TIMEOUT_S = 120
COMMENTS = "Waits a number of seconds, or until a key is pressed."


def wine(*argv, cwd=None) -> Run:
    return run(["wine", *argv], timeout_s=TIMEOUT_S, cwd=cwd)


def system_path() -> str:
    query = wine("reg", "query", ENVIRONMENT_KEY, "/v", "PATH")
    assert query.status == 0, query
    match = re.search(rb"^\s*PATH\s+REG_\w+\s+(.*?)\r?$", query.stdout, re.MULTILINE | re.IGNORECASE)
    assert match, query.stdout
    return match.group(1).decode()


def path_value():
    """PATH's type and exact bytes, as UTF-16 text with its null, or None when
    it is missing. reg export writes a REG_EXPAND_SZ as its bytes in
    hexadecimal, a REG_SZ as text."""
    with tempfile.TemporaryDirectory() as folder:
        exported = Path(folder) / "environment.reg"
        assert wine("reg", "export", ENVIRONMENT_KEY, windows_path(exported), "/y").status == 0
        text = re.sub(r"\\\r?\n  ", "", exported.read_bytes().decode("utf-16"))
    match = re.search(r'^"PATH"=(hex\(2\):([0-9a-f,]*)|"(.*)")\r?$', text, re.MULTILINE | re.IGNORECASE)
    if not match:
        return None
    if match.group(2) is not None:
        data = bytes.fromhex(match.group(2).replace(",", ""))
        return "REG_EXPAND_SZ", data.decode("utf-16-le", "surrogatepass")
    text = re.sub(r"\\(.)", r"\1", match.group(3))
    return "REG_SZ", text + "\0"


def expand_sz(text: str):
    """What path_value gives for a REG_EXPAND_SZ of this text, with its null."""
    return "REG_EXPAND_SZ", text + "\0"


def noted() -> bool:
    """Whether the install's note of the PATH entry it added is there."""
    return wine("reg", "query", NOTE_KEY).status == 0


def set_system_path(entries: list) -> None:
    added = wine("reg", "add", ENVIRONMENT_KEY, "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d", ";".join(entries), "/f")
    assert added.status == 0, added


def msi_table(table: str, msi: Path = MSI) -> str:
    """One of the MSI's tables, a row a line, the columns TAB-separated."""
    return subprocess.run(
        ["msiinfo", "export", str(msi), table], check=True, capture_output=True, text=True, timeout=TIMEOUT_S
    ).stdout


def msi_properties(msi: Path = MSI) -> str:
    return msi_table("Property", msi)


def product_code(msi: Path = MSI) -> str:
    return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})$", msi_properties(msi), re.MULTILINE).group(1)


def registered(msi: Path = MSI) -> bool:
    return wine("reg", "query", f"{UNINSTALL_KEY}\\{product_code(msi)}").status == 0


def uninstall_entries() -> dict:
    """The uninstall list's entries named Lullwait: key -> {value name: data}."""
    query = wine("reg", "query", UNINSTALL_KEY, "/s")
    assert query.status == 0, query
    entries, key = {}, None
    for line in query.stdout.decode("latin-1").splitlines():
        if line.startswith("HKEY_"):
            key = line.rsplit("\\", 1)[1]
            entries[key] = {}
        elif key and (value := re.match(r"^\s+(\S+)\s+REG_\w+\s+(.*?)\s*$", line)):
            entries[key][value.group(1)] = value.group(2)
    return {key: values for key, values in entries.items() if values.get("DisplayName") == "Lullwait"}


def build_msi(version: str, output: Path) -> Path:
    """The MSI of this build's files as another build, or another version,
    would make it."""
    subprocess.run(
        [
            os.environ["CMAKE_COMMAND"],
            "-D",
            f"WIXL={os.environ['WIXL']}",
            "-D",
            f"MSIBUILD={os.environ['MSIBUILD']}",
            "-D",
            f"MSIINFO={os.environ['MSIINFO']}",
            "-D",
            f"SOURCE={SOURCE_DIR / 'packaging/windows/Lullwait.wxs'}",
            "-D",
            f"SOURCE_DIR={SOURCE_DIR}",
            "-D",
            f"VERSION={version}",
            "-D",
            f"OUTPUT={output}",
            "-P",
            str(SOURCE_DIR / "packaging/windows/msi.cmake"),
        ],
        cwd=MSI.parent,
        check=True,
        capture_output=True,
        timeout=TIMEOUT_S,
    )
    return output


def lullwait_by_name(cwd: Path) -> Run:
    """A new cmd, started in an empty folder, runs `Lullwait 0`."""
    return wine("cmd", "/c", "Lullwait 0", cwd=cwd)


def msiexec(action: str, msi: Path = MSI) -> int:
    return wine("msiexec", action, windows_path(msi), "/qn").status


@pytest.fixture
def removed_afterwards():
    """Takes every Lullwait that a test installed away again, whatever the
    test saw, and puts back the PATH it found, so that one failure shows once."""
    path_before = system_path()
    yield
    for code in uninstall_entries():
        wine("msiexec", "/x", code, "/qn")
    set_system_path([path_before])
    wine("reg", "delete", NOTE_KEY, "/f")
    assert not uninstall_entries()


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


def test_uninstall_entry_and_file_table_say_what_an_inventory_reads(removed_afterwards):
    properties = msi_properties()
    assert "\nARPNOMODIFY\t1\n" in properties
    assert f"\nARPCOMMENTS\t{COMMENTS}\n" in properties
    # The File table's version is the program's own, from its version resource.
    file_version, _, _ = version_resource(BUILT_EXE.read_bytes())
    row = re.search(
        r"^Lullwait\.exe\tProgram\tLullwait\.exe\t\d+\t([^\t]*)\t([^\t]*)\t", msi_table("File"), re.MULTILINE
    )
    assert row and row.groups() == (".".join(map(str, file_version)), "1033"), msi_table("File")

    assert msiexec("/i") == 0
    entry = uninstall_entries()[product_code()]
    assert entry["InstallLocation"] == WINDOWS_FOLDER
    assert entry["NoModify"] == "0x1"
    assert entry["Comments"] == COMMENTS
    assert entry["DisplayVersion"] == VERSION


def test_every_build_of_a_version_is_the_same_file(tmp_path):
    first = build_msi(VERSION, tmp_path / "first.msi")
    # A second later, and with the files touched, as another build would leave them.
    time.sleep(1.1)
    for name in ("Lullwait.exe", "README.txt", "LICENSE.txt"):
        os.utime(MSI.parent / name)
    second = build_msi(VERSION, tmp_path / "second.msi")
    assert first.read_bytes() == second.read_bytes()


def test_installing_a_version_twice_leaves_one_entry(tmp_path, removed_afterwards):
    other_build = build_msi(VERSION, tmp_path / f"Lullwait-{VERSION}-win32.msi")
    assert msiexec("/i") == 0
    assert msiexec("/i", other_build) == 0
    assert list(uninstall_entries()) == [product_code()]
    # Either file removes it.
    assert msiexec("/x", other_build) == 0
    assert not uninstall_entries() and not FOLDER.exists()


def test_a_newer_version_replaces_an_older_one(tmp_path, removed_afterwards):
    older = build_msi("1.0.9", tmp_path / "Lullwait-1.0.9-win32.msi")
    assert product_code(older) != product_code()
    path_before = system_path()
    assert msiexec("/i", older) == 0
    assert list(uninstall_entries()) == [product_code(older)]
    assert msiexec("/i") == 0
    assert list(uninstall_entries()) == [product_code()]
    assert (FOLDER / "Lullwait.exe").read_bytes() == BUILT_EXE.read_bytes()
    assert system_path() == f"{path_before};{WINDOWS_FOLDER}"


def test_an_older_version_is_refused(tmp_path, removed_afterwards):
    older = build_msi("1.0.9", tmp_path / "Lullwait-1.0.9-win32.msi")
    assert msiexec("/i") == 0
    assert msiexec("/i", older) != 0
    assert list(uninstall_entries()) == [product_code()]


def test_installs_on_the_path_and_uninstalls_without_a_trace(empty_folder, removed_afterwards):
    path_before = system_path()
    value_before = path_value()
    assert not FOLDER.exists() and not registered()
    assert lullwait_by_name(empty_folder).status != 0

    assert msiexec("/i") == 0
    try:
        assert sorted(p.name for p in FOLDER.iterdir()) == ["LICENSE.txt", "Lullwait.exe", "README.txt"]
        assert (FOLDER / "Lullwait.exe").read_bytes() == BUILT_EXE.read_bytes()
        # Appended, as Windows installers do.
        assert system_path() == f"{path_before};{WINDOWS_FOLDER}"
        assert registered()
        run = lullwait_by_name(empty_folder)
        assert (run.status, run.stdout) == (0, countdown(0))
    finally:
        uninstalled = msiexec("/x")

    assert uninstalled == 0
    assert not FOLDER.exists()
    assert path_value() == value_before
    assert not registered() and not noted()
    run = lullwait_by_name(empty_folder)
    assert run.status != 0 and run.stdout.find(PROMPT) < 0


# PATH before the install -> PATH after it; the uninstall gives back the
# bytes from before. An entry that names the folder, in any case and with or
# without its trailing backslash, was put there by someone else: the install
# adds nothing and the uninstall leaves it.
STOCK = "%SystemRoot%\\system32;%SystemRoot%"
PATH_BEFORE_INSTALL = [
    pytest.param(STOCK, f"{STOCK};{WINDOWS_FOLDER}", id="stock"),
    pytest.param(f"{STOCK};", f"{STOCK};;{WINDOWS_FOLDER}", id="ending-in-separator"),
    pytest.param("", WINDOWS_FOLDER, id="empty"),
    pytest.param(f"%SystemRoot%\\system32;{WINDOWS_FOLDER};%SystemRoot%", None, id="already-there"),
    pytest.param(f"{STOCK};C:\\Program Files\\Lullwait", None, id="already-there-without-backslash"),
    pytest.param(f"c:\\program files\\LULLWAIT\\;{STOCK}", None, id="already-there-in-other-case"),
]


@pytest.mark.parametrize("before, installed", PATH_BEFORE_INSTALL)
def test_uninstall_takes_away_only_what_the_install_added(before, installed, removed_afterwards):
    set_system_path([before])
    value_before = path_value()
    assert value_before == expand_sz(before)
    assert msiexec("/i") == 0
    assert path_value() == expand_sz(before if installed is None else installed)
    assert msiexec("/x") == 0
    assert path_value() == value_before
    assert not noted()


# PATH as the user left it while Lullwait was installed -> PATH after the
# uninstall: the folder goes, with one separator, and nothing else does. The
# last copy goes, as the install appended it, and folders compare as
# Windows compares them.
PATH_CHANGED_WHILE_INSTALLED = [
    (["{before}", "{folder}", "C:\\Tools"], ["{before}", "C:\\Tools"]),
    (["{folder}", "{before}"], ["{before}"]),
    (["{before}", "{folder}bin", "{folder}"], ["{before}", "{folder}bin"]),
    (["{folder}", "{before}", "{folder}"], ["{folder}", "{before}"]),
    (["{before}", "c:\\program files\\lullwait\\"], ["{before}"]),
    (["{before}", "C:\\Program Files\\Lullwait"], ["{before}"]),
]


@pytest.mark.parametrize("changed, left", PATH_CHANGED_WHILE_INSTALLED)
def test_uninstall_takes_the_folder_out_of_a_changed_path(changed, left, removed_afterwards):
    def shaped(entries: list) -> list:
        return [entry.format(before=path_before, folder=WINDOWS_FOLDER) for entry in entries]

    path_before = system_path()
    assert msiexec("/i") == 0
    set_system_path(shaped(changed))
    assert msiexec("/x") == 0
    assert path_value() == expand_sz(";".join(shaped(left)))


def test_uninstall_without_rollback_takes_the_entry_away_too(removed_afterwards):
    # Where rollback is disabled no commit action runs.
    value_before = path_value()
    assert msiexec("/i") == 0
    assert wine("msiexec", "/x", windows_path(MSI), "DISABLEROLLBACK=1", "/qn").status == 0
    assert path_value() == value_before
    assert not noted()


@pytest.fixture
def failing_msi(tmp_path):
    """A copy of the MSI whose install and uninstall fail at their end, after
    the PATH entry's actions, when LULLWAIT_FAIL is set: a deferred action
    that runs a command ending with status 1."""
    failing = tmp_path / MSI.name
    shutil.copyfile(MSI, failing)
    subprocess.run(
        [
            "msibuild",
            str(failing),
            "-q",
            "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`)"
            " VALUES ('FailLate', 1058, 'ProgramFilesFolder', 'cmd.exe /c exit 1')",
            "-q",
            "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`)"
            " VALUES ('FailLate', 'LULLWAIT_FAIL', 6500)",
        ],
        check=True,
        timeout=TIMEOUT_S,
    )
    return failing


@pytest.mark.parametrize("before", [STOCK, ""], ids=["stock", "empty"])
def test_a_failed_install_or_uninstall_leaves_path_as_it_was(before, failing_msi, removed_afterwards):
    def failing(action: str) -> int:
        return wine("msiexec", action, windows_path(failing_msi), "LULLWAIT_FAIL=1", "/qn").status

    set_system_path([before])
    value_before = path_value()
    assert failing("/i") != 0
    assert path_value() == value_before
    assert not registered() and not noted()

    assert msiexec("/i", failing_msi) == 0
    installed = path_value()
    assert installed == expand_sz(f"{before};{WINDOWS_FOLDER}" if before else WINDOWS_FOLDER)
    assert failing("/x") != 0
    assert path_value() == installed
    # What the failed uninstall left can still be taken away, PATH entry too.
    assert msiexec("/i", failing_msi) == 0 and msiexec("/x", failing_msi) == 0
    assert path_value() == value_before
    assert not noted()
