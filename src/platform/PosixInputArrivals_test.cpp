#include "platform/PosixInputArrivals.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Platform::ArrivalLog;
using Platform::NsPerMs;

constexpr long NsPerMsLong = 1000000L;

// A case's description as a test name.
std::string Identifier(std::string name) {
    for (char& c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    return name;
}

// --- the gap between two clock readings ---

struct Gap {
    const char* name;
    timespec earlier;
    timespec later;
    std::int64_t ms;
};

void PrintTo(const Gap& gap, std::ostream* out) { *out << gap.name; }

class GapTest : public ::testing::TestWithParam<Gap> {};

TEST_P(GapTest, IsTheTimeBetweenTheReadings) {
    const Gap& gap = GetParam();
    EXPECT_EQ(Platform::NsFromTimespec(gap.later) - Platform::NsFromTimespec(gap.earlier), gap.ms * NsPerMs);
}

INSTANTIATE_TEST_SUITE_P(
    AnyTwoReadings, GapTest,
    ::testing::Values(Gap{"inside one second", {41, 100 * NsPerMsLong}, {41, 300 * NsPerMsLong}, 200},
                      Gap{"across a second boundary", {41, 900 * NsPerMsLong}, {42, 100 * NsPerMsLong}, 200},
                      Gap{"just under the key gap, across", {41, 985 * NsPerMsLong}, {42, 14 * NsPerMsLong}, 29},
                      Gap{"over a second, across", {41, 900 * NsPerMsLong}, {43, 100 * NsPerMsLong}, 1200},
                      Gap{"after a year of uptime", {31536000, 999 * NsPerMsLong}, {31536001, 49 * NsPerMsLong}, 50}),
    [](const ::testing::TestParamInfo<Gap>& param) { return Identifier(param.param.name); });

// --- which bytes arrived closely after the one before, or with it ---

using Platform::TerminalFill;

struct Look {
    std::uint64_t arrivedBytes;
    std::int64_t seenMs;
    TerminalFill fill = TerminalFill::Some;
};

// Whether a byte followed the one before within the key gap, and whether it
// arrived together with it; none: no look saw it.
struct Follows {
    std::uint64_t position;
    std::optional<bool> closely;
    std::optional<bool> together;
};

struct LogCase {
    const char* name;
    std::vector<Look> looks;
    std::uint64_t forgetBefore;
    std::vector<Follows> follows;
    std::optional<std::int64_t> lastArrivalMs;
};

void PrintTo(const LogCase& logCase, std::ostream* out) { *out << logCase.name; }

// One byte at each of `count` looks, `apartMs` apart, from 0 ms on; then
// the looks given.
std::vector<Look> LooksApart(std::uint64_t count, std::int64_t apartMs, std::vector<Look> further) {
    std::vector<Look> looks;
    for (std::uint64_t i = 0; i < count; ++i) looks.push_back({i + 1, static_cast<std::int64_t>(i) * apartMs});
    looks.insert(looks.end(), further.begin(), further.end());
    return looks;
}

class ArrivalLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(ArrivalLogTest, TellsWhichBytesFollowedTheOneBeforeClosely) {
    const LogCase& logCase = GetParam();
    ArrivalLog log{};
    for (const Look& look : logCase.looks)
        Platform::NoteArrivals(log, look.arrivedBytes, look.seenMs * NsPerMs, look.fill);
    Platform::ForgetBytesBefore(log, logCase.forgetBefore);
    for (const Follows& follows : logCase.follows) {
        EXPECT_EQ(Platform::FollowsWithin(log, follows.position, Platform::KeyByteGapNs), follows.closely)
            << "byte " << follows.position << " closely";
        EXPECT_EQ(Platform::FollowsWithin(log, follows.position, 0), follows.together)
            << "byte " << follows.position << " together";
    }
    std::optional<std::int64_t> lastArrivalNs;
    if (logCase.lastArrivalMs) lastArrivalNs = *logCase.lastArrivalMs * NsPerMs;
    EXPECT_EQ(Platform::LastArrivalNs(log), lastArrivalNs);
}

constexpr std::int64_t GapMs = Platform::KeyByteGapMs;
constexpr std::uint64_t FloodLooks = 2 * Platform::MaxArrivalNotes;
constexpr std::uint64_t FullTerminal = 4095;
constexpr std::optional<bool> Unseen = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Looks, ArrivalLogTest,
    ::testing::Values(
        LogCase{"nothing seen", {}, 0, {{1, Unseen, Unseen}}, std::nullopt},
        LogCase{"bytes found together follow closely",
                {{3, 100}},
                0,
                {{1, true, true}, {2, true, true}, {3, Unseen, Unseen}},
                100},
        // Two pieces, however close, did not arrive together.
        LogCase{"a look just within the gap", {{1, 100}, {2, 100 + GapMs - 1}}, 0, {{1, true, false}}, 100 + GapMs - 1},
        LogCase{"a look a moment later", {{1, 100}, {2, 100}}, 0, {{1, true, false}}, 100},
        LogCase{
            "a look the gap later", {{1, 100}, {3, 100 + GapMs}}, 0, {{1, false, false}, {2, true, true}}, 100 + GapMs},
        // Each look within the gap of the one before, the last far from the
        // first: no byte is cut from the one before it.
        LogCase{"a chain of close looks",
                LooksApart(5, GapMs - 1, {}),
                0,
                {{1, true, false}, {4, true, false}},
                4 * (GapMs - 1)},
        // The pause counts from the last look of a chain, not its first.
        LogCase{"a pause after a chain",
                LooksApart(3, 20, {{4, 40 + GapMs}}),
                0,
                {{2, true, false}, {3, false, false}},
                40 + GapMs},
        LogCase{"a look that finds nothing new dates nothing",
                {{2, 100}, {2, 100 + GapMs - 1}, {3, 100 + GapMs}},
                0,
                {{1, true, true}, {2, false, false}},
                100 + GapMs},
        // Two bytes gone to another reader: the byte now at 0 is not the one
        // seen at 100.
        LogCase{"fewer bytes than noted: what waits is seen anew",
                {{3, 100}, {5, 200}, {2, 300}},
                0,
                {{1, true, true}, {2, Unseen, Unseen}},
                300},
        LogCase{"bytes read are forgotten, those after them kept",
                {{1, 100}, {2, 150}, {4, 200}},
                1,
                {{2, false, false}, {3, true, true}, {4, Unseen, Unseen}},
                200},
        // What waited behind a full terminal comes as reads make room, long
        // after it was sent with the bytes before it, in pieces as large as
        // the room made, the terminal full or not.
        LogCase{"bytes behind a full terminal belong to the bytes before",
                {{FullTerminal, 100, TerminalFill::Full},
                 {FullTerminal + 20, 400, TerminalFill::Full},
                 {FullTerminal + 30, 900},
                 {FullTerminal + 40, 1300}},
                0,
                {{FullTerminal, true, true}, {FullTerminal + 20, true, true}, {FullTerminal + 39, true, true}},
                1300},
        // Once a look has found it empty, all held back has come: what comes
        // next arrived when it was seen.
        LogCase{"an empty terminal ends the holding back",
                {{FullTerminal, 100, TerminalFill::Full},
                 {FullTerminal + 20, 400},
                 {FullTerminal + 20, 410, TerminalFill::Empty},
                 {FullTerminal + 30, 900}},
                0,
                {{FullTerminal + 19, true, true}, {FullTerminal + 20, false, false}},
                900},
        // A mouse in motion: far more arrivals in a tick than the log has
        // notes, then Esc after a pause and x after another.
        LogCase{"a flood of arrivals, then two keys apart",
                LooksApart(FloodLooks, 1, {{FloodLooks + 1, 400}, {FloodLooks + 2, 400 + GapMs + 5}}),
                0,
                {{1, true, true},
                 {FloodLooks - 1, true, false},
                 {FloodLooks, false, false},
                 {FloodLooks + 1, false, false}},
                400 + GapMs + 5},
        LogCase{"a flood read in part keeps the rest apart",
                LooksApart(FloodLooks, 1, {{FloodLooks + 1, 400}}),
                FloodLooks / 2,
                {{FloodLooks - 1, true, false}, {FloodLooks, false, false}},
                400},
        // A log full of pauses alike joins its oldest two to make room.
        LogCase{"a log full of pauses joins its oldest two",
                LooksApart(Platform::MaxArrivalNotes, GapMs, {{Platform::MaxArrivalNotes + 1, 9000}}),
                0,
                {{1, true, true}, {2, false, false}, {Platform::MaxArrivalNotes, false, false}},
                9000}),
    [](const ::testing::TestParamInfo<LogCase>& param) { return Identifier(param.param.name); });

}  // namespace
