"""cmake --install and README's commands that take it away again, under a
prefix with a blank in it: every file installed, and then none of them and
no empty doc folder left."""

import os
import pathlib
import re
import shlex
import subprocess

from expected import countdown

SOURCE_DIR = pathlib.Path(os.environ["LULLWAIT_SOURCE_DIR"])
CMAKE = os.environ["CMAKE_COMMAND"]
TIMEOUT_S = 300
README_PREFIX = "/usr/local"
README_BUILD = "build/native"


def readme_uninstall() -> str:
    """The fenced commands in README that read the install manifest."""
    blocks = re.findall(r"^ *```\n(.*?)^ *```$", (SOURCE_DIR / "README.md").read_text(), re.MULTILINE | re.DOTALL)
    found = [block for block in blocks if "install_manifest.txt" in block]
    assert len(found) == 1, blocks
    return found[0]


def test_readme_removes_what_cmake_installed_under_any_prefix(tmp_path):
    build = tmp_path / "build"
    prefix = tmp_path / "my tools"
    for step in (
        [CMAKE, "--preset", "native", "-B", str(build), "-D", "BUILD_TESTING=OFF"],
        [CMAKE, "--build", str(build)],
        [CMAKE, "--install", str(build), "--prefix", str(prefix)],
        # A build after it, as a developer makes, must leave its manifest.
        [CMAKE, "--build", str(build)],
    ):
        done = subprocess.run(step, cwd=SOURCE_DIR, capture_output=True, text=True, timeout=TIMEOUT_S)
        assert done.returncode == 0, done.stdout + done.stderr
    installed = (build / "install_manifest.txt").read_text().splitlines()
    assert installed and all(pathlib.Path(path).is_relative_to(prefix) for path in installed)
    run = subprocess.run([str(prefix / "bin/lullwait"), "0"], stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (run.returncode, run.stdout) == (0, countdown(0))

    # As the reader would type them, with this prefix and build folder, and
    # no sudo: the prefix is the test's own.
    commands = readme_uninstall().replace("sudo ", "").replace(README_PREFIX, str(prefix))
    commands = commands.replace(f"{README_BUILD}/", shlex.quote(str(build)) + "/")
    done = subprocess.run(["bash", "-e", "-c", commands], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert not [path for path in installed if os.path.lexists(path)]
    assert not (prefix / "share/doc/lullwait").exists()
