#include "support/CommandLine.h"

#include "platform/Platform.h"

namespace {

// Codes 1 to 32 separate arguments; 0 ends the text; everything above 32,
// 127 and the upper half included, is an ordinary character.
bool IsSeparator(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

bool IsArgumentCharacter(char c) { return static_cast<unsigned char>(c) > 32; }

// Steps over one whole character, so that the trail byte of a double-byte
// character is never taken for a quote or a separator.
void Step(const char* text, std::size_t& position, std::string* collected = nullptr) {
    const char* next = Platform::CharNextA(text + position);
    const auto length = static_cast<std::size_t>(next - (text + position));
    if (collected != nullptr) collected->append(text + position, length);
    position += length;
}

int DigitValue(char c, bool hexadecimal) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hexadecimal) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string NextArgument(const char* commandLine, std::size_t& position) {
    const char* text = commandLine;
    // A pair of quotes where an argument could start is a separator too, so
    // that "" never yields an (empty) argument of its own.
    for (;;) {
        if (IsSeparator(text[position])) {
            Step(text, position);
        } else if (text[position] == '"' && text[position + 1] == '"') {
            Step(text, position);
            Step(text, position);
        } else {
            break;
        }
    }

    std::string argument;
    while (IsArgumentCharacter(text[position])) {
        if (text[position] == '"') {
            Step(text, position);
            while (text[position] != '\0' && text[position] != '"') Step(text, position, &argument);
            if (text[position] == '"') Step(text, position);
        } else {
            Step(text, position, &argument);
        }
    }
    return argument;
}

std::int32_t ArgumentCount() {
    const char* commandLine = Platform::GetCommandLineA();
    std::size_t position = 0;
    NextArgument(commandLine, position);  // the program's name
    std::int32_t count = 0;
    while (!NextArgument(commandLine, position).empty()) ++count;
    return count;
}

std::string ArgumentText(std::int32_t index) {
    const char* commandLine = Platform::GetCommandLineA();
    std::size_t position = 0;
    NextArgument(commandLine, position);  // the program's name
    std::string argument;
    for (std::int32_t i = 0; i < index; ++i) {
        argument = NextArgument(commandLine, position);
        if (argument.empty()) break;
    }
    return argument;
}

bool TryParseInteger(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hexadecimal = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hexadecimal = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hexadecimal = true;
        i += 2;
    }

    const std::uint64_t base = hexadecimal ? 16 : 10;
    const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    std::uint64_t magnitude = 0;
    const std::size_t firstDigit = i;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], hexadecimal);
        if (digit < 0) return false;
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        if (magnitude > limit) return false;
    }
    if (i == firstDigit) return false;

    // Hexadecimal digits give the 32 bits themselves; a minus sign then
    // negates within 32 bits, so -$80000000 wraps onto itself.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}
