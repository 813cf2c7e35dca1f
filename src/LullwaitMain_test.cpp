/*
 * Runs the command, its countdown and its counter on a fake platform whose clock moves on as the
 * code sleeps. Input is queued up front or scheduled for a moment on that clock; the code then
 * runs to its end, and the log of writes, counts, reads and sleeps is compared with what was
 * expected. Writes are compared one by one, so output split or joined differently fails even if
 * the screen would look the same. The tests go from the choice Main makes, through whole waits,
 * down to the number's text and its redraw.
 */
#include "LullwaitMain.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Expected.h"
#include "FakePlatform.h"
#include "Keys.h"

namespace {

using Fake::CallKind;
using Keys::CharacterKey;
using Keys::DescribeAll;
using Keys::EnterKey;
using Keys::ShiftKey;
using Platform::INPUT_RECORD;

using Expected::Back;
using Expected::Erase;
using Expected::MsPerSecond;
using Expected::PollsUntil;
using Expected::TickMs;
using Expected::TicksPerSecond;
using Expected::UsageLines;

const std::string& P = Expected::Prompt;
const std::string& CRLF = Expected::LineEnd;

// One element for each write to the console, in order, so an expected list also fixes where one
// write ends and the next begins.
std::vector<std::string> ConsoleWrites() { return Fake::WritesTo(Fake::ConsoleOutput); }

// --- Main: which of the three outcomes a command line gets ---

struct MainCase {
    // The whole line, program name included, before it is cut into arguments.
    const char* commandLine;
    std::optional<std::string> unrecognised;  // the argument the message names
    std::optional<std::int32_t> n;            // the wait's argument
};

// With neither optional set, the usage text alone is expected. The two helpers below set one
// optional each, so a case built by these three has exactly one outcome.
MainCase Usage(const char* commandLine) { return {commandLine, std::nullopt, std::nullopt}; }
MainCase Unrecognised(const char* commandLine, std::string argument) { return {commandLine, argument, std::nullopt}; }
MainCase Waits(const char* commandLine, std::int32_t n) { return {commandLine, std::nullopt, n}; }

// PrintToString quotes and escapes the line, which keeps tabs and unusual bytes readable in a
// failure message.
void PrintTo(const MainCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.commandLine)); }

class MainTest : public FakePlatformTest, public ::testing::WithParamInterface<MainCase> {};

// Arguments after the first have no say: "5 abc" waits five seconds, while "abc 5" is refused with
// abc as the name in the message.
TEST_P(MainTest, ChoosesTheOutcomeByTheFirstArgument) {
    Fake::SetCommandLine(GetParam().commandLine);
    // Ends a wait of any length at its second poll.
    Fake::ScheduleInputAt(TickMs, CharacterKey(true));
    Main();
    const std::vector<std::string> writes = ConsoleWrites();

    // A wait is known by its prompt, its starting number and its closing line break. The redraws
    // in between depend on the length of the wait and are checked by the countdown tests.
    if (GetParam().n) {
        // Stops the test before the indexing below could run past the end of a short list.
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes[0], P);
        EXPECT_EQ(writes[1], std::to_string(*GetParam().n));
        EXPECT_EQ(writes.back(), CRLF);
        return;
    }
    std::vector<std::string> expected;
    if (GetParam().unrecognised) expected.push_back("Unrecognised argument " + *GetParam().unrecognised + CRLF);
    expected.insert(expected.end(), UsageLines.begin(), UsageLines.end());
    // UsageLines leaves out the credit line, hence one write more than expected holds. The
    // assertion also guarantees a last element, which the next lines step back over and inspect.
    ASSERT_EQ(writes.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.end() - 1), expected);
    // The last usage line credits the makers: one line of text.
    EXPECT_GT(writes.back().size(), CRLF.size());
    // find_first_of stops at either character of the line break. Finding the first one two bytes
    // from the end shows that the text has no break inside it.
    EXPECT_EQ(writes.back().find_first_of(CRLF), writes.back().size() - 2);
    // Without a wait, keys typed ahead must stay for the next program. A discard would have shown
    // here as one count.
    EXPECT_EQ(Fake::CountOf(CallKind::GetNumberOfConsoleInputEvents), 0);
}

