#pragma once

// Turns the bytes a terminal sends for a key into the console input record a
// Windows console gives for that key. Pure: it reads no input and keeps no
// state, so the console layer, the tests and a fuzzer drive it alike.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Platform.h"

namespace Platform {

// No record takes more bytes. A terminal's reply, a control sequence and a
// string up to its terminator fit; a longer one ends here as a record
// without a character, and its reader drops the rest (ShortenToTail).
constexpr std::size_t MaxKeyBytes = 4096;

struct DecodedKey {
    // How many of the given bytes the first key takes; 0 while the bytes
    // could still be the start of a longer key.
    std::size_t byteCount;
    INPUT_RECORD record;
};

// Decodes the first key of `bytes` (at least one byte). With moreMayFollow,
// bytes that could be the start of a longer key give byteCount 0: the caller
// reads on and asks again. Without it, or from MaxKeyBytes bytes on, the key
// is always decided. Bytes after the first key are left for the next call.
DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool moreMayFollow);

// Whether bytes that DecodeKey left undecided can grow only by bytes that
// came with them, in the one piece a terminal writes: an introducer alone,
// which is also a person's Alt with that key, and the start of an X10 mouse
// report. A byte that came on its own, however soon, begins the next key.
bool GrowsOnlyInOnePiece(std::span<const std::uint8_t> bytes);

// A record that DecodeKey decided at MaxKeyBytes may be a string or a
// sequence that goes on. What decides where it ends, its introducer and its
// last bytes, is moved to the front of `bytes` (5 bytes or more) as five
// bytes; returns 5, how many to keep. Bytes that follow, added behind them
// and decoded, end it where they would have ended the whole; while it goes
// on, shorten it again. Applied to a record that ended at MaxKeyBytes, the
// bytes kept end there too.
std::size_t ShortenToTail(std::span<std::uint8_t> bytes);

}  // namespace Platform
