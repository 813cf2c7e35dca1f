"""The builder's umask does not reach the packages: built from scratch under
umask 002 and 077 they are the same bytes as under 022."""

import os

import pytest

from fresh_build import SOURCE_DIR, build_packages

# The source date fixed, so that only the umask differs between the builds.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="1766400000")


@pytest.fixture(scope="module")
def usual(tmp_path_factory):
    return build_packages(SOURCE_DIR, tmp_path_factory.mktemp("umask022"), 0o022, ENVIRONMENT)


@pytest.mark.parametrize("umask", [0o002, 0o077], ids=["002", "077"])
def test_packages_do_not_depend_on_the_umask(usual, tmp_path, umask):
    made = build_packages(SOURCE_DIR, tmp_path / "build", umask, ENVIRONMENT)
    assert sorted(made) == sorted(usual)
    for name, content in made.items():
        assert content == usual[name], f"{name} differs under umask {umask:03o}"
