// Feeds arbitrary byte streams to the key decoder, once whole and once in
// pieces as a terminal may deliver them. Every key taken must take at least
// one byte and no more than one key's, the stream must be taken to its end,
// and a key split in transit must come out as the same key.
//
// Input: the first byte sets the size of the pieces (1 to 256 bytes), the
// rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/PosixKeyDecoder.h"

namespace {

using Platform::DecodedKey;
using Platform::MaxKeyBytes;

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "key decoder: %s\n", what);
    std::abort();
}

// The decoder sees exactly the given bytes, in a buffer of their size, so
// that ASan reports any look past them.
DecodedKey Decode(std::span<const std::uint8_t> bytes, bool moreMayFollow) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    return Platform::DecodeKey(std::span<const std::uint8_t>(exact.get(), bytes.size()), moreMayFollow);
}

bool SameRecord(const Platform::INPUT_RECORD& a, const Platform::INPUT_RECORD& b) {
    const Platform::KEY_EVENT_RECORD& x = a.Event.KeyEvent;
    const Platform::KEY_EVENT_RECORD& y = b.Event.KeyEvent;
    return a.EventType == b.EventType && x.bKeyDown == y.bKeyDown && x.wRepeatCount == y.wRepeatCount &&
           x.wVirtualKeyCode == y.wVirtualKeyCode && x.wVirtualScanCode == y.wVirtualScanCode &&
           x.uChar.AsciiChar == y.uChar.AsciiChar && x.dwControlKeyState == y.dwControlKeyState;
}

struct Key {
    std::size_t byteCount;
    Platform::INPUT_RECORD record;
};

constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Escape = 27;

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }
bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// A byte, or a UTF-8 lead byte and continuation bytes only.
bool HasShapeOfCharacter(std::span<const std::uint8_t> bytes) {
    return bytes.size() <= 4 && std::all_of(bytes.begin() + 1, bytes.end(), IsContinuation);
}

bool IsStringIntroducer(std::uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// ESC, a string's introducer and its body: no ESC but as the last byte or
// in a terminator ESC \ that ends it, and, after OSC, BEL only last.
bool HasShapeOfString(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        if (bytes[i] == Escape) return i + 1 == bytes.size() || (i + 2 == bytes.size() && bytes[i + 1] == '\\');
        if (bytes[i] == Bell && bytes[1] == ']') return i + 1 == bytes.size();
    }
    return true;
}

// At most three values after ESC [ M: a byte each, or a two-byte UTF-8
// character.
bool HasShapeOfMouseReport(std::span<const std::uint8_t> values) {
    std::size_t valueCount = 0;
    for (std::size_t i = 0; i < values.size(); ++i, ++valueCount) {
        const bool lead = values[i] >= 0xC2 && values[i] <= 0xDF;
        if (lead && i + 1 < values.size() && IsContinuation(values[i + 1])) ++i;
    }
    return valueCount <= 3;
}

// The shapes a key can have: a character; ESC and a character (Alt); ESC [
// or ESC O, parameter bytes and at most a final byte, last; ESC [ [ and at
// most a final byte (the Linux console's F1 to F5); ESC [ M and at most
// three values (a mouse report); ESC and one of those sequences (Alt), or
// of a string (Escape, with a string too long to keep); a string. None
// holds the start of a second key.
bool HasShapeOfOneKey(std::span<const std::uint8_t> bytes) {
    if (bytes[0] != Escape || bytes.size() == 1) return HasShapeOfCharacter(bytes);
    if (bytes[1] == Escape && bytes.size() > 2)
        return (bytes[2] == '[' || bytes[2] == 'O' || IsStringIntroducer(bytes[2])) &&
               HasShapeOfOneKey(bytes.subspan(1));
    if (IsStringIntroducer(bytes[1])) return HasShapeOfString(bytes);
    if (bytes[1] != '[' && bytes[1] != 'O') return HasShapeOfCharacter(bytes.subspan(1));
    const std::span<const std::uint8_t> body = bytes.subspan(2);
    if (body.empty()) return true;
    if (bytes[1] == '[' && body[0] == '[') return body.size() == 1 || (body.size() == 2 && IsFinal(body[1]));
    if (bytes[1] == '[' && body[0] == 'M') return HasShapeOfMouseReport(body.subspan(1));
    return std::all_of(body.begin(), body.end() - 1, IsParameterOrIntermediate) &&
           (IsParameterOrIntermediate(body.back()) || IsFinal(body.back()));
}

// A decided key: within its bounds, a key record, of the shape of one key,
// and a key of its own bytes: given only them, the decoder gives it back.
Key RequireOneKey(std::span<const std::uint8_t> bytes, const DecodedKey& decoded) {
    Require(decoded.byteCount >= 1, "a decided key takes no byte");
    Require(decoded.byteCount <= bytes.size(), "a key takes more bytes than there are");
    Require(decoded.byteCount <= MaxKeyBytes, "a key takes more than MaxKeyBytes");
    Require(decoded.record.EventType == Platform::KEY_EVENT, "a key gives no key record");
    Require(HasShapeOfOneKey(bytes.first(decoded.byteCount)), "a key takes bytes of the next one");
    const DecodedKey alone = Decode(bytes.first(decoded.byteCount), false);
    Require(alone.byteCount == decoded.byteCount && SameRecord(alone.record, decoded.record),
            "a key's own bytes, alone, decode otherwise: it depends on the bytes after it");
    return {decoded.byteCount, decoded.record};
}

// The stream all there and nothing more to come.
std::vector<Key> DecodeWhole(std::span<const std::uint8_t> stream) {
    std::vector<Key> keys;
    while (!stream.empty()) {
        const Key key = RequireOneKey(stream, Decode(stream, false));
        keys.push_back(key);
        stream = stream.subspan(key.byteCount);
    }
    return keys;
}

// As the console reads it: pieces arrive one after another, and only after
// the last may the decoder take a pause for the end of a key.
std::vector<Key> DecodeInPieces(std::span<const std::uint8_t> stream, std::size_t pieceBytes) {
    std::vector<Key> keys;
    std::vector<std::uint8_t> held;
    while (!stream.empty() || !held.empty()) {
        const std::size_t arriving = std::min(pieceBytes, stream.size());
        held.insert(held.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(arriving));
        stream = stream.subspan(arriving);
        const bool moreMayFollow = !stream.empty();
        while (!held.empty()) {
            const DecodedKey decoded = Decode(held, moreMayFollow);
            if (decoded.byteCount == 0) {
                Require(moreMayFollow, "undecided although nothing more can follow");
                Require(held.size() < MaxKeyBytes, "undecided with MaxKeyBytes bytes at hand");
                break;
            }
            const Key key = RequireOneKey(held, decoded);
            keys.push_back(key);
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(key.byteCount));
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pieceBytes = 1 + std::size_t{data[0]};
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const std::vector<Key> whole = DecodeWhole(stream);
    const std::vector<Key> pieces = DecodeInPieces(stream, pieceBytes);
    Require(whole.size() == pieces.size(), "the stream in pieces gives another number of keys");
    for (std::size_t i = 0; i < whole.size(); ++i)
        Require(whole[i].byteCount == pieces[i].byteCount && SameRecord(whole[i].record, pieces[i].record),
                "a key split in transit decodes otherwise");
    return 0;
}
