"""Makes a package from the build tree under test with cpack, in a scratch
folder, so that a test sees what tools/package would ship."""

import os
import pathlib
import subprocess

VERSION = os.environ["LULLWAIT_VERSION"]
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
CPACK = os.environ["CPACK_COMMAND"]
CPACK_CONFIG = os.environ["CPACK_CONFIG"]


def make_package(generator: str, folder: pathlib.Path, pattern: str) -> pathlib.Path:
    subprocess.run(
        [CPACK, "-G", generator, "--config", CPACK_CONFIG, "-B", str(folder)],
        check=True,
        stdout=subprocess.DEVNULL,
        timeout=120,
    )
    made = sorted(folder.glob(pattern))
    assert len(made) == 1, f"cpack made {made}, wanted one {pattern}"
    return made[0]


def with_crlf(text: bytes) -> bytes:
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
