"""The Debian package: unpacked into a scratch root it holds a program that
runs by name from PATH, as Lullwait and as lullwait, its manual page under
both names, copyright, changelog and README, names the sources of what it
was linked with, and lintian finds nothing wrong with it, pedantic hints
and unused overrides included. A package for another machine's program
runs that program under its emulator."""

import gzip
import os
import re
import shutil
import subprocess

import pytest

from emulator import EMULATOR, debian_architecture, this_machine
from expected import USAGE, countdown
from linked_libraries import assert_copyright_names_every_library, linked_files, source_version, unfolded
from packages import SOURCE_DIR, VERSION, make_package


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    return make_package("DEB", tmp_path_factory.mktemp("deb"), "*.deb")


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    folder = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg", "-x", str(deb), str(folder)], check=True)
    return folder


def field(deb, name: str) -> str:
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], check=True, capture_output=True, text=True).stdout.strip()


def test_control_fields_carry_the_project_version(deb):
    architecture = debian_architecture()
    assert field(deb, "Package") == "lullwait"
    assert field(deb, "Version") == VERSION
    assert field(deb, "Architecture") == architecture
    assert deb.name == f"lullwait_{VERSION}_{architecture}.deb"


@pytest.mark.parametrize(
    "args, expected",
    [
        ([], USAGE),
        (["0"], countdown(0)),
        (["-x2"], countdown(-2)),
    ],
)
@pytest.mark.parametrize("name", ["Lullwait", "lullwait"])
def test_program_runs_by_name_from_path(root, name, args, expected):
    environment = dict(os.environ, PATH=f"{root / 'usr/bin'}:{os.environ['PATH']}")
    # An emulator takes a file, not a name to look up.
    argv = [*EMULATOR, shutil.which(name, path=environment["PATH"])] if EMULATOR else [name]
    assert argv[-1] is not None
    run = subprocess.run([*argv, *args], env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (run.returncode, run.stdout, run.stderr) == (0, expected, b"")


def test_installed_size_is_what_the_package_installs(deb, root):
    entries = list(root.rglob("*"))
    content_kib = sum(path.stat().st_size for path in entries if path.is_file() and not path.is_symlink()) / 1024
    # Debian rounds each file up to a whole KiB and counts a link or a
    # folder as one.
    assert content_kib <= int(field(deb, "Installed-Size")) <= content_kib + len(entries)


def test_lower_case_command_and_page_are_links(root):
    assert os.readlink(root / "usr/bin/lullwait") == "Lullwait"
    assert os.readlink(root / "usr/share/man/man1/lullwait.1.gz") == "Lullwait.1.gz"


def test_manual_page_is_the_one_in_doc_compressed(root):
    page = root / "usr/share/man/man1/Lullwait.1.gz"
    assert gzip.decompress(page.read_bytes()) == (SOURCE_DIR / "doc/Lullwait.1").read_bytes()


def test_readme_is_in_the_doc_folder(root):
    assert (root / "usr/share/doc/lullwait/README.md").read_bytes() == (SOURCE_DIR / "README.md").read_bytes()


def test_static_built_using_names_glibc_and_gcc_with_versions(deb):
    entries = re.findall(r"([a-z0-9.+-]+) \(= ([0-9][0-9A-Za-z.+~:-]*)\)", field(deb, "Static-Built-Using"))
    names = [name for name, _ in entries]
    assert len(names) == 2 and names[0] == "glibc" and re.fullmatch(r"gcc-\d+", names[1]), entries
    # Every machine's program holds the release's current C library, the
    # one of that machine's libc6-dev, and so the same version as this
    # machine's, not the older one that comes with a cross compiler.
    assert (
        dict(entries)["glibc"]
        == installed_version(f"libc6-dev:{debian_architecture()}")
        == installed_version(f"libc6-dev:{this_machine()}")
    )
    if not EMULATOR:
        # This machine's own C++ library: the version of its package here.
        assert dict(entries)[names[1]] == installed_version(f"libstdc++-{names[1][4:]}-dev:{this_machine()}")


def installed_version(package: str) -> str:
    """The version of one architecture's copy, named as package:architecture:
    a machine may hold the copies of several side by side."""
    return subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Version}", package], check=True, capture_output=True, text=True
    ).stdout


def copyright_of(root) -> str:
    return (root / "usr/share/doc/lullwait/copyright").read_text()


def test_copyright_holds_the_licence(root):
    copyright = assert_copyright_names_every_library(copyright_of(root))
    assert copyright.header.upstream_name == "Lullwait"
    own = copyright.find_files_paragraph("Lullwait.cpp")
    assert (own.files, own.copyright, own.license.synopsis) == (("*",), "2026 the Lullwait developers", "Expat")
    # The licence's text, without its title and copyright line, which the
    # format gives fields of their own.
    licence = (SOURCE_DIR / "LICENSE").read_text()
    expat = [paragraph.license.text for paragraph in copyright.all_license_paragraphs()]
    assert licence[licence.index("Permission") :].rstrip("\n") in expat


def test_copyright_names_every_library_in_the_program_and_where_the_lgpls_sources_are(deb, root):
    copyright = assert_copyright_names_every_library(copyright_of(root))
    comment = unfolded(copyright.header.comment)
    assert f"lullwait-{VERSION}.tar.gz" in comment
    # Each library under the LGPL by the source package, at the version that
    # Static-Built-Using names.
    static_built_using = dict(re.findall(r"([a-z0-9.+-]+) \(= ([^)]+)\)", field(deb, "Static-Built-Using")))
    for path, package in linked_files().items():
        paragraph = copyright.find_files_paragraph(os.path.basename(path))
        if paragraph.license.synopsis.startswith("LGPL"):
            name, version = source_version(package)
            assert static_built_using[name] == version
            assert f"apt-get source {name}={version}" in comment.replace("\n", " ")
    # Debian's copies of the licences, not their texts.
    for paragraph in copyright.all_license_paragraphs():
        assert len(paragraph.license.text) < 2000, paragraph.license.synopsis


def test_changelog_tells_each_version_of_news(root):
    changelog = gzip.decompress((root / "usr/share/doc/lullwait/changelog.gz").read_bytes()).decode()
    assert changelog.startswith(f"lullwait ({VERSION}) stable; urgency=medium\n\n  * ")
    news = (SOURCE_DIR / "NEWS.md").read_text()
    # The releases: an Unreleased section above them is no package's.
    news = news[re.search(r"^## [0-9]", news, re.MULTILINE).start() :]
    versions = re.findall(r"^## (\S+) ", news, re.MULTILINE)
    assert re.findall(r"^lullwait \((\S+)\) ", changelog, re.MULTILINE) == versions
    assert len(versions) >= 2
    # Each item of NEWS.md, in the same words.
    first_item = re.search(r"^- (.*)$", news, re.MULTILINE).group(1).replace("`", "")
    assert f"\n  * {first_item}\n" in changelog
    assert changelog.count("\n  * ") == len(re.findall(r"^- ", news, re.MULTILINE))


@pytest.mark.skipif(
    os.environ.get("LULLWAIT_STATIC") != "ON",
    reason="a build linked dynamically, as for the sanitizers, is not the one shipped",
)
def test_lintian_finds_nothing_even_pedantic(deb):
    # Down to its pedantic and informational hints, among them an override
    # that no hint of this package meets (unused-override).
    run = subprocess.run(
        ["lintian", "--fail-on", "error,warning", "--pedantic", "--display-info", str(deb)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    print(run.stdout)
    assert run.returncode == 0, run.stdout + run.stderr
    assert not [line for line in run.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")], run.stdout