// Which numbers the parser takes, and how the line is cut, have tables of
// their own in CommandLine_test.cpp; these are the outcomes, and where the
// two meet: what the cutting hands the parser, and the message naming the
// argument as cut.
INSTANTIATE_TEST_SUITE_P(CommandLines, MainTest,
                         ::testing::Values(Usage("Lullwait"), Usage("Lullwait  \t\"\" \"\" \""),
                                           Waits("Lullwait \"\" 5", 5), Waits("Lullwait \" 5\"", 5),
                                           Unrecognised("Lullwait \"5 \"", "5 "), Unrecognised("Lullwait \" \"", " "),
                                           Unrecognised("Lullwait \"\t5\"", "\t5"),
                                           Unrecognised("Lullwait \"\0375\"", "\0375"),
                                           Unrecognised("Lullwait 5!", "5!"), Waits("Lullwait 5 abc", 5),
                                           Unrecognised("Lullwait abc 5", "abc"), Waits("Lullwait -3", -3),
                                           Unrecognised("Lullwait a\"b c\"d", "ab cd"), Waits("Lullwait 1\"2\"3", 123),
                                           Unrecognised("Lullwait caf\xE9 5", "caf\xE9")));

// --- the countdown, byte by byte ---

struct WaitCase {
    std::int32_t n;
    // When a character key arrives on the fake clock; empty lets the time run out. Give a time
    // only where a poll will take the key, because the test ends by requiring an empty buffer.
    std::optional<std::int64_t> keyAtMs;
    std::vector<std::string> writes;
    int polls;  // each tick without a key also sleeps once, TickMs
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << "n = " << c.n;
    if (c.keyAtMs) *os << ", key at " << *c.keyAtMs << " ms";
}

class CountdownTest : public FakePlatformTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CountdownTest, WritesTheStreamWriteByWrite) {
    if (GetParam().keyAtMs) Fake::ScheduleInputAt(*GetParam().keyAtMs, CharacterKey(true));
    CountdownWait(GetParam().n);

    EXPECT_EQ(ConsoleWrites(), GetParam().writes);
    // The extra count is the discard's, taken before the first poll.
    EXPECT_EQ(Fake::CountOf(CallKind::GetNumberOfConsoleInputEvents), GetParam().polls + 1);
    // The poll that finds the key leaves the loop before its sleep, so a wait cut short sleeps
    // once less than it polls. A key at 2500 ms is found by the 26th poll, after 25 sleeps.
    const int sleeps = GetParam().keyAtMs ? GetParam().polls - 1 : GetParam().polls;
    EXPECT_EQ(Fake::CountOf(CallKind::Sleep), sleeps);
    for (const Fake::Call& sleep : Fake::CallsOf(CallKind::Sleep)) EXPECT_EQ(sleep.value, TickMs);
    EXPECT_TRUE(Fake::WaitingInput().empty());
}

