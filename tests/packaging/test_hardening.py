"""The released programs are hardened as a distribution hardens its own: the
Linux program of each machine position independent where its C library
allows, its relocated data read-only and bound before main; the Windows
program, and the MSI's custom action, placed anywhere in memory, their data
never run."""

import os
import re
import subprocess
from typing import NamedTuple

import pytest

from emulator import debian_architecture


class Hardening(NamedTuple):
    """What readelf shows of a Linux program: its file type (-h), and the
    flags of its dynamic section (-d), none where it has no such section."""

    elf_type: str
    dynamic_flags: tuple


PIE = Hardening("DYN (Position-Independent Executable file)", ("FLAGS BIND_NOW", "FLAGS_1 Flags: NOW PIE"))
MACHINES = {
    "amd64": PIE,
    "arm64": PIE,
    # Debian's armhf C library comes without the start file of a static-pie
    # program (rcrt1.o): a static program at a fixed address, whose RELRO
    # the start code applies.
    "armhf": Hardening("EXEC (Executable file)", ()),
    "i386": PIE,
}
# What objdump -p shows of the Windows images: ASLR and DEP. High-entropy
# ASLR is for 64-bit programs only.
WINDOWS_DLL_CHARACTERISTICS = {"DYNAMIC_BASE", "NX_COMPAT"}


def tool(*argv: str) -> str:
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def dynamic_flags(program: str) -> tuple:
    entries = re.findall(r"^\s*0x[0-9a-f]+ \((FLAGS(?:_1)?)\)\s+(.*?)\s*$", tool("readelf", "-d", program), re.M)
    return tuple(f"{name} {value}" for name, value in entries)


def test_linux_program_is_hardened():
    program = os.environ["LULLWAIT"]
    expected = MACHINES[debian_architecture()]
    assert re.search(r"^\s*Type:\s+(.*?)\s*$", tool("readelf", "-h", program), re.M).group(1) == expected.elf_type
    assert re.search(r"^\s*GNU_RELRO\s", tool("readelf", "-l", program), re.M)
    assert dynamic_flags(program) == expected.dynamic_flags


def test_linux_code_has_canaries_and_checked_copies():
    """The stripped static program keeps no symbol that would show them;
    the libraries it is linked from call the checks."""
    libraries = os.environ["LULLWAIT_LIBRARIES"].split(os.pathsep)
    symbols = "".join(tool("readelf", "-sW", library) for library in libraries)
    called = set(re.findall(r"\sUND\s+(\S+)$", symbols, re.M))
    # i386's position-independent code calls the C library's local copy.
    assert called & {"__stack_chk_fail", "__stack_chk_fail_local"}, sorted(called)
    assert called & {"__memcpy_chk", "__memmove_chk"}, sorted(called)


def flag_list(headers: str, name: str) -> set:
    """The flags objdump -p lists, one an indented line, under a field."""
    return set(re.search(rf"^{name}\s+\S+\n((?:\t+.+\n)*)", headers, re.M).group(1).strip("\t\n").split("\n\t"))


# The program, and the MSI's custom action, which runs as the system.
@pytest.mark.parametrize("image", ["LULLWAIT_EXE", "LULLWAIT_PATH_ENTRY"])
def test_windows_images_have_aslr_and_dep(image):
    headers = tool("i686-w64-mingw32-objdump", "-p", os.environ[image])
    characteristics = {flag.strip() for flag in flag_list(headers, "DllCharacteristics")}
    assert WINDOWS_DLL_CHARACTERISTICS <= characteristics, characteristics
    # An image placed anywhere needs its relocations.
    file_characteristics = {flag.strip() for flag in flag_list(headers, "Characteristics")}
    assert "executable" in file_characteristics and "relocations stripped" not in file_characteristics
    assert "Base Relocation Directory [.reloc]" in headers
