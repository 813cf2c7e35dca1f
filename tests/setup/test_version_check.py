"""The version is set once, in project(): a NEWS.md or a manual page that
names another stops every preset's configuration, the Windows one's too.
NEWS.md may open with an "## Unreleased" section, whose notes no package's
changelog tells."""

import os
import pathlib
import re
import subprocess

import pytest

from source_tree import copy_source

SOURCE_DIR = pathlib.Path(os.environ["LULLWAIT_SOURCE_DIR"])
CMAKE = os.environ["CMAKE_COMMAND"]
OTHER_VERSION = "0.9.9"
PRESETS = ["native", "windows", "arm64"]
# A distribution's flags, as debhelper exports them to the tests, are for
# its own compiler: the MinGW linker, for one, knows no -z relro.
ENVIRONMENT = {
    name: value for name, value in os.environ.items() if name not in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")
}


UNRELEASED = "## Unreleased\n\n"
NOTE = "- A change that no release has yet.\n"


def with_unreleased(news: str) -> str:
    """NEWS.md with a note in an Unreleased section above its newest
    release, the one it has or a new one."""
    if UNRELEASED in news:
        return news.replace(UNRELEASED, UNRELEASED + NOTE, 1)
    first = re.search(r"^## ", news, re.MULTILINE).start()
    return news[:first] + UNRELEASED + NOTE + "\n" + news[first:]


def configure(source, build, preset) -> subprocess.CompletedProcess:
    return subprocess.run(
        [CMAKE, "--preset", preset, "-B", str(build)],
        cwd=source,
        env=ENVIRONMENT,
        capture_output=True,
        text=True,
        timeout=120,
    )


def with_other_version(text: str, file: str) -> str:
    if file.startswith("NEWS.md"):
        changed = re.sub(r"^## [0-9.]+ ", f"## {OTHER_VERSION} ", text, count=1, flags=re.MULTILINE)
    else:
        changed = re.sub(r'"Lullwait [0-9.]+"', f'"Lullwait {OTHER_VERSION}"', text, count=1)
    assert changed != text
    return changed


@pytest.mark.parametrize(
    "file, message",
    [
        ("NEWS.md", f"NEWS.md's newest release is {OTHER_VERSION}, but project() says"),
        ("NEWS.md below Unreleased", f"NEWS.md's newest release is {OTHER_VERSION}, but project() says"),
        ("doc/Lullwait.1", "says '.TH LULLWAIT 1"),
    ],
    ids=["NEWS.md", "NEWS.md below an Unreleased section", "manual page"],
)
@pytest.mark.parametrize("preset", PRESETS)
def test_another_version_stops_the_configuration(tmp_path, preset, file, message):
    source = copy_source(SOURCE_DIR, tmp_path / "source")
    changed = source / file.split(" ")[0]
    text = changed.read_text()
    if file.endswith("below Unreleased"):
        text = with_unreleased(text)
    changed.write_text(with_other_version(text, file))
    done = configure(source, tmp_path / "build", preset)
    assert done.returncode != 0
    assert message in done.stderr, done.stderr
    assert not (tmp_path / "build/build.ninja").exists()


@pytest.mark.parametrize("preset", PRESETS)
def test_an_unreleased_section_is_kept_out_of_the_changelog(tmp_path, preset):
    source = copy_source(SOURCE_DIR, tmp_path / "source")
    news = source / "NEWS.md"
    news.write_text(with_unreleased(news.read_text()))
    done = configure(source, tmp_path / "build", preset)
    assert done.returncode == 0, done.stderr
    changelog = tmp_path / "build/changelog"
    if preset != "windows":
        version = re.search(r"^## ([0-9.]+) ", news.read_text(), re.MULTILINE).group(1)
        assert changelog.read_text().startswith(f"lullwait ({version}) stable; urgency=medium\n")
        assert "no release has yet" not in changelog.read_text()
