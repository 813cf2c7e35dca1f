"""What the tests read of a Windows program's file, a PE image: where its
optional header is, and its sections."""

import struct
from typing import NamedTuple


class Section(NamedTuple):
    name: bytes
    virtual_size: int
    virtual_address: int  # relative to the image's base
    raw_offset: int  # in the file


def _signature_offset(image: bytes) -> int:
    return struct.unpack_from("<I", image, 0x3C)[0]


def optional_header_offset(image: bytes) -> int:
    # The 4-byte signature, then the 20-byte file header.
    return _signature_offset(image) + 24


def sections(image: bytes) -> list:
    # The file header's section count, and the optional header's size that
    # the section table follows.
    section_count, optional_size = struct.unpack_from("<H12xH", image, _signature_offset(image) + 6)
    table = optional_header_offset(image) + optional_size
    return [
        Section(name.rstrip(b"\0"), virtual_size, virtual_address, raw_offset)
        for name, virtual_size, virtual_address, raw_offset in (
            struct.unpack_from("<8sII4xI", image, table + 40 * i) for i in range(section_count)
        )
    ]
