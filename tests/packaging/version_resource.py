"""Reads the version resource of a Windows program, as Explorer's
Properties, Details shows it: the fixed file and product versions and the
string table."""

import struct

from pe_image import optional_header_offset, sections

RT_VERSION = 16
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD


def _resource_data(image: bytes, type_id: int) -> bytes:
    """The data of the first resource of this type, any name, any language."""
    optional = optional_header_offset(image)
    assert struct.unpack_from("<H", image, optional)[0] == 0x10B, "not a 32-bit program"
    resources_rva = struct.unpack_from("<I", image, optional + 96 + 2 * 8)[0]
    assert resources_rva, "no resources at all"

    def offset(rva):
        for section in sections(image):
            if section.virtual_address <= rva < section.virtual_address + section.virtual_size:
                return rva - section.virtual_address + section.raw_offset
        raise AssertionError(f"address {rva:#x} lies in no section")

    root = offset(resources_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", image, root + directory)
        return [struct.unpack_from("<II", image, root + directory + 16 + 8 * i) for i in range(named + numbered)]

    found = [to for name, to in entries(0) if name == type_id]
    assert found, f"no resource of type {type_id}"
    node = found[0]
    while node & 0x80000000:  # a directory: go down its first entry
        node = entries(node & 0x7FFFFFFF)[0][1]
    data_rva, size = struct.unpack_from("<II", image, root + node)
    return image[offset(data_rva) : offset(data_rva) + size]


def _block(data: bytes, at: int):
    """One block of the version resource: key, value and children, and where
    the next block starts."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = data.index(b"\0\0", at + 6)
    while (key_end - at - 6) % 2:
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[at + 6 : key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at : value_at + value_size]
    if is_text:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        block, child = _block(data, child)
        children.append(block)
    return (key, value, children), (end + 3) & ~3


def version_resource(image: bytes):
    """(file version, product version, strings): the versions as tuples of
    four numbers from the fixed part, the strings of the first string table."""
    (key, fixed, children), _ = _block(_resource_data(image, RT_VERSION), 0)
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == VS_FIXEDFILEINFO_SIGNATURE

    def four(most, least):
        return most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF

    tables = [table for name, _, tables in children if name == "StringFileInfo" for table in tables]
    assert tables, "no string table"
    strings = {name: value for name, value, _ in tables[0][2]}
    return four(file_ms, file_ls), four(product_ms, product_ls), strings
