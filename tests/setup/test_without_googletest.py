"""Building and running the program needs cmake, ninja-build and g++ only:
with GoogleTest out of reach the native preset still configures, builds
everything but the unit tests, and gives a program that runs."""

import os
import subprocess

from expected import countdown

SOURCE_DIR = os.environ["LULLWAIT_SOURCE_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]


def test_native_preset_builds_and_runs_without_googletest(tmp_path):
    build = tmp_path / "build"
    configured = subprocess.run(
        [CMAKE, "--preset", "native", "-B", str(build), "-D", "CMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
        cwd=SOURCE_DIR,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert configured.returncode == 0, configured.stdout + configured.stderr
    assert "GoogleTest not found: no unit tests" in configured.stdout
    built = subprocess.run([CMAKE, "--build", str(build)], capture_output=True, text=True, timeout=600)
    assert built.returncode == 0, built.stdout + built.stderr
    assert not (build / "tests/unit_tests").exists()
    run = subprocess.run([str(build / "Lullwait"), "0"], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (run.returncode, run.stdout, run.stderr) == (0, countdown(0), b"")
