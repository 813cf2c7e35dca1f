"""A copy of the source for a test to change or to build somewhere else:
what the checkout or the unpacked tarball holds, without .git and without
the build trees inside it, the presets' build/ as much as a distribution's
obj-x86_64-linux-gnu, whose links to what is not built yet point nowhere,
and without the debian/ that a packager keeps at the top of the source
(Lullwait ships none), which a test that packages the copy makes anew."""

import pathlib
import shutil


def copy_source(source: pathlib.Path, destination: pathlib.Path) -> pathlib.Path:
    def left_out(folder: str, names: list) -> list:
        return [
            name
            for name in names
            if name in (".git", "build")
            or (name == "debian" and pathlib.Path(folder) == source)
            or (pathlib.Path(folder, name, "CMakeCache.txt").exists())
        ]

    shutil.copytree(source, destination, symlinks=True, ignore=left_out)
    return destination
