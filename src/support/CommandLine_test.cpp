/*
 * Runs tables of texts through the argument cutter, the lookups built on it and the integer
 * parser, and compares the results with values written out by hand. The cutter is called again and
 * again on one text with one running position, as its callers do, until it returns an empty
 * argument. The lookups take no text, so their tests first plant a command line in the fake
 * platform. The parser needs no platform and is tested without the fake. A case with an empty list
 * or no value states that the text must yield nothing.
 */
#include "support/CommandLine.h"

#include <limits>
#include <optional>
#include <vector>

#include "FakePlatform.h"

namespace {

// Every argument NextArgument cuts from `text`, up to the empty one.
std::vector<std::string> CutAll(const std::string& text) {
    // The position carries over from call to call, so each cut starts where the last one stopped.
    // `text` is not changed meanwhile, which keeps the pointer from c_str() the same throughout.
    std::vector<std::string> arguments;
    std::size_t position = 0;
    for (std::string argument = NextArgument(text.c_str(), position); !argument.empty();
         argument = NextArgument(text.c_str(), position))
        arguments.push_back(argument);
    return arguments;
}

struct CutCase {
    const char* text;
    std::vector<std::string> arguments;
};

// GoogleTest finds this overload through the namespace of CutCase, so it has to stay beside the
// type. It shows a failing case by its text, with control codes escaped.
void PrintTo(const CutCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

// The fake is needed even for pure cutting, because NextArgument moves forward through
// Platform::CharNextA.
class NextArgumentTest : public FakePlatformTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(NextArgumentTest, CutsTheText) { EXPECT_EQ(CutAll(GetParam().text), GetParam().arguments); }

// Pairs of quotes are skipped only where an argument could start: ""5 gives 5, while inside a""b
// they open and close an empty stretch and give ab. A quote never closed runs to the end of the
// text, so "5 with a blank after it keeps the blank. A backslash escapes nothing: in \"5\" the
// first quote opens, the second closes, and both backslashes stay. Control codes are written with
// three octal digits, so that a digit after them is not read as part of the code.
INSTANTIATE_TEST_SUITE_P(Cases, NextArgumentTest,
                         ::testing::Values(CutCase{"", {}}, CutCase{"   ", {}}, CutCase{"\"\"", {}}, CutCase{"\"", {}},
                                           CutCase{"\"\" \"\"\"\" \"", {}}, CutCase{"a  b\tc", {"a", "b", "c"}},
                                           CutCase{"\001a\037b", {"a", "b"}}, CutCase{"\"\"5", {"5"}},
                                           CutCase{"\"\" 5", {"5"}}, CutCase{"a\"b c\"d", {"ab cd"}},
                                           CutCase{"1\"2\"3", {"123"}}, CutCase{"\"5", {"5"}}, CutCase{"\"5 ", {"5 "}},
                                           CutCase{"\" \"", {" "}}, CutCase{"\"\t5\"", {"\t5"}},
                                           CutCase{"a\"\"b", {"ab"}}, CutCase{"\"a\"\"b\"", {"ab"}},
                                           CutCase{"\\\"5\\\"", {"\\5\\"}}, CutCase{"a\\ b", {"a\\", "b"}},
                                           CutCase{"\x7f\xe9 \xff", {"\x7f\xe9", "\xff"}}, CutCase{"x\"", {"x"}},
                                           // The ends of the separators' range: 33 is a character,
                                           // where an argument opens as after one, and 31 one inside
                                           // quotes.
                                           CutCase{"5! a", {"5!", "a"}}, CutCase{" !5 !", {"!5", "!"}},
                                           CutCase{"\"\0375\"", {"\0375"}}));

// The offsets are those of the text: ab fills 2 and 3, so the cut stops at 4; the closing quote is
// at 10, so the next one stops at 11, the terminating zero. A further call stays there, which lets
// callers ask again after the end.
TEST_F(NextArgumentTest, LeavesThePositionAtTheSeparatorAfterTheArgument) {
    const char* text = "  ab  \"c d\"";
    std::size_t position = 0;
    EXPECT_EQ(NextArgument(text, position), "ab");
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(NextArgument(text, position), "c d");
    EXPECT_EQ(position, 11u);
    EXPECT_EQ(NextArgument(text, position), "");
    EXPECT_EQ(position, 11u);
}

// In a double-byte code page the second byte of a character may have the
// value of a quote or a blank; it is part of the character all the same.
TEST_F(NextArgumentTest, StepsOverDoubleByteCharactersWhole) {
    // With 0x81 as a lead byte, the quote or blank after it belongs to the same character. In the
    // second text a cutter going byte by byte would close the quotes too early, reopen them at the
    // next quote and return one argument instead of two.
    Fake::SetLeadBytes("\x81");
    EXPECT_EQ(CutAll("\x81\" \x81 z"), (std::vector<std::string>{"\x81\"", "\x81 z"}));
    EXPECT_EQ(CutAll("\"\x81\"\" y"), (std::vector<std::string>{"\x81\"", "y"}));
}

struct CommandLineCase {
    const char* commandLine;
    std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.commandLine));
}

