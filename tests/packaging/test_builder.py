"""Nothing of the builder reaches the packages: built by an ordinary user
they are the same bytes as built by root."""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from fresh_build import SOURCE_DIR, build_packages
from source_tree import copy_source

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root can make a second user to build with")

# The source date fixed, so that only the builder differs between the builds.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1766400000")


@pytest.fixture(scope="module")
def builder():
    name = f"lullwait-builder-{os.getpid()}"
    subprocess.run(
        ["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name], check=True
    )
    try:
        yield pwd.getpwnam(name)
    finally:
        subprocess.run(["userdel", name], check=True)


@pytest.fixture(scope="module")
def workspace(builder):
    """A folder of the builder's own, with a copy of the source, that pytest's
    folders, root's alone, would not let the builder into."""
    folder = Path(tempfile.mkdtemp(prefix="lullwait-builder-"))
    try:
        copy_source(SOURCE_DIR, folder / "source")
        subprocess.run(["chown", "-R", f"{builder.pw_uid}:{builder.pw_gid}", str(folder)], check=True)
        yield folder
    finally:
        shutil.rmtree(folder)


def test_packages_do_not_depend_on_the_builder(builder, workspace):
    source = workspace / "source"
    by_root = build_packages(source, workspace / "root-build", environment=ENVIRONMENT)
    by_builder = build_packages(source, workspace / "builder-build", environment=ENVIRONMENT, builder=builder)
    assert sorted(by_builder) == sorted(by_root)
    for name, content in by_builder.items():
        assert content == by_root[name], f"{name} built by {builder.pw_name} differs from root's"
