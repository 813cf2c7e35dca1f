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

// --- which bytes arrived closely after the one before ---

struct Look {
    std::uint64_t arrivedBytes;
    std::int64_t seenMs;
};

struct LogCase {
    const char* name;
    std::vector<Look> looks;
    std::uint64_t forgetBefore;
    // position, and whether it followed the byte before closely (none: no
    // look saw it)
    std::vector<std::pair<std::uint64_t, std::optional<bool>>> follows;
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
    for (const Look& look : logCase.looks) Platform::NoteArrivals(log, look.arrivedBytes, look.seenMs * NsPerMs);
    Platform::ForgetBytesBefore(log, logCase.forgetBefore);
    for (const auto& [position, follows] : logCase.follows)
        EXPECT_EQ(Platform::FollowsClosely(log, position), follows) << "byte " << position;
    std::optional<std::int64_t> lastArrivalNs;
    if (logCase.lastArrivalMs) lastArrivalNs = *logCase.lastArrivalMs * NsPerMs;
    EXPECT_EQ(Platform::LastArrivalNs(log), lastArrivalNs);
}

constexpr std::int64_t GapMs = Platform::KeyByteGapMs;
constexpr std::uint64_t FloodLooks = 2 * Platform::MaxArrivalNotes;

INSTANTIATE_TEST_SUITE_P(
    Looks, ArrivalLogTest,
    ::testing::Values(
        LogCase{"nothing seen", {}, 0, {{1, std::nullopt}}, std::nullopt},
        LogCase{"bytes found together follow closely", {{3, 100}}, 0, {{1, true}, {2, true}, {3, std::nullopt}}, 100},
        LogCase{"a look just within the gap", {{1, 100}, {2, 100 + GapMs - 1}}, 0, {{1, true}}, 100 + GapMs - 1},
        LogCase{"a look the gap later", {{1, 100}, {3, 100 + GapMs}}, 0, {{1, false}, {2, true}}, 100 + GapMs},
        // Each look within the gap of the one before, the last far from the
        // first: no byte is cut from the one before it.
        LogCase{"a chain of close looks", LooksApart(5, GapMs - 1, {}), 0, {{1, true}, {4, true}}, 4 * (GapMs - 1)},
        // The pause counts from the last look of a chain, not its first.
        LogCase{"a pause after a chain", LooksApart(3, 20, {{4, 40 + GapMs}}), 0, {{2, true}, {3, false}}, 40 + GapMs},
        LogCase{"a look that finds nothing new dates nothing",
                {{2, 100}, {2, 100 + GapMs - 1}, {3, 100 + GapMs}},
                0,
                {{2, false}},
                100 + GapMs},
        // Two bytes gone to another reader: the byte now at 0 is not the one
        // seen at 100.
        LogCase{"fewer bytes than noted: what waits is seen anew",
                {{3, 100}, {5, 200}, {2, 300}},
                0,
                {{1, true}, {2, std::nullopt}},
                300},
        LogCase{"bytes read are forgotten, those after them kept",
                {{1, 100}, {2, 150}, {4, 200}},
                1,
                {{2, false}, {3, true}, {4, std::nullopt}},
                200},
        // A mouse in motion: far more arrivals in a tick than the log has
        // notes, then Esc after a pause and x after another.
        LogCase{"a flood of arrivals, then two keys apart",
                LooksApart(FloodLooks, 1, {{FloodLooks + 1, 200}, {FloodLooks + 2, 200 + GapMs + 5}}),
                0,
                {{1, true}, {FloodLooks - 1, true}, {FloodLooks, false}, {FloodLooks + 1, false}},
                200 + GapMs + 5},
        LogCase{"a flood read in part keeps the rest together",
                LooksApart(FloodLooks, 1, {{FloodLooks + 1, 200}}),
                FloodLooks / 2,
                {{FloodLooks / 2 + 1, true}, {FloodLooks, false}},
                200},
        // Only pauses fill the log; one more is joined to the newest run.
        LogCase{"a log full of pauses joins a further one to the newest",
                LooksApart(Platform::MaxArrivalNotes, GapMs, {{Platform::MaxArrivalNotes + 1, 5000}}),
                0,
                {{Platform::MaxArrivalNotes - 1, false}, {Platform::MaxArrivalNotes, true}},
                5000}),
    [](const ::testing::TestParamInfo<LogCase>& param) { return Identifier(param.param.name); });

}  // namespace
