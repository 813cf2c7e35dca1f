"""Builds a preset's packages from scratch, in a build tree of its own and
without tests, as tools/package does: for the tests that make sure the same
source gives the same bytes however and wherever it is built."""

import os
import pathlib
import pwd
import subprocess

CMAKE = os.environ["CMAKE_COMMAND"]
CPACK = os.environ["CPACK_COMMAND"]
PRESET = os.environ["LULLWAIT_PRESET"]
# What the preset ships: the files that cpack and the build leave in the
# build tree.
PACKAGES = ["*.zip", "*.msi"] if PRESET == "windows" else ["*.deb", "*.tar.gz"]
BUILD_TIMEOUT_S = 300
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def build_packages(
    source: pathlib.Path,
    build: pathlib.Path,
    umask: int = 0o022,
    environment: dict = None,
    builder: pwd.struct_passwd = None,
) -> dict:
    """The packages, name -> bytes, of `source` built in `build`, by
    `builder` where one is named (by root, for root only)."""
    environment = dict(os.environ if environment is None else environment)
    as_builder = {}
    if builder:
        environment["HOME"] = builder.pw_dir
        as_builder = {"user": builder.pw_uid, "group": builder.pw_gid, "extra_groups": []}
    steps = [
        [CMAKE, "--preset", PRESET, "-B", str(build), "-D", "BUILD_TESTING=OFF"],
        [CMAKE, "--build", str(build)],
        [CPACK, "--config", str(build / "CPackConfig.cmake"), "-B", str(build)],
    ]
    for step in steps:
        done = subprocess.run(
            step,
            cwd=source,
            env=environment,
            umask=umask,
            capture_output=True,
            text=True,
            timeout=BUILD_TIMEOUT_S,
            **as_builder,
        )
        assert done.returncode == 0, f"{step}:\n{done.stdout}{done.stderr}"
        # A packager's log holds nothing to look into.
        assert "CMake Warning" not in done.stdout + done.stderr, f"{step}:\n{done.stdout}{done.stderr}"
    made = {path.name: path.read_bytes() for pattern in PACKAGES for path in build.glob(pattern)}
    assert len(made) == len(PACKAGES), f"{build} holds {sorted(made)}, wanted one each of {PACKAGES}"
    return made
