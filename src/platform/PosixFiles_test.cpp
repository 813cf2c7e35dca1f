#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Posix.h"

namespace {

struct ErrnoCase {
    const char* name;
    int error;
    Platform::DWORD windowsCode;
};

void PrintTo(const ErrnoCase& testCase, std::ostream* out) { *out << testCase.name; }

class WindowsErrorTest : public ::testing::TestWithParam<ErrnoCase> {};

// The code a failed write reports must be the one Windows gives for the same
// cause, so that both programs' reports read alike.
TEST_P(WindowsErrorTest, IsWhatWindowsGivesForTheCause) {
    Platform::SetLastErrorFromErrno(GetParam().error);
    EXPECT_EQ(Platform::GetLastError(), GetParam().windowsCode);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsErrorTest,
                         ::testing::Values(ErrnoCase{"full disk", ENOSPC, 112}, ErrnoCase{"quota used up", EDQUOT, 112},
                                           ErrnoCase{"file too large", EFBIG, 223},
                                           ErrnoCase{"no closer match", EIO, 1117}));

}  // namespace