class ArgumentsTest : public FakePlatformTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(ArgumentsTest, CountsAndFetchesTheArgumentsAfterTheName) {
    // Both lookups fetch the command line anew at each call, so planting it once before them is
    // enough.
    Fake::SetCommandLine(GetParam().commandLine);
    const std::vector<std::string>& expected = GetParam().arguments;
    EXPECT_EQ(ArgumentCount(), static_cast<std::int32_t>(expected.size()));
    // Arguments are numbered from 1, as the program's name is cut off first and not counted.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ArgumentText(static_cast<std::int32_t>(i + 1)), expected[i]) << "argument " << i + 1;
    // One past the end and far past it take the same way out: ArgumentText stops at the first
    // empty cut, whatever the index.
    EXPECT_EQ(ArgumentText(static_cast<std::int32_t>(expected.size() + 1)), "");
    EXPECT_EQ(ArgumentText(static_cast<std::int32_t>(expected.size() + 5)), "");
}

// The name is cut by the same rules as the arguments. In Lull"wait "9 the quotes cover the blank
// and the 9 joins on, so the whole text is the name and nothing follows; a leading "" is skipped
// before the name begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsTest,
    ::testing::Values(CommandLineCase{"Lullwait", {}}, CommandLineCase{"Lullwait \"\"", {}},
                      CommandLineCase{"Lullwait \"", {}}, CommandLineCase{"Lullwait  \t \"\" \"", {}},
                      CommandLineCase{"Lullwait 5 7 abc", {"5", "7", "abc"}}, CommandLineCase{"Lullwait \"\" 5", {"5"}},
                      CommandLineCase{"Lullwait\t5", {"5"}},
                      CommandLineCase{"\"C:\\Program Files\\Lullwait\\Lullwait.exe\" 9", {"9"}},
                      CommandLineCase{"Lull\"wait \"9", {}}, CommandLineCase{"\"\"Lullwait 9", {"9"}}));

