"""The version is set once, in project(): a NEWS.md or a manual page that
names another stops every preset's configuration, the Windows one's too."""

import os
import pathlib
import re
import subprocess

import pytest

from source_tree import copy_source

SOURCE_DIR = pathlib.Path(os.environ["LULLWAIT_SOURCE_DIR"])
CMAKE = os.environ["CMAKE_COMMAND"]
OTHER_VERSION = "0.9.9"
# A distribution's flags, as debhelper exports them to the tests, are for
# its own compiler: the MinGW linker, for one, knows no -z relro.
ENVIRONMENT = {
    name: value for name, value in os.environ.items() if name not in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
}


def with_other_version(text: str, file: str) -> str:
    if file == "NEWS.md":
        changed = re.sub(r"^## [0-9.]+ ", f"## {OTHER_VERSION} ", text, count=1, flags=re.MULTILINE)
    else:
        changed = re.sub(r'"Lullwait [0-9.]+"', f'"Lullwait {OTHER_VERSION}"', text, count=1)
    assert changed != text
    return changed


@pytest.mark.parametrize(
    "file, message",
    [
        ("NEWS.md", f"NEWS.md begins with {OTHER_VERSION}, but project() says"),
        ("doc/Lullwait.1", "says '.TH LULLWAIT 1"),
    ],
    ids=["NEWS.md", "manual page"],
)
@pytest.mark.parametrize("preset", ["native", "windows", "arm64"])
def test_another_version_stops_the_configuration(tmp_path, preset, file, message):
    source = copy_source(SOURCE_DIR, tmp_path / "source")
    changed = source / file
    changed.write_text(with_other_version(changed.read_text(), file))
    done = subprocess.run(
        [CMAKE, "--preset", preset, "-B", str(tmp_path / "build")],
        cwd=source,
        env=ENVIRONMENT,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode != 0
    assert message in done.stderr, done.stderr
    assert not (tmp_path / "build/build.ninja").exists()
