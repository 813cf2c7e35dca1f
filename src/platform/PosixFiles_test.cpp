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
                         ::testing::Values(ErrnoCase{"full disk", ENOSPC, Platform::ERROR_DISK_FULL},
                                           ErrnoCase{"quota used up", EDQUOT, Platform::ERROR_DISK_FULL},
                                           ErrnoCase{"file too large", EFBIG, Platform::ERROR_FILE_TOO_LARGE},
                                           ErrnoCase{"no closer match", EIO, Platform::ERROR_IO_DEVICE}));

}  // namespace
