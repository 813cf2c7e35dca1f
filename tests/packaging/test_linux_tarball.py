"""The tarball for any Linux: what `cmake --install` installs, in one folder
named for the version and the machine, each entry owned by root with the
source's time. Installed into a prefix by the README's commands, the
program runs by either name with nothing else on the search path (a
foreign machine's under its emulator), the prefix's own folders keep their
modes, owners and times, and the README's removal leaves the prefix as it
was, taking away the folders the install added."""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import tarfile

import pytest

from emulator import EMULATOR, debian_architecture
from expected import USAGE, countdown
from linked_libraries import assert_copyright_names_every_library, quoted
from packages import SOURCE_DIR, VERSION, make_package

TARBALL = pathlib.Path(os.environ["LULLWAIT_TARBALL"]).resolve()
TOP = TARBALL.name.removesuffix(".tar.gz")
FILES = {
    "bin/Lullwait": 0o755,
    "share/doc/lullwait/README.md": 0o644,
    "share/doc/lullwait/copyright": 0o644,
    "share/man/man1/Lullwait.1": 0o644,
}
LINKS = {"bin/lullwait": "Lullwait", "share/man/man1/lullwait.1": "Lullwait.1"}
FOLDERS = ["", "bin", "share", "share/doc", "share/doc/lullwait", "share/man", "share/man/man1"]
# Each Debian machine by the name that `uname -m` gives on it.
UNAME_MACHINES = {"amd64": "x86_64", "arm64": "aarch64", "armhf": "armv7l", "i386": "i686"}
# Prefixes as they come, with their own folders and another program's files
# in some: one with every folder of the tarball, its man1 empty; Debian's
# /usr/local, with no share/doc and an empty share/man; an empty one.
PREFIXES = {
    "every folder": ["bin", "share", "share/doc", "share/man", "share/man/man1"],
    "Debian's /usr/local": ["bin", "share", "share/man"],
    "empty": [],
}
OTHER_FILES = ["bin/other", "share/doc/other"]
# The folders' own owner, where the test may give them one: tar, run as
# root, must not make them root's.
FOLDER_OWNER = (4321, 4322) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
# Older than any source's date or install.
FOLDER_TIME_NS = 978307200 * 10**9


def source_date() -> int:
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(
        subprocess.run(
            ["git", "-C", str(SOURCE_DIR), "log", "-1", "--format=%ct"], check=True, capture_output=True, text=True
        ).stdout
    )


@pytest.fixture(scope="module")
def entries():
    with tarfile.open(TARBALL) as tarball:
        return tarball.getmembers()


def test_name_says_version_and_machine():
    assert TOP == f"lullwait-{VERSION}-linux-{UNAME_MACHINES[debian_architecture()]}"


def test_holds_the_program_its_page_and_docs_in_order(entries):
    names = [entry.name for entry in entries]
    assert names == sorted(names)
    assert sorted(names) == sorted(f"{TOP}/{path}".rstrip("/") for path in [*FILES, *LINKS, *FOLDERS])
    for entry in entries:
        path = entry.name.removeprefix(f"{TOP}/")
        if entry.isdir():
            assert entry.mode == 0o755, entry.name
        elif entry.issym():
            assert entry.linkname == LINKS[path]
        else:
            assert entry.isfile() and entry.mode == FILES[path], entry.name


def test_every_entry_is_roots_with_the_source_date(entries):
    date = source_date()
    assert {(entry.uid, entry.gid, entry.uname, entry.gname, entry.mtime) for entry in entries} == {
        (0, 0, "", "", date)
    }


def test_gzip_header_carries_no_name_or_time():
    header = TARBALL.read_bytes()[:10]
    # The flags (no FNAME) and the time, both zero.
    assert header[3] == 0 and header[4:8] == b"\0\0\0\0"
    assert gzip.decompress(TARBALL.read_bytes())


def test_page_and_readme_are_the_sources():
    with tarfile.open(TARBALL) as tarball:
        for path, source in (
            ("share/man/man1/Lullwait.1", "doc/Lullwait.1"),
            ("share/doc/lullwait/README.md", "README.md"),
        ):
            assert tarball.extractfile(f"{TOP}/{path}").read() == (SOURCE_DIR / source).read_bytes()


def test_program_is_the_debian_packages_byte_for_byte(tmp_path):
    # The same program whichever package it comes in, as its hash says.
    deb = make_package("DEB", tmp_path / "deb", "*.deb")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(tmp_path / "root")], check=True)
    with tarfile.open(TARBALL) as tarball:
        program = tarball.extractfile(f"{TOP}/bin/Lullwait").read()
    assert program == (tmp_path / "root/usr/bin/Lullwait").read_bytes()


def test_copyright_names_every_library_in_the_program_with_the_licences_texts():
    with tarfile.open(TARBALL) as tarball:
        text = tarball.extractfile(f"{TOP}/share/doc/lullwait/copyright").read().decode()
    copyright = assert_copyright_names_every_library(text)
    # Any Linux, where no /usr/share/common-licenses may be: in full, the
    # text of every licence of the program's parts that Debian keeps there.
    texts = {paragraph.license.synopsis: paragraph.license.text for paragraph in copyright.all_license_paragraphs()}
    compared = 0
    for synopsis in {paragraph.license.synopsis for paragraph in copyright.all_files_paragraphs()}:
        common = pathlib.Path("/usr/share/common-licenses", re.match(r"[A-Za-z]*(-[0-9.]+)?", synopsis).group())
        if common.name and common.is_file():
            assert quoted(texts[synopsis]) == quoted(common.read_text()), synopsis
            compared += 1
    assert compared, "no licence of Debian's own copies"