struct IntegerCase {
    const char* text;
    std::optional<std::int32_t> value;  // none: the text is no integer
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class TryParseIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(TryParseIntegerTest, AcceptsExactlyTheIntegerSyntax) {
    // No case expects this value, so an accepted text whose result was never stored fails the
    // comparison.
    constexpr std::int32_t untouched = 0x5A5A5A5A;
    std::int32_t value = untouched;
    const bool accepted = TryParseInteger(GetParam().text, value);
    // This has to be an ASSERT: it leaves the test on a mismatch, before an empty optional could
    // be dereferenced below.
    ASSERT_EQ(accepted, GetParam().value.has_value());
    if (accepted) {
        EXPECT_EQ(value, *GetParam().value);
    }
}

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// The limit depends on the sign: 2147483648 is refused, but with a minus it is the lowest value.
// Leading zeros do not count towards it. 18446744073709551617 is 2^64 + 1 and would wrap to 1 in
// 64 bits; the check after each digit refuses it at the eleventh.
INSTANTIATE_TEST_SUITE_P(
    Decimal, TryParseIntegerTest,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"5", 5}, IntegerCase{"+5", 5}, IntegerCase{"-3", -3},
                      IntegerCase{"-0", 0}, IntegerCase{"007", 7}, IntegerCase{"   42", 42}, IntegerCase{" -1", -1},
                      IntegerCase{"0000000000002147483647", Int32Max}, IntegerCase{"2147483647", Int32Max},
                      IntegerCase{"+2147483647", Int32Max}, IntegerCase{"2147483648", std::nullopt},
                      IntegerCase{"-2147483648", Int32Min}, IntegerCase{"-2147483649", std::nullopt},
                      IntegerCase{"99999999999", std::nullopt}, IntegerCase{"18446744073709551617", std::nullopt}));

// Hexadecimal digits fill all 32 bits whatever the sign: $FFFFFFFF is -1, and with a minus 0 -
// 0xFFFFFFFF wraps to 1. $100000000 needs a 33rd bit and is refused.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, TryParseIntegerTest,
                         ::testing::Values(IntegerCase{"$A", 10}, IntegerCase{"$a", 10}, IntegerCase{"x0A", 10},
                                           IntegerCase{"X0a", 10}, IntegerCase{"0x0a", 10}, IntegerCase{"0X0a", 10},
                                           IntegerCase{"-x10", -16}, IntegerCase{"+$10", 16}, IntegerCase{" $Ff", 255},
                                           IntegerCase{"$7FFFFFFF", Int32Max}, IntegerCase{"$80000000", Int32Min},
                                           IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"$0FFFFFFFF", -1},
                                           IntegerCase{"$0000000000ffffffff", -1}, IntegerCase{"-$FFFFFFFF", 1},
                                           IntegerCase{"-$80000000", Int32Min}, IntegerCase{"$100000000", std::nullopt},
                                           IntegerCase{"0x10000000000000000", std::nullopt}));

// A prefix or sign alone fails for want of a digit. Blanks may stand only before the sign, and 0x
// is a prefix only right there: in 00x5 the zeros are decimal digits and the x ends the parse.
INSTANTIATE_TEST_SUITE_P(Failures, TryParseIntegerTest,
                         ::testing::Values(IntegerCase{"", std::nullopt}, IntegerCase{" ", std::nullopt},
                                           IntegerCase{"-", std::nullopt}, IntegerCase{"+", std::nullopt},
                                           IntegerCase{"$", std::nullopt}, IntegerCase{"x", std::nullopt},
                                           IntegerCase{"0x", std::nullopt}, IntegerCase{"-$", std::nullopt},
                                           IntegerCase{"ff", std::nullopt}, IntegerCase{"5x", std::nullopt},
                                           IntegerCase{"5.0", std::nullopt}, IntegerCase{"1e3", std::nullopt},
                                           IntegerCase{"5 ", std::nullopt}, IntegerCase{"\t5", std::nullopt},
                                           IntegerCase{"- 5", std::nullopt}, IntegerCase{"--5", std::nullopt},
                                           IntegerCase{"+-5", std::nullopt}, IntegerCase{"$-5", std::nullopt},
                                           IntegerCase{"0$10", std::nullopt}, IntegerCase{"00x5", std::nullopt},
                                           IntegerCase{"$$5", std::nullopt}, IntegerCase{"0xx5", std::nullopt},
                                           IntegerCase{"$G", std::nullopt}, IntegerCase{"1 2", std::nullopt},
                                           IntegerCase{"\xb2", std::nullopt}, IntegerCase{"5!", std::nullopt},
                                           // Only the blank leads a number, not the control code below it.
                                           IntegerCase{"\0375", std::nullopt}));

}  // namespace
