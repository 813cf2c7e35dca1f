"""How a distribution builds the program: warnings are errors in the
presets, and CMake's own switch turns that off; the compiler and linker
flags that dpkg-buildflags gives reach every compile and the link, and no
build type's flags of CMake's own come after them, in a dynamically linked
build (LULLWAIT_STATIC=OFF) that gives no warning and then runs."""

import json
import os
import shlex
import subprocess

import pytest

from expected import countdown

SOURCE_DIR = os.environ["LULLWAIT_SOURCE_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]
TIMEOUT_S = 300
# A macro defined twice on the command line: a warning in every compile.
REDEFINED_MACRO = "-DLULLWAIT_WARNING_PROBE=1 -DLULLWAIT_WARNING_PROBE=2"


def configure_and_build(build, *options, environment=None):
    environment = dict(os.environ, **(environment or {}))
    for step in (
        [CMAKE, "--preset", "native", "-B", str(build), "-D", "BUILD_TESTING=OFF", *options],
        [CMAKE, "--build", str(build), "--target", "Lullwait"],
    ):
        done = subprocess.run(step, cwd=SOURCE_DIR, env=environment, capture_output=True, text=True, timeout=TIMEOUT_S)
        if done.returncode != 0:
            return done
    return done


@pytest.mark.parametrize(
    "options, builds",
    [
        ([], False),
        (["--compile-no-warning-as-error"], True),
        (["-D", "CMAKE_COMPILE_WARNING_AS_ERROR=OFF"], True),
    ],
    ids=["preset", "--compile-no-warning-as-error", "CMAKE_COMPILE_WARNING_AS_ERROR=OFF"],
)
def test_warnings_are_errors_until_the_packager_says_otherwise(tmp_path, options, builds):
    done = configure_and_build(tmp_path / "build", *options, environment={"CXXFLAGS": REDEFINED_MACRO})
    assert "LULLWAIT_WARNING_PROBE" in done.stdout + done.stderr
    assert (done.returncode == 0) == builds, done.stdout + done.stderr


def build_flags(name: str) -> str:
    return subprocess.run(
        ["dpkg-buildflags", "--get", name],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all"),
    ).stdout.strip()


def test_dpkg_buildflags_reach_the_dynamic_build(tmp_path):
    build = tmp_path / "build"
    compile_flags = f"{build_flags('CXXFLAGS')} {build_flags('CPPFLAGS')}"
    link_flags = build_flags("LDFLAGS")
    # As PACKAGING.md's recipe configures it; the preset keeps warnings errors.
    done = configure_and_build(
        build,
        "-D",
        "CMAKE_BUILD_TYPE=None",
        "-D",
        "LULLWAIT_STATIC=OFF",
        "-D",
        "LULLWAIT_TRIM=OFF",
        environment={"CXXFLAGS": compile_flags, "LDFLAGS": link_flags},
    )
    assert done.returncode == 0, done.stdout + done.stderr

    commands = json.loads((build / "compile_commands.json").read_text())
    assert commands
    for command in commands:
        arguments = shlex.split(command["command"])
        assert set(shlex.split(compile_flags)) <= set(arguments), command["command"]
        assert not {"-O3", "-DNDEBUG"} & set(arguments), command["command"]
    link = subprocess.run(
        ["ninja", "-C", str(build), "-t", "commands", "Lullwait"], check=True, capture_output=True, text=True
    ).stdout.splitlines()[-1]
    assert set(shlex.split(link_flags)) <= set(shlex.split(link)), link

    # Dynamically linked, with the hardening the flags ask for: a position
    # independent program, read-only relocations bound at start.
    headers = subprocess.run(
        ["readelf", "--dynamic", "--program-headers", "--file-header", str(build / "Lullwait")],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    assert "(NEEDED)" in headers and "libc.so" in headers
    assert "DYN (Position-Independent Executable file)" in headers
    assert "GNU_RELRO" in headers and "BIND_NOW" in headers
    run = subprocess.run([str(build / "Lullwait"), "0"], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (run.returncode, run.stdout, run.stderr) == (0, countdown(0), b"")
