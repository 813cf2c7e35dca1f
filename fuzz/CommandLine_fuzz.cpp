// Cuts arbitrary command lines and reads arbitrary texts as integers, and
// holds every result against a second, separately written reading of the
// same rules.
//
// Input: the low bit of the first byte picks the code page (set: a
// double-byte one, whose trail bytes must never be taken for a quote or a
// separator); the other bytes are the command line, which ends at its first
// zero byte, if any.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "support/CommandLine.h"

namespace {

const char* commandLineText = "";
bool doubleByteCodePage = false;

// As in the East Asian code pages: a lead byte is never a quote, a blank or
// a control character.
bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "command line: %s\n", what);
    std::abort();
}

// --- the rules, read a second way ---

// The text as whole characters: one byte each, or a lead byte and its trail.
std::vector<std::string> Characters(std::string_view text) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = doubleByteCodePage && IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
        const std::size_t length = pair ? 2 : 1;
        characters.emplace_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

bool IsSeparator(const std::string& character) {
    const auto code = static_cast<unsigned char>(character[0]);
    return character.size() == 1 && code >= 1 && code <= 32;
}

bool IsQuote(const std::string& character) { return character == "\""; }

// Every argument, the program's name first, by a machine of three states
// that walks the characters once.
std::vector<std::string> ExpectedArguments(std::string_view text) {
    enum class State { Between, Plain, Quoted };
    State state = State::Between;
    std::vector<std::string> arguments;
    const std::vector<std::string> characters = Characters(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        switch (state) {
        case State::Between:
            if (IsSeparator(character)) break;
            if (IsQuote(character) && i + 1 < characters.size() && IsQuote(characters[i + 1])) {
                ++i;
                break;
            }
            arguments.emplace_back();
            if (IsQuote(character)) {
                state = State::Quoted;
            } else {
                arguments.back() += character;
                state = State::Plain;
            }
            break;
        case State::Plain:
            if (IsSeparator(character))
                state = State::Between;
            else if (IsQuote(character))
                state = State::Quoted;
            else
                arguments.back() += character;
            break;
        case State::Quoted:
            if (IsQuote(character))
                state = State::Plain;
            else
                arguments.back() += character;
            break;
        }
    }
    // Only a lone quote at the very end opens an argument that stays empty.
    if (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
    return arguments;
}

int DigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    return (digit | 0x20) - 'a' + 10;
}

// Blanks, sign and prefix taken off first; then the digits checked, their
// leading zeros dropped, counted and added up in 64 bits.
std::optional<std::int32_t> ExpectedInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int radix = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        radix = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
        radix = 16;
        text.remove_prefix(1);
    }
    const std::string_view digits = radix == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (text.empty() || text.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;

    const std::size_t firstSignificant = text.find_first_not_of('0');
    const std::string_view significant =
        firstSignificant == std::string_view::npos ? std::string_view() : text.substr(firstSignificant);
    if (significant.size() > (radix == 16 ? 8u : 10u)) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char digit : significant) magnitude = magnitude * radix + DigitValue(digit);

    constexpr std::int64_t TwoTo32 = std::int64_t{1} << 32;
    if (radix == 10) {
        const std::int64_t value = negative ? -magnitude : magnitude;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    // The 32 bits, negated modulo 2^32 after a minus, as two's complement.
    const std::int64_t bits = negative ? (TwoTo32 - magnitude) % TwoTo32 : magnitude;
    return static_cast<std::int32_t>(bits >= TwoTo32 / 2 ? bits - TwoTo32 : bits);
}

// --- the checks ---

void CheckInteger(std::string_view text) {
    std::int32_t value = 0;
    const bool accepted = TryParseInteger(text, value);
    const std::optional<std::int32_t> expected = ExpectedInteger(text);
    Require(accepted == expected.has_value(), "TryParseInteger accepts what the rules refuse, or the reverse");
    if (accepted) Require(value == *expected, "TryParseInteger gives another value");
}

// Cuts the text with NextArgument until the empty argument that ends it.
std::vector<std::string> CutOneByOne(const char* text, std::size_t length) {
    std::vector<std::string> arguments;
    std::size_t position = 0;
    for (;;) {
        std::string argument = NextArgument(text, position);
        Require(position <= length, "NextArgument moves past the end of the text");
        Require(static_cast<unsigned char>(text[position]) <= 32,
                "NextArgument stops neither at a separator nor at the end");
        if (argument.empty()) {
            Require(position == length, "an empty argument before the end of the text");
            return arguments;
        }
        arguments.push_back(std::move(argument));
    }
}

void CheckFetching(const std::vector<std::string>& arguments) {
    const std::int32_t afterName = arguments.empty() ? 0 : static_cast<std::int32_t>(arguments.size() - 1);
    Require(ArgumentCount() == afterName, "ArgumentCount disagrees with the arguments cut one by one");

    // Fetching is quadratic: the first few, the last, one past it and a far one.
    std::vector<std::int32_t> indexes;
    for (std::int32_t index = 1; index <= afterName && index <= 8; ++index) indexes.push_back(index);
    indexes.insert(indexes.end(), {afterName, afterName + 1, std::numeric_limits<std::int32_t>::max()});
    for (const std::int32_t index : indexes) {
        if (index < 1) continue;
        const std::string expected = index <= afterName ? arguments[static_cast<std::size_t>(index)] : std::string();
        Require(ArgumentText(index) == expected, "ArgumentText disagrees with the arguments cut one by one");
    }
}

}  // namespace

namespace Platform {

const char* GetCommandLineA() { return commandLineText; }

const char* CharNextA(const char* position) {
    if (*position == '\0') return position;
    if (doubleByteCodePage && IsLeadByte(static_cast<unsigned char>(position[0])) && position[1] != '\0')
        return position + 2;
    return position + 1;
}

}  // namespace Platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    doubleByteCodePage = (data[0] & 1) != 0;
    const char* input = reinterpret_cast<const char*>(data + 1);
    const std::size_t inputSize = size - 1;

    // Exactly the text and its terminating zero, so that ASan reports any
    // read past the end, also past a zero inside the input.
    const std::size_t length = strnlen(input, inputSize);
    const std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), input, length);
    text[length] = '\0';
    commandLineText = text.get();

    const std::vector<std::string> arguments = CutOneByOne(text.get(), length);
    Require(arguments == ExpectedArguments(std::string_view(text.get(), length)),
            "NextArgument cuts the text otherwise than the rules");
    CheckFetching(arguments);

    for (const std::string& argument : arguments) CheckInteger(argument);
    // The whole input too, zeros and all, in a buffer of its exact size.
    const std::unique_ptr<char[]> whole(new char[inputSize]);
    std::memcpy(whole.get(), input, inputSize);
    CheckInteger(std::string_view(whole.get(), inputSize));

    commandLineText = "";
    return 0;
}