def readme_commands(marker: str) -> str:
    """The README's shell commands in the block that holds marker, run for
    a prefix that the test chooses: without sudo, in the folder given."""
    blocks = re.findall(r"\n *```\n(.*?)\n *```\n", (SOURCE_DIR / "README.md").read_text(), re.S)
    found = [block for block in blocks if marker in block]
    assert len(found) == 1, f"README.md has {len(found)} blocks with {marker!r}"
    lines = [line.strip() for line in found[0].splitlines() if not line.strip().startswith("tarball=")]
    assert lines[0] == "cd /usr/local", lines
    return "\n".join(lines[1:]).replace("sudo ", "")


INSTALL = readme_commands("--strip-components=1")
REMOVAL = readme_commands('tac "$tarball.folders"')


def in_prefix(commands: str, prefix: pathlib.Path):
    """Runs commands in prefix for a copy of the tarball beside it, where
    the install notes the folders it adds."""
    tarball = prefix.parent / TARBALL.name
    if not tarball.exists():
        shutil.copyfile(TARBALL, tarball)
    subprocess.run(["sh", "-e", "-c", commands], cwd=prefix, env=dict(os.environ, tarball=str(tarball)), check=True)


def make_prefix(tmp_path, folders) -> pathlib.Path:
    prefix = tmp_path / "prefix with a blank"
    prefix.mkdir()
    for path in folders:
        (prefix / path).mkdir(parents=True)
    for path in OTHER_FILES:
        if (prefix / path).parent.is_dir():
            (prefix / path).write_text("another program's\n")
    for path in ["", *folders]:
        (prefix / path).chmod(0o2775)
        os.chown(prefix / path, *FOLDER_OWNER)
        os.utime(prefix / path, ns=(FOLDER_TIME_NS, FOLDER_TIME_NS))
    return prefix


@pytest.fixture
def prefix(tmp_path):
    return make_prefix(tmp_path, PREFIXES["every folder"])


def contents(prefix: pathlib.Path) -> dict:
    """Each path's mode and owner, the prefix's own as "."."""
    return {
        str(path.relative_to(prefix)): (status.st_mode, status.st_uid, status.st_gid)
        for path in [prefix, *prefix.rglob("*")]
        for status in [path.lstat()]
    }


def folder_times(prefix: pathlib.Path) -> dict:
    """Each folder's time and entries."""
    return {
        str(path.relative_to(prefix)): (path.stat().st_mtime_ns, sorted(os.listdir(path)))
        for path in [prefix, *prefix.rglob("*")]
        if path.is_dir() and not path.is_symlink()
    }


@pytest.mark.parametrize("args, expected", [([], USAGE), (["0"], countdown(0))], ids=["usage", "0"])
@pytest.mark.parametrize("name", ["Lullwait", "lullwait"])
def test_installed_as_the_readme_says_runs_by_name(prefix, name, args, expected):
    in_prefix(INSTALL, prefix)
    # Nothing but the prefix on the search path, and nothing else in the
    # environment.
    environment = {"PATH": str(prefix / "bin")}
    program = shutil.which(name, path=environment["PATH"])
    assert program is not None
    # An emulator takes a file, not a name to look up.
    argv = [*EMULATOR, program] if EMULATOR else [name]
    run = subprocess.run(
        [*argv, *args],
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=20,
        executable=argv[0] if EMULATOR else program,
    )
    assert (run.returncode, run.stdout, run.stderr) == (0, expected, b"")


@pytest.mark.parametrize("folders", PREFIXES.values(), ids=PREFIXES.keys())
def test_install_keeps_the_prefix_folders_and_removal_leaves_it_as_it_was(tmp_path, folders):
    prefix = make_prefix(tmp_path, folders)
    before, times = contents(prefix), folder_times(prefix)
    # The time a file made now gets, from the same clock as the folders'.
    (tmp_path / "started").touch()
    started_ns = (tmp_path / "started").stat().st_mtime_ns

    in_prefix(INSTALL, prefix)
    installed, installed_times = contents(prefix), folder_times(prefix)
    assert {path: installed[path] for path in before} == before
    assert set(installed) - set(before) == {*FILES, *LINKS, *FOLDERS[1:]} - set(before)
    for folder, (time_ns, entries) in times.items():
        installed_time_ns, installed_entries = installed_times[folder]
        # Not the tarball's time: the folder's own, or that of the entry the
        # install put in it.
        if installed_entries == entries:
            assert installed_time_ns == time_ns, folder
        else:
            assert installed_time_ns >= started_ns, folder

    in_prefix(REMOVAL, prefix)
    assert contents(prefix) == before
    for folder, (time_ns, entries) in times.items():
        if installed_times[folder][1] == entries:
            assert folder_times(prefix)[folder] == (time_ns, entries), folder
    # Its note of the folders it added goes too.
    assert sorted(os.listdir(tmp_path)) == sorted([prefix.name, TARBALL.name, "started"])
