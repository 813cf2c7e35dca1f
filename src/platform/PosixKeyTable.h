#pragma once

// The key decoder's table of named keys, for its unit test and no one else:
// the first row that names a key wins, so a row below others that name all
// its keys is never reached, and only a test that sees the rows can tell.

#include <cstdint>
#include <span>

namespace Platform::KeyTable {

// What comes before a key's parameters and final byte.
enum class Introducer : std::uint8_t {
    None,          // nothing: the final byte is the character
    Csi,           // ESC [
    Ss3,           // ESC O
    CsiOrSs3,      // either: terminals send these keys both ways
    LinuxConsole,  // ESC [ [
    BareCsi,       // ESC [ with no parameters: the FreeBSD console's keys
};

// One key, or a run of `count` keys whose final bytes (or, for numbered
// keys, numbers) count up from the row's, with the virtual key and the
// character counting up alike where they are not 0.
struct KeyRow {
    Introducer introducer;
    std::uint8_t number;  // a numbered key's first (15 in ESC [ 15 ~), or 0
    std::uint8_t finalByte;
    std::uint8_t count;
    std::uint16_t virtualKey;
    std::uint8_t character;
    std::uint32_t flags;
};

// The rows, in the order they are tried.
std::span<const KeyRow> Rows();

// Whether the row names the key that a sequence with this introducer (any
// but CsiOrSs3, which only a row has), number and final byte sends.
bool Names(const KeyRow& row, Introducer introducer, unsigned number, std::uint8_t finalByte);

}  // namespace Platform::KeyTable
