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

// --- which look first saw a byte ---

struct Look {
    std::uint64_t arrivedBytes;
    std::int64_t seenNs;
};

struct LogCase {
    const char* name;
    std::vector<Look> looks;
    std::uint64_t forgetBefore;
    // position, and when it was first seen (none: no look saw it)
    std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> seen;
};

void PrintTo(const LogCase& logCase, std::ostream* out) { *out << logCase.name; }

std::vector<Look> FullLogThen(Look further) {
    std::vector<Look> looks;
    for (std::uint64_t i = 0; i < Platform::MaxArrivalNotes; ++i)
        looks.push_back({i + 1, static_cast<std::int64_t>(10 * i)});
    looks.push_back(further);
    return looks;
}

class ArrivalLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(ArrivalLogTest, GivesEachByteTheFirstLookThatFoundIt) {
    const LogCase& logCase = GetParam();
    ArrivalLog log{};
    for (const Look& look : logCase.looks) Platform::NoteArrivals(log, look.arrivedBytes, look.seenNs);
    Platform::ForgetBytesBefore(log, logCase.forgetBefore);
    for (const auto& [position, seenNs] : logCase.seen)
        EXPECT_EQ(Platform::FirstSeenNs(log, position), seenNs) << "byte " << position;
}

INSTANTIATE_TEST_SUITE_P(
    Looks, ArrivalLogTest,
    ::testing::Values(
        LogCase{"nothing seen", {}, 0, {{0, std::nullopt}}},
        LogCase{"bytes found together share the look", {{3, 100}}, 0, {{0, 100}, {2, 100}, {3, std::nullopt}}},
        LogCase{"a later look dates only what it found new", {{1, 100}, {3, 150}}, 0, {{0, 100}, {1, 150}, {2, 150}}},
        LogCase{"a look that finds nothing new dates nothing", {{2, 100}, {2, 200}, {3, 300}}, 0, {{1, 100}, {2, 300}}},
        // Two bytes gone to another reader: the byte now at 0 is not the one
        // seen at 100.
        LogCase{
            "fewer bytes than noted: what waits is seen anew", {{3, 100}, {1, 200}}, 0, {{0, 200}, {1, std::nullopt}}},
        LogCase{"bytes read are forgotten, those after them kept",
                {{1, 100}, {2, 150}, {4, 200}},
                2,
                {{2, 200}, {3, 200}, {4, std::nullopt}}},
        LogCase{"forgetting keeps the note of the byte at the position", {{1, 100}, {3, 150}}, 1, {{1, 150}, {2, 150}}},
        LogCase{"a full log joins a further arrival to its newest look",
                FullLogThen({100, 5000}),
                0,
                {{62, 620}, {63, 630}, {99, 630}, {100, std::nullopt}}}),
    [](const ::testing::TestParamInfo<LogCase>& param) { return Identifier(param.param.name); });

}  // namespace