// The starting number is written twice: once before the loop, and again in the first tick, when
// the remaining time is still a whole second. So 2 gives "2" and "\b2" at once, "\b1" a second
// later, then the erasure; 0 is not shown on the way out. With n at 0 or below the loop is
// skipped, and the number is written and rubbed out straight away. A key at 2000 ms suppresses the
// "3" due then, because each tick polls before it redraws.
INSTANTIATE_TEST_SUITE_P(
    Streams, CountdownTest,
    ::testing::Values(
        WaitCase{2, std::nullopt, {P, "2", "\b2", "\b1", Erase(1), CRLF}, 2 * TicksPerSecond},
        WaitCase{
            10,
            std::nullopt,
            {P, "10", "\b\b10", "\b \b\b9", "\b8", "\b7", "\b6", "\b5", "\b4", "\b3", "\b2", "\b1", Erase(1), CRLF},
            10 * TicksPerSecond},
        WaitCase{1, std::nullopt, {P, "1", "\b1", Erase(1), CRLF}, TicksPerSecond},
        WaitCase{0, std::nullopt, {P, "0", Erase(1), CRLF}, 0},
        WaitCase{-5, std::nullopt, {P, "-5", Erase(2), CRLF}, 0},
        // The key comes while 3 is shown, and again just as 3 would be drawn.
        WaitCase{5, 2500, {P, "5", "\b5", "\b4", "\b3", Erase(1), CRLF}, PollsUntil(2500)},
        WaitCase{5, 2000, {P, "5", "\b5", "\b4", Erase(1), CRLF}, PollsUntil(2000)},
        WaitCase{
            2147483, 1500, {P, "2147483", Back(7) + "2147483", Back(7) + "2147482", Erase(7), CRLF}, PollsUntil(1500)},
        WaitCase{-2147483, std::nullopt, {P, "-2147483", Erase(8), CRLF}, 0},
        // Beyond the range whose milliseconds fit in 32 bits.
        WaitCase{
            2147484, 1500, {P, "2147484", Back(7) + "2147484", Back(7) + "2147483", Erase(7), CRLF}, PollsUntil(1500)},
        WaitCase{2147483647,
                 1500,
                 {P, "2147483647", Back(10) + "2147483647", Back(10) + "2147483646", Erase(10), CRLF},
                 PollsUntil(1500)},
        WaitCase{-2147484, std::nullopt, {P, "-2147484", Erase(8), CRLF}, 0},
        WaitCase{std::numeric_limits<std::int32_t>::min(), std::nullopt, {P, "-2147483648", Erase(11), CRLF}, 0}));

// Ties the writes to the clock: redraws fall at 0, 1000 and 2000 ms, and the erasure at 3000 ms,
// after the last sleep.
TEST_F(CountdownTest, RedrawsOnWholeSecondsAndPollsEveryTick) {
    CountdownWait(3);
    std::vector<std::pair<std::string, std::int64_t>> writes;
    for (const Fake::Call& c : Fake::CallsOf(CallKind::WriteFile)) writes.emplace_back(c.bytes, c.timeMs);
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, std::int64_t>>{{P, 0},
                                                                         {"3", 0},
                                                                         {"\b3", 0},
                                                                         {"\b2", MsPerSecond},
                                                                         {"\b1", 2 * MsPerSecond},
                                                                         {Erase(1), 3 * MsPerSecond},
                                                                         {CRLF, 3 * MsPerSecond}}));

    std::vector<std::int64_t> pollTimesMs;
    for (const Fake::Call& c : Fake::CallsOf(CallKind::GetNumberOfConsoleInputEvents)) pollTimesMs.push_back(c.timeMs);
    const int ticks = 3 * TicksPerSecond;
    ASSERT_EQ(pollTimesMs.size(), std::size_t(ticks) + 1);  // the discard's count, then a poll a tick
    // The polls run from 0 to 2900 ms. At 3000 ms the remaining time is 0, and the loop ends
    // without another look at the keyboard.
    for (int tick = 0; tick < ticks; ++tick) EXPECT_EQ(pollTimesMs[std::size_t(tick) + 1], tick * TickMs);
}

// The discard counted only Shift's press, so its single read leaves the character key for the poll
// at 0 ms. That poll breaks out before the first redraw and sleep, which is why no "\b5" appears.
// The two reads are one by the discard and one by the poll.
TEST_F(CountdownTest, AKeyArrivingDuringTheDiscardEndsTheWaitAtTheFirstPoll) {
    Fake::QueueInput(ShiftKey(true));
    Fake::ScheduleInputBeforeRead(1, CharacterKey(true));
    CountdownWait(5);
    EXPECT_EQ(ConsoleWrites(), (std::vector<std::string>{P, "5", Erase(1), CRLF}));
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), 2);
    EXPECT_EQ(Fake::CountOf(CallKind::Sleep), 0);
}

