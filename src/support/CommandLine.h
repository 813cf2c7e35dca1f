#pragma once

// The command line as Windows programs cut it: one text, read afresh from the
// system at every call, never kept as a list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The argument that starts at or after `position` in the zero-terminated
// `commandLine`, with its double quotes removed; `position` is moved just past
// it. The result is empty only at the end of the text.
std::string NextArgument(const char* commandLine, std::size_t& position);

// How many arguments follow the program's name.
std::int32_t ArgumentCount();

// The index-th argument after the program's name (index 1 or more), or the
// empty text when there are fewer.
std::string ArgumentText(std::int32_t index);

// Blanks, an optional sign, then decimal digits or a "$", "x", "X", "0x", "0X"
// prefix and hexadecimal digits, and nothing else. Decimal values must lie in
// the signed 32-bit range; hexadecimal ones may use all 32 bits and are read
// as two's complement.
bool TryParseInteger(std::string_view text, std::int32_t& value);
