#pragma once

// What the program writes, as the unit tests expect it: its texts and the
// sequences that rewrite the counter. Written out again rather than taken
// from the program, so that a changed text fails a test. The end-to-end
// tests have the same in expected.py.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Expected {

// The countdown's tick: it looks for a key, then sleeps this long. It must
// divide a second, whose start the counter is redrawn at.
inline constexpr std::int64_t TickMs = 100;
inline constexpr std::int64_t MsPerSecond = 1000;
inline constexpr int TicksPerSecond = MsPerSecond / TickMs;

// How many times a wait looks for a key up to and including the first look
// at or after that time: one at 0 ms, then one every tick.
inline constexpr int PollsUntil(std::int64_t timeMs) { return static_cast<int>((timeMs + TickMs - 1) / TickMs) + 1; }

inline const std::string Prompt = "Press any key to continue . . . ";
inline const std::string LineEnd = "\r\n";

// The usage text, one write a line, but for its last line, which credits
// the makers.
inline const std::vector<std::string> UsageLines = {
    "Usage:\r\n",
    "    Lullwait n\r\n",
    "where n is the number of seconds to wait before continuing.\r\n",
};

// Rubs out that many characters of the counter: BS SP BS for each.
inline std::string Erase(std::size_t characters) {
    std::string sequence;
    for (std::size_t i = 0; i < characters; ++i) sequence += "\b \b";
    return sequence;
}

// Steps back over that many characters, to where the counter starts.
inline std::string Back(std::size_t characters) { return std::string(characters, '\b'); }

}  // namespace Expected
