"""What the linker put into the program from outside its build, as the link
map that the build writes (LULLWAIT_LINK_MAP) says: each archive member it
included and each start file it loaded, by the Debian package that holds
it, and what a licence file must say of them."""

import os
import pathlib
import re
import subprocess

LINK_MAP = pathlib.Path(os.environ["LULLWAIT_LINK_MAP"])


def linked_files() -> dict:
    """Each file's real path -> the package that holds it, as dpkg names it
    ("libc6-dev:amd64")."""
    text = LINK_MAP.read_text(errors="replace")
    # An included member's line starts at the left edge, its archive's path
    # before the member in brackets; the objects loaded whole are the LOAD
    # lines. The build's own files are named relative to the build.
    members = re.findall(r"^(/[^\n(]*\.a)\(", text, re.MULTILINE)
    objects = re.findall(r"^LOAD (/[^\n]*\.o)$", text, re.MULTILINE)
    files = sorted({os.path.realpath(path) for path in members + objects})
    assert files, f"{LINK_MAP} names no library"
    search = subprocess.run(["dpkg-query", "--search", *files], capture_output=True, text=True, timeout=60)
    assert search.returncode == 0, search.stderr
    owners = {}
    for line in search.stdout.splitlines():
        package, _, path = line.partition(": ")
        owners[path] = package.split(", ")[0]
    return {path: owners[path] for path in files}


def package_name(package: str) -> str:
    return package.split(":")[0]


def copyright_text(package: str) -> str:
    """A package's copyright file as a licence file quotes it: without blanks
    at line ends, nor form feeds."""
    text = pathlib.Path(f"/usr/share/doc/{package_name(package)}/copyright").read_text()
    return quoted(text)


def quoted(text: str) -> str:
    return re.sub(r"[ \t\f]+$", "", text, flags=re.MULTILINE).strip("\n")


def unfolded(field: str) -> str:
    """A field of Debian's copyright format as text: its continuation lines
    without their first blank, a lone dot an empty line."""
    first, *rest = field.split("\n")
    lines = [first] + ["" if line == " ." else line[1:] for line in rest]
    return "\n".join(lines)


def source_version(package: str) -> tuple:
    shown = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${source:Package} ${source:Version}", package],
        check=True,
        capture_output=True,
        text=True,
        timeout=60,
    ).stdout
    name, version = shown.split(" ")
    return name, version


def assert_copyright_names_every_library(text: str):
    """A copyright file in Debian's machine-readable format (python-debian
    reads it strictly) whose Files paragraphs name each linked file, with
    the copyright file of the file's package quoted whole in its comment,
    and a licence that a License paragraph gives; returns it, read."""
    from debian.copyright import Copyright

    copyright = Copyright(text.splitlines(keepends=True), strict=True)
    paragraphs = list(copyright.all_files_paragraphs())
    licences = {paragraph.license.synopsis for paragraph in copyright.all_license_paragraphs()}
    for path, package in linked_files().items():
        name = os.path.basename(path)
        naming = [paragraph for paragraph in paragraphs if name in paragraph.files]
        assert len(naming) == 1, f"{name} ({package}) is named by {len(naming)} Files paragraphs"
        comment = unfolded(naming[0].comment or "")
        assert package_name(package) in comment, (name, package)
        assert copyright_text(package) in comment, f"{package}'s copyright is not quoted for {name}"
        assert naming[0].copyright and naming[0].license.synopsis in licences, (name, naming[0].license)
    return copyright
