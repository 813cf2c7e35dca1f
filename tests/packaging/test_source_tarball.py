"""The release's source tarball: the tracked files and the source date,
nothing of .git or a build tree; unpacked in another folder, where there is
no .git, it builds the same packages, byte for byte, as the checkout. The
source date is the commit's time, or SOURCE_DATE_EPOCH where the packager
sets it: then the tarball carries that date, and its build the same
packages as the checkout's with SOURCE_DATE_EPOCH."""

import os
import subprocess
import tarfile

import pytest

from fresh_build import SOURCE_DIR, build_packages

pytestmark = pytest.mark.skipif(
    not (SOURCE_DIR / ".git").exists(), reason="the tarball is made from a checkout, and this source is none"
)

# The packages' times must come from the source, not from the builder.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
PACKAGERS_DATE = "1766400000"


def git(*arguments: str, **environment) -> str:
    return subprocess.run(
        ["git", "-C", str(SOURCE_DIR), *arguments],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, **environment),
    ).stdout.strip()


@pytest.fixture(scope="module", params=[None, PACKAGERS_DATE], ids=["commit's date", "SOURCE_DATE_EPOCH"])
def source_date(request):
    """The environment a packager builds in, and the date it gives."""
    if request.param is None:
        return ENVIRONMENT, git("log", "-1", "--format=%ct")
    return dict(ENVIRONMENT, SOURCE_DATE_EPOCH=request.param), request.param


@pytest.fixture(scope="module")
def tarball(tmp_path_factory, source_date):
    # The working tree's tracked files as a commit with HEAD's time, so that
    # changes not yet committed are in both builds alike (a new file counts
    # once it is added to the index).
    commit = git("stash", "create", GIT_COMMITTER_DATE=git("log", "-1", "--format=%cI")) or "HEAD"
    environment, _ = source_date
    made = subprocess.run(
        [SOURCE_DIR / "tools/source-tarball", tmp_path_factory.mktemp("tarball"), commit],
        check=True,
        capture_output=True,
        text=True,
        env=environment,
    ).stdout.strip()
    return tarfile.open(made)


def test_holds_the_tracked_files_and_the_source_date_only(tarball, source_date):
    names = tarball.getnames()
    top = names[0]
    assert tarball.name.endswith(f"/{top}.tar.gz") and top.startswith("lullwait-")
    tracked = git("ls-files").splitlines()
    files = tracked + ["packaging/source-date-epoch"]
    folders = {parent for path in files for parent in parents(path)}
    assert sorted(names) == sorted([top] + [f"{top}/{path}" for path in [*files, *folders]])
    _, date = source_date
    assert tarball.extractfile(f"{top}/packaging/source-date-epoch").read().decode() == date
    assert {entry.mtime for entry in tarball.getmembers()} == {int(date)}
    assert {(entry.uid, entry.gid) for entry in tarball.getmembers()} == {(0, 0)}


def parents(path: str):
    parts = path.split("/")[:-1]
    return ["/".join(parts[:count]) for count in range(1, len(parts) + 1)]


def test_builds_the_same_packages_as_the_checkout(tarball, source_date, tmp_path):
    tarball.extractall(tmp_path / "elsewhere")
    unpacked = tmp_path / "elsewhere" / tarball.getnames()[0]
    assert not (unpacked / ".git").exists()
    # Whoever builds the tarball needs no date of their own.
    from_tarball = build_packages(unpacked, tmp_path / "tarball-build", environment=ENVIRONMENT)
    environment, _ = source_date
    from_checkout = build_packages(SOURCE_DIR, tmp_path / "checkout-build", environment=environment)
    assert sorted(from_tarball) == sorted(from_checkout)
    for name, content in from_tarball.items():
        assert content == from_checkout[name], f"{name} from the tarball differs from the checkout's"
