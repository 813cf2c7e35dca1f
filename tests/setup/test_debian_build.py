"""Built as a packager builds it: a minimal debian/ of the test's own
(Debian keeps its own, which Lullwait does not ship) at the top of a copy of
the source, dpkg-buildpackage with debhelper's CMake and Ninja, offline.
debhelper passes the distribution's flags and build type None and puts the
build folder, obj-<triplet>, inside the source; the build must give no
warning, its dh_auto_test must pass, and the package must hold the program.

That dh_auto_test runs the tests labelled `distribution`
(tests/CMakeLists.txt), which see what the build's flags and build type
change, and leaves the rest to the suite around this one, which runs them
once. This file is among those it runs: there, in a source that holds the
packager's debian/ and debhelper's build folder, as the source of any
packager's build that runs the suite does, it sets up its copy of the
source once more and stops short of building it again inside itself."""

import os
import pathlib
import re
import subprocess

import pytest

from emulator import this_machine
from expected import countdown
from source_tree import copy_source

SOURCE_DIR = pathlib.Path(os.environ["LULLWAIT_SOURCE_DIR"])
VERSION = os.environ["LULLWAIT_VERSION"]
# Set for the tests that the Debian build runs: this file's own there only
# sets up, as building the package again inside itself would never end.
INSIDE = "LULLWAIT_INSIDE_DEBIAN_BUILD"
TIMEOUT_S = 3000

outside_only = pytest.mark.skipif(INSIDE in os.environ, reason="this is the Debian build's own run of the tests")

CONTROL = """\
Source: lullwait
Section: utils
Priority: optional
Maintainer: Test Packager <packager@example.org>
Build-Depends: debhelper-compat (= 13), cmake, ninja-build
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: lullwait
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: wait a number of seconds, or until a key is pressed
 Shows a prompt with the seconds left and returns when they are over or a
 key is pressed.
"""

# Linked dynamically, as PACKAGING.md asks of a distribution. Its dh_auto_test
# (ninja test) runs the tests labelled `distribution`, which see what the
# distribution's flags and build type change; the suite around this build
# runs them all.
RULES = """\
#!/usr/bin/make -f
%:
\tdh $@ --buildsystem=cmake+ninja

override_dh_auto_configure:
\tdh_auto_configure -- -D LULLWAIT_STATIC=OFF -D LULLWAIT_TRIM=OFF -D "CMAKE_CTEST_ARGUMENTS=--label-regex;distribution"
"""

CHANGELOG = f"""\
lullwait ({VERSION}-1) unstable; urgency=medium

  * Built by the test.

 -- Test Packager <packager@example.org>  Fri, 25 Dec 2026 12:00:00 +0000
"""


# What the test's debian/ holds.
DEBIAN = {"control": CONTROL, "changelog": CHANGELOG, "rules": RULES}


def packaged_source(folder: pathlib.Path) -> pathlib.Path:
    """A copy of the source with the test's debian/ in it, as a packager
    keeps one."""
    source = copy_source(SOURCE_DIR, folder / f"lullwait-{VERSION}")
    debian = source / "debian"
    debian.mkdir()
    for name, text in DEBIAN.items():
        (debian / name).write_text(text)
    (debian / "rules").chmod(0o755)
    return source


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    folder = tmp_path_factory.mktemp("debian-build")
    source = packaged_source(folder)
    # No network: a build that reached for one would fail.
    environment = dict(
        os.environ,
        **{INSIDE: "1"},
        http_proxy="http://127.0.0.1:9",
        https_proxy="http://127.0.0.1:9",
    )
    environment.pop("SOURCE_DATE_EPOCH", None)
    done = subprocess.run(
        ["dpkg-buildpackage", "-us", "-uc", "-b"],
        cwd=source,
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=TIMEOUT_S,
    )
    return folder, done


def test_sets_up_its_build_in_a_packagers_source(tmp_path):
    if INSIDE in os.environ:
        # Where a packager's build runs it: debian/ and obj-<triplet> there.
        assert (SOURCE_DIR / "debian/rules").exists() and (SOURCE_DIR / f"obj-{triplet()}").is_dir()
    source = packaged_source(tmp_path)
    debian = {path.name: path.read_text() for path in (source / "debian").iterdir()}
    assert debian == DEBIAN
    assert not list(source.glob("obj-*"))
    assert (source / "CMakeLists.txt").read_bytes() == (SOURCE_DIR / "CMakeLists.txt").read_bytes()


# Two of those labelled `distribution`, this file's own among them, and one
# of the rest.
RUN_INSIDE = {"posix_output": True, "setup_debian_build": True, "posix_countdown": False}


@outside_only
def test_builds_and_passes_its_tests(built):
    folder, done = built
    log = done.stdout + done.stderr
    assert done.returncode == 0, log[-20000:]
    assert "dh_auto_test" in log and "tests passed, 0 tests failed" in log, log[-20000:]
    for test, run in RUN_INSIDE.items():
        passed = re.search(rf"Test +#\d+: {test} \.+ +Passed", log) is not None
        assert passed == run, f"{test} {'did not pass' if run else 'ran'} in the Debian build:\n{log[-20000:]}"


@outside_only
def test_builds_without_warnings(built):
    _, done = built
    warnings = [line for line in (done.stdout + done.stderr).splitlines() if ": warning:" in line]
    assert not warnings, warnings


@outside_only
def test_package_holds_the_program_built_with_the_distributions_flags(built, tmp_path):
    folder, _ = built
    deb = folder / f"lullwait_{VERSION}-1_{this_machine()}.deb"
    subprocess.run(["dpkg", "-x", str(deb), str(tmp_path)], check=True)
    program = tmp_path / "usr/bin/Lullwait"
    run = subprocess.run([str(program), "0"], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (run.returncode, run.stdout, run.stderr) == (0, countdown(0), b"")
    # Build type None: the distribution's -O2, none of Release's -O3.
    build_rules = (folder / f"lullwait-{VERSION}/obj-{triplet()}/build.ninja").read_text()
    assert "-O2" in build_rules and "-O3" not in build_rules and "-DNDEBUG" not in build_rules


def triplet() -> str:
    return subprocess.run(
        ["dpkg-architecture", "-qDEB_HOST_GNU_TYPE"], check=True, capture_output=True, text=True
    ).stdout.strip()
