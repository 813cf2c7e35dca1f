"""Built as Debian builds it: a minimal debian/ of the test's own (Debian
keeps its own, which Lullwait does not ship) around a copy of the source,
dpkg-buildpackage with debhelper's CMake and Ninja, offline. debhelper
passes the distribution's flags and build type None and puts the build
folder, obj-<triplet>, inside the source; the build must give no warning,
every test must pass there, and the package must hold the program."""

import os
import pathlib
import subprocess

import pytest

from emulator import this_machine
from expected import countdown
from source_tree import copy_source

SOURCE_DIR = pathlib.Path(os.environ["LULLWAIT_SOURCE_DIR"])
VERSION = os.environ["LULLWAIT_VERSION"]
# Set for the tests that the Debian build runs, which leave this one out:
# it would build the package again inside itself.
INSIDE = "LULLWAIT_INSIDE_DEBIAN_BUILD"
TIMEOUT_S = 3000

pytestmark = pytest.mark.skipif(INSIDE in os.environ, reason="this is the Debian build's own run of the tests")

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

# Linked dynamically, as PACKAGING.md asks of a distribution.
RULES = """\
#!/usr/bin/make -f
%:
\tdh $@ --buildsystem=cmake+ninja

override_dh_auto_configure:
\tdh_auto_configure -- -D LULLWAIT_STATIC=OFF -D LULLWAIT_TRIM=OFF
"""

CHANGELOG = f"""\
lullwait ({VERSION}-1) unstable; urgency=medium

  * Built by the test.

 -- Test Packager <packager@example.org>  Fri, 25 Dec 2026 12:00:00 +0000
"""


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    folder = tmp_path_factory.mktemp("debian-build")
    source = copy_source(SOURCE_DIR, folder / f"lullwait-{VERSION}")
    debian = source / "debian"
    debian.mkdir()
    (debian / "control").write_text(CONTROL)
    (debian / "changelog").write_text(CHANGELOG)
    (debian / "rules").write_text(RULES)
    (debian / "rules").chmod(0o755)
    # No network: a build that reached for one would fail. The property
    # test, which plays random cases for as long as it is given, has had its
    # full time in this build's own run.
    environment = dict(
        os.environ,
        **{INSIDE: "1"},
        LULLWAIT_PROPERTY_SECONDS="10",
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


def test_builds_and_passes_its_tests(built):
    folder, done = built
    log = done.stdout + done.stderr
    assert done.returncode == 0, log[-20000:]
    assert "dh_auto_test" in log and "tests passed, 0 tests failed" in log, log[-20000:]


def test_builds_without_warnings(built):
    _, done = built
    warnings = [line for line in (done.stdout + done.stderr).splitlines() if ": warning:" in line]
    assert not warnings, warnings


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
