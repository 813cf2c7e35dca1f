"""The Windows zip: one folder with Lullwait.exe, stripped and working under
Wine, a README.txt and the licence, both with CR LF line ends, the licence
naming every library that the linker put into the program. Its program and
licence are the MSI's, byte for byte, and the program the build's."""

import os
import pathlib
import re
import struct
import subprocess
import zipfile

import pytest

from expected import PROMPT, countdown
from linked_libraries import copyright_text, linked_files, package_name, source_version
from packages import SOURCE_DIR, VERSION, make_package, with_crlf
from version_resource import version_resource
from winehost import run, windows_path

FOLDER = f"Lullwait-{VERSION}-win32/"
BUILT_EXE = pathlib.Path(os.environ["LULLWAIT_EXE"])
MSI = pathlib.Path(os.environ["LULLWAIT_MSI"])
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    return zipfile.ZipFile(make_package("ZIP", tmp_path_factory.mktemp("zip"), "*.zip"))


def test_holds_the_program_readme_and_licence(package):
    assert package.filename.endswith(f"/Lullwait-{VERSION}-win32.zip")
    assert sorted(package.namelist()) == sorted(FOLDER + name for name in ("Lullwait.exe", "README.txt", "LICENSE.txt"))


def test_readme_has_crlf_line_ends_and_names_the_version(package):
    readme = package.read(FOLDER + "README.txt")
    assert readme.startswith(f"Lullwait {VERSION} for Windows\r\n".encode())
    assert readme.endswith(b"\r\n")
    assert readme.count(b"\n") == readme.count(b"\r\n") == readme.count(b"\r")


def test_readme_says_that_a_silent_install_needs_an_administrator(package):
    readme = package.read(FOLDER + "README.txt").decode()
    before_command = readme[: readme.index(f"msiexec /i Lullwait-{VERSION}-win32.msi /qn")]
    assert "administrator" in before_command.rstrip().rsplit("\r\n\r\n", 1)[-1]


def test_licence_starts_with_the_projects_and_has_crlf_line_ends(package):
    licence = package.read(FOLDER + "LICENSE.txt")
    assert licence.startswith(with_crlf((SOURCE_DIR / "LICENSE").read_bytes()))
    assert licence.count(b"\n") == licence.count(b"\r\n") == licence.count(b"\r")


def test_licence_names_every_library_in_the_program(package):
    text = package.read(FOLDER + "LICENSE.txt").decode().replace("\r\n", "\n")
    for path, owner in linked_files().items():
        assert re.search(rf"(^|[ ,]){re.escape(os.path.basename(path))}[ ,]", text, re.MULTILINE), path
        name, version = source_version(owner)
        assert package_name(owner) in text and f"apt-get source {name}={version}" in text, owner
        assert copyright_text(owner) in text, f"{owner}'s copyright is not quoted"
    assert f"lullwait-{VERSION}.tar.gz" in text


def test_program_is_a_stripped_32_bit_console_program(package):
    image = package.read(FOLDER + "Lullwait.exe")
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header : header + 4] == b"PE\0\0"
    machine, _, _, _, symbol_count = struct.unpack_from("<HHIII", image, header + 4)
    subsystem = struct.unpack_from("<H", image, header + 24 + 68)[0]
    assert (machine, subsystem) == (IMAGE_FILE_MACHINE_I386, IMAGE_SUBSYSTEM_WINDOWS_CUI)
    assert symbol_count == 0


@pytest.fixture(scope="module")
def msi_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("msi")
    subprocess.run(["msiextract", "-C", str(folder), str(MSI)], check=True, capture_output=True, timeout=120)
    return folder / "Program Files/Lullwait"


def test_program_is_the_builds_and_the_msis_byte_for_byte(package, msi_folder):
    # One file whichever way it is installed: whoever allows the program by
    # its hash allows it in all of them.
    from_msi = (msi_folder / "Lullwait.exe").read_bytes()
    assert package.read(FOLDER + "Lullwait.exe") == BUILT_EXE.read_bytes() == from_msi


def test_licence_is_the_msis(package, msi_folder):
    assert package.read(FOLDER + "LICENSE.txt") == (msi_folder / "LICENSE.txt").read_bytes()


def test_program_runs_under_wine(package, tmp_path):
    package.extract(FOLDER + "Lullwait.exe", tmp_path)
    result = run(["wine", str(tmp_path / FOLDER / "Lullwait.exe"), "0"])
    assert (result.status, result.stdout) == (0, countdown(0))


def test_program_carries_its_version_and_names(package):
    file_version, product_version, strings = version_resource(package.read(FOLDER + "Lullwait.exe"))
    numbers = tuple(int(part) for part in VERSION.split(".")) + (0,)
    assert file_version == product_version == numbers
    assert strings["FileVersion"] == strings["ProductVersion"] == VERSION
    assert strings["ProductName"] == "Lullwait"
    assert strings["OriginalFilename"] == "Lullwait.exe"
    assert strings["LegalCopyright"] == "Copyright (c) 2026 the Lullwait developers"
    assert strings["FileDescription"].startswith("Lullwait: wait a number of seconds")


@pytest.mark.parametrize(
    "line, found", [("Lullwait 0", False), ('"%~dp0Lullwait" 0', True)], ids=["by name", "by the batch file's folder"]
)
def test_batch_file_beside_the_program(package, tmp_path, line, found):
    # As README.txt says: started from another folder, a batch file finds
    # the copy beside it only by its own folder.
    package.extract(FOLDER + "Lullwait.exe", tmp_path)
    batch = tmp_path / FOLDER / "wait.bat"
    batch.write_bytes(b"@echo off\r\n" + line.encode() + b"\r\n")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    result = run(["wine", "cmd", "/c", windows_path(batch)], cwd=elsewhere)
    if found:
        assert (result.status, result.stdout) == (0, countdown(0))
    else:
        # cmd's 9009, "not recognised", in the 8 bits that wine passes on.
        assert result.status == 9009 & 0xFF and PROMPT not in result.stdout
