// Decodes key byte streams with the POSIX key decoder, for
// test_terminfo_keys.py: each line of standard input is one stream in hex;
// each line of output gives the keys decoded from it, twice: first with the
// stream all at hand, then as a terminal delivers it, byte after byte, with
// a pause after the last. A key is COUNT:CHAR:VK:STATE, in hex, and the two
// decodings are separated by " | ".

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "platform/PosixKeyDecoder.h"

namespace {

using Platform::DecodedKey;

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Describe(const DecodedKey& key) {
    const Platform::KEY_EVENT_RECORD& event = key.record.Event.KeyEvent;
    char text[64];
    std::snprintf(text, sizeof text, " %zx:%x:%x:%x", key.byteCount, static_cast<std::uint8_t>(event.uChar.AsciiChar),
                  event.wVirtualKeyCode, event.dwControlKeyState);
    return text;
}

std::string DecodeAtOnce(std::span<const std::uint8_t> stream) {
    std::string keys;
    while (!stream.empty()) {
        const DecodedKey key = Platform::DecodeKey(stream, false);
        keys += Describe(key);
        stream = stream.subspan(key.byteCount);
    }
    return keys;
}

std::string DecodeArriving(std::span<const std::uint8_t> stream) {
    std::string keys;
    std::size_t start = 0;
    for (std::size_t end = start + 1; end <= stream.size(); ++end) {
        const DecodedKey key = Platform::DecodeKey(stream.subspan(start, end - start), true);
        if (key.byteCount == 0) continue;
        keys += Describe(key);
        start += key.byteCount;
        end = start;
    }
    return keys + DecodeAtOnce(stream.subspan(start));
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::uint8_t> stream = FromHex(line);
        std::cout << DecodeAtOnce(stream) << " |" << DecodeArriving(stream) << '\n';
    }
    return 0;
}
