"""Builds a preset's packages from scratch, in a build tree of its own and
without tests, as tools/package does: for the tests that make sure the same
source gives the same bytes however and wherever it is built."""

import os
import pathlib
import subprocess

CMAKE = os.environ["CMAKE_COMMAND"]
CPACK = os.environ["CPACK_COMMAND"]
PRESET = os.environ["LULLWAIT_PRESET"]
# What the preset ships: the files that cpack and the build leave in the
# build tree.
PACKAGES = ["*.zip", "*.msi"] if PRESET == "windows" else ["*.deb", "*.tar.gz"]
BUILD_TIMEOUT_S = 300
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]


def build_packages(source: pathlib.Path, build: pathlib.Path, umask: int = 0o022,
                   environment: dict = None) -> dict:
    """The packages, name -> bytes, of `source` built in `build`."""
    environment = dict(os.environ if environment is None else environment)
    steps = [[CMAKE, "--preset", PRESET, "-B", str(build), "-D", "BUILD_TESTING=OFF"],
             [CMAKE, "--build", str(build)],
             [CPACK, "--config", str(build / "CPackConfig.cmake"), "-B", str(build)]]
    for step in steps:
        done = subprocess.run(step, cwd=source, env=environment, umask=umask, capture_output=True, text=True,
                              timeout=BUILD_TIMEOUT_S)
        assert done.returncode == 0, f"{step}:\n{done.stdout}{done.stderr}"
    made = {path.name: path.read_bytes() for pattern in PACKAGES for path in build.glob(pattern)}
    assert len(made) == len(PACKAGES), f"{build} holds {sorted(made)}, wanted one each of {PACKAGES}"
    return made