// The last poll of a one-second wait is at 900 ms. A key at 950 ms falls into the sleep after it,
// and the wait then ends by time alone, leaving the key in the buffer.
TEST_F(CountdownTest, AKeyDuringTheLastSleepIsLeftForTheNextReader) {
    // Half-way through the last sleep.
    Fake::ScheduleInputAt(MsPerSecond - TickMs / 2, CharacterKey(true));
    CountdownWait(1);
    EXPECT_EQ(ConsoleWrites(), (std::vector<std::string>{P, "1", "\b1", Erase(1), CRLF}));
    EXPECT_EQ(Fake::CountOf(CallKind::GetNumberOfConsoleInputEvents), TicksPerSecond + 1);
    EXPECT_EQ(DescribeAll(Fake::WaitingInput()), DescribeAll({CharacterKey(true)}));
}

// Press and release arrive together, so the poll at 500 ms counts two records. It still returns at
// the press, and the release stays behind.
TEST_F(CountdownTest, ReadsNothingAfterTheKeyThatEndedIt) {
    Fake::ScheduleInputAt(500, CharacterKey(true));
    Fake::ScheduleInputAt(500, CharacterKey(false));
    CountdownWait(3);
    std::vector<CallKind> inputCalls;
    for (const Fake::Call& c : Fake::Calls())
        if (c.kind == CallKind::GetNumberOfConsoleInputEvents || c.kind == CallKind::ReadConsoleInputA)
            inputCalls.push_back(c.kind);
    // The discard's count, the polls at 0 to 500 ms, and the one read that
    // took the key.
    std::vector<CallKind> expected(std::size_t(PollsUntil(500)) + 1, CallKind::GetNumberOfConsoleInputEvents);
    // Seven counts come first, one from the discard and six from the polls; the read has to be the
    // very last input call.
    expected.push_back(CallKind::ReadConsoleInputA);
    EXPECT_EQ(inputCalls, expected);
    EXPECT_EQ(DescribeAll(Fake::WaitingInput()), DescribeAll({CharacterKey(false)}));
}

// Waits of one second that nothing may shorten: each writes the whole
// stream and sleeps all its ticks.
struct WholeSecondCase {
    // Used as the generated test's name, so letters, digits and underscores only, and no
    // duplicates.
    const char* name;
    // Sets up the input before the wait begins. It is a plain function pointer, so the lambdas in
    // the table cannot capture anything.
    void (*arrange)();
    int reads;              // records read, by the discard and the polls
    std::size_t leftCount;  // records left for the next reader
};

void PrintTo(const WholeSecondCase& c, std::ostream* os) { *os << c.name; }

class WholeSecondTest : public FakePlatformTest, public ::testing::WithParamInterface<WholeSecondCase> {};

