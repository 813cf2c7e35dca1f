"""The version is set once, in project(): a NEWS.md or a manual page that
names another stops every preset's configuration, the Windows one's too."""

import os
import re
import shutil
import subprocess

import pytest

SOURCE_DIR = os.environ["LULLWAIT_SOURCE_DIR"]
CMAKE = os.environ["CMAKE_COMMAND"]
OTHER_VERSION = "0.9.9"


def with_other_version(text: str, file: str) -> str:
    if file == "NEWS.md":
        changed = re.sub(r"^## [0-9.]+ ", f"## {OTHER_VERSION} ", text, count=1, flags=re.MULTILINE)
    else:
        changed = re.sub(r'"Lullwait [0-9.]+"', f'"Lullwait {OTHER_VERSION}"', text, count=1)
    assert changed != text
    return changed


@pytest.mark.parametrize("file, message", [
    ("NEWS.md", f"NEWS.md begins with {OTHER_VERSION}, but project() says"),
    ("doc/Lullwait.1", "says '.TH LULLWAIT 1"),
], ids=["NEWS.md", "manual page"])
@pytest.mark.parametrize("preset", ["native", "windows", "arm64"])
def test_another_version_stops_the_configuration(tmp_path, preset, file, message):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, ignore=shutil.ignore_patterns("build", ".git"))
    changed = source / file
    changed.write_text(with_other_version(changed.read_text(), file))
    done = subprocess.run([CMAKE, "--preset", preset, "-B", str(tmp_path / "build")], cwd=source,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0
    assert message in done.stderr, done.stderr
    assert not (tmp_path / "build/build.ninja").exists()
