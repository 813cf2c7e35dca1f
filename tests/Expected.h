#pragma once

// What the program writes, as the unit tests expect it: its texts and the
// sequences that rewrite the counter. Written out again rather than taken
// from the program, so that a changed text fails a test. The end-to-end
// tests have the same in expected.py.

#include <cstddef>
#include <string>
#include <vector>

namespace Expected {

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
