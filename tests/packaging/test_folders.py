"""Packages made in folders whose paths hold a character that a shell, CMake
or windres gives a meaning of its own. Where the build can work, the packages are the
same bytes as from a plain folder, the program in them included; where CMake
cannot build, tools/package stops before it builds anything, with one line
that names the character and the folder, and leaves no package behind."""

import os
import signal
import subprocess

import pytest

from fresh_build import PRESET, SOURCE_DIR, build_packages
from source_tree import copy_source

# windres hands the resource's name and folder to a shell in double quotes,
# which a `$` expands and a `'` does not end: the Windows build is where they
# matter; the native build sees them in every path of its own as well.
WORKING = ["$", "'"]
# CMake's own: a list's separator, a bracket argument's start, and the
# character it refuses in a custom command's output.
REFUSED = ["[", ";", "#"]
# The source date fixed, so that only the folder differs between the builds.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1766400000")
# tools/package stops at once; a few seconds' slack for a busy machine. Had it
# started building, the deadline cuts it short rather than wait for five
# presets.
REFUSAL_TIMEOUT_S = 60


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    folder = tmp_path_factory.mktemp("plain")
    return build_packages(copy_source(SOURCE_DIR, folder / "source"), folder / "build", environment=ENVIRONMENT)


@pytest.mark.parametrize("character", WORKING)
def test_the_same_packages_from_a_folder_whose_path_holds(character, plain, tmp_path):
    folder = tmp_path / f"a{character}b"
    source = copy_source(SOURCE_DIR, folder / "source")
    made = build_packages(source, folder / "build", environment=ENVIRONMENT)
    assert sorted(made) == sorted(plain)
    for name, content in made.items():
        assert content == plain[name], f"{name} built in {folder} differs from the one built in a plain folder"


# The check comes before any preset is built, so one build's run of it covers
# them all.
@pytest.mark.skipif(PRESET != "native", reason="tools/package refuses before any preset; the native tests check it")
@pytest.mark.parametrize("character", REFUSED)
def test_package_stops_before_it_builds_in_a_folder_whose_path_holds(character, tmp_path):
    source = copy_source(SOURCE_DIR, tmp_path / f"a{character}b" / "source")
    # A session of its own, so that a run that went on to build is ended
    # with all it started.
    run = subprocess.Popen(
        [str(source / "tools/package")],
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        stdout, stderr = run.communicate(timeout=REFUSAL_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        run.communicate()
        pytest.fail(f"tools/package went on to build in {source}")
    assert run.returncode != 0
    assert stdout == ""
    lines = stderr.splitlines()
    assert len(lines) == 1, stderr
    assert f"'{character}'" in lines[0] and str(source) in lines[0], lines[0]
    assert not (source / "build").exists(), "something was built"