// The expected writes are the same for all cases. A record wrongly taken for a key after the first
// tick would leave them unchanged and show only in the number of sleeps. The reads and the
// leftovers then tell records that were dropped from records that were never looked at.
TEST_P(WholeSecondTest, RunsItsWholeTime) {
    GetParam().arrange();
    CountdownWait(1);
    EXPECT_EQ(ConsoleWrites(), (std::vector<std::string>{P, "1", "\b1", Erase(1), CRLF}));
    EXPECT_EQ(Fake::CountOf(CallKind::Sleep), TicksPerSecond);
    EXPECT_EQ(Fake::CountOf(CallKind::ReadConsoleInputA), GetParam().reads);
    EXPECT_EQ(Fake::WaitingInput().size(), GetParam().leftCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeSecondTest,
                         ::testing::Values(WholeSecondCase{"KeysTypedBeforeTheWait",
                                                           [] {
                                                               // Both records are waiting when the discard counts,
                                                               // so it takes them and the polls find nothing.
                                                               Fake::QueueInput(CharacterKey(true));
                                                               Fake::QueueInput(CharacterKey(false));
                                                           },
                                                           2, 0},
                                           WholeSecondCase{"TheReleaseOfTheEnterThatStartedIt",
                                                           [] {
                                                               // The discard takes the press. The release costs one
                                                               // read and is no key whether the discard or the
                                                               // first poll meets it, so the total is two either
                                                               // way.
                                                               Fake::QueueInput(EnterKey(true));
                                                               Fake::ScheduleInputAt(0, EnterKey(false));
                                                           },
                                                           2, 0},
                                           WholeSecondCase{
                                               "RecordsWithoutACharacter",
                                               [] {
                                                   Fake::ScheduleInputAt(200, Fake::EventRecord(Platform::MOUSE_EVENT));
                                                   // Two records at the same moment: the poll at 400 ms
                                                   // has to read past the press and drop the release as
                                                   // well.
                                                   Fake::ScheduleInputAt(400, ShiftKey(true));
                                                   Fake::ScheduleInputAt(400, ShiftKey(false));
                                                   Fake::ScheduleInputAt(600, Fake::EventRecord(Platform::FOCUS_EVENT));
                                               },
                                               4, 0},
                                           WholeSecondCase{"NoStandardInput",
                                                           [] {
                                                               // A count asked for with a 0 handle stays 0, so the
                                                               // queued key is not read and is the one record left.
                                                               // The wait still runs its full second.
                                                               Fake::SetStdHandleAnswers(Platform::STD_INPUT_HANDLE,
                                                                                         {0});
                                                               Fake::QueueInput(CharacterKey(true));
                                                           },
                                                           0, 1}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// --- the counter ---

class DecimalTextTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(DecimalTextTest, IsThePlainDecimalNumber) {
    EXPECT_EQ(DecimalText(GetParam()).View(), std::to_string(GetParam()));
}

// 0 needs a digit although nothing is left to divide, 10 and 100 keep their zeros when the digits
// are turned round, and the smallest value fills all eleven characters with a sign and ten digits.
INSTANTIATE_TEST_SUITE_P(Values, DecimalTextTest,
                         ::testing::Values(0, 7, -5, 10, 100, -2147483, 2147483,
                                           std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min()));

// A missing number stands for the empty CounterText, the state in which a wait starts its counter
// and to which it returns it.
struct ReplaceCase {
    std::optional<std::int32_t> shown;  // none: the empty text
    std::optional<std::int32_t> next;
    // The bytes of the one write expected, backspaces included.
    std::string written;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << (c.shown ? std::to_string(*c.shown) : "empty") << " to " << (c.next ? std::to_string(*c.next) : "empty");
}

CounterText Counter(std::optional<std::int32_t> value) { return value ? DecimalText(*value) : CounterText{}; }

class ReplaceCounterTest : public FakePlatformTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceCounterTest, RubsOutTheOldTextAndWritesTheNewInOneWrite) {
    CounterText shownText = Counter(GetParam().shown);
    const CounterText newText = Counter(GetParam().next);
    ReplaceCounter(shownText, newText);
    // A list of exactly one element, so the same bytes spread over two writes would fail.
    EXPECT_EQ(ConsoleWrites(), std::vector<std::string>{GetParam().written});
    // shownText is updated as well as read: the next replacement takes its length for what stands
    // on screen. A stale length would leave old digits behind or rub into the prompt.
    EXPECT_EQ(shownText.View(), newText.View());
}

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// Only surplus cells are blanked. From 10 to 9 one character is surplus: "\b \b" blanks it, one
// plain backspace reaches the start, and "9" is written. From 9 to 10 nothing is surplus, so a
// single backspace is enough and the new text covers the old. From the smallest value to 5, ten of
// eleven cells are blanked. An unchanged number is written again, not skipped. Blanking costs
// three bytes a character, so erasing the smallest value takes 33.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceCounterTest,
    ::testing::Values(ReplaceCase{std::nullopt, 2, "2"}, ReplaceCase{2, 2, "\b2"}, ReplaceCase{2, 1, "\b1"},
                      ReplaceCase{10, 10, "\b\b10"}, ReplaceCase{10, 9, "\b \b\b9"}, ReplaceCase{9, 10, "\b10"},
                      ReplaceCase{1, std::nullopt, "\b \b"}, ReplaceCase{-5, std::nullopt, "\b \b\b \b"},
                      ReplaceCase{-2147483, std::nullopt, Erase(8)}, ReplaceCase{Int32Min, std::nullopt, Erase(11)},
                      ReplaceCase{Int32Min, 5, Erase(10) + "\b5"}, ReplaceCase{std::nullopt, Int32Min, "-2147483648"},
                      ReplaceCase{Int32Min, Int32Min, Back(11) + "-2147483648"}));

}  // namespace
