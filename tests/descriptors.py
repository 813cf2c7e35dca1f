"""What the end-to-end tests hand a program as a descriptor, and how much a
descriptor holds for its reader."""

import fcntl
import os
import struct
import termios

# The smallest pipe there is, so that a writer fills it quickly.
PIPE_SIZE = 4096


def waiting_bytes(fd) -> int:
    """How many bytes a terminal or a pipe holds for its reader."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def file_holding(tmp_path, data: bytes) -> int:
    """A descriptor for reading a new file that holds data."""
    path = tmp_path / "input"
    path.write_bytes(data)
    return os.open(path, os.O_RDONLY)


def pipe_holding(tmp_path, data: bytes) -> int:
    """The read end of a pipe that holds data and has no writer left."""
    reader, writer = os.pipe()
    os.write(writer, data)
    os.close(writer)
    return reader
