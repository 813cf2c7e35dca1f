// The program as a whole, through its real entry, which the test build
// compiles under the name LullwaitEntry.

#include <string>
#include <vector>

#include "Expected.h"
#include "FakePlatform.h"

// Runs the whole program against the scripted fake platform and checks its exit status, the bytes
// it writes and the calls it makes. Each test first scripts handles and write failures, then calls
// RunProgram, which turns the fake's exit exception into a status, and last inspects what the fake
// recorded. The scripting has to come before the run, since the entry runs to its exit inside that
// one call.
int LullwaitEntry();

namespace {

using Fake::CallKind;
using Platform::Handle;

constexpr Handle PipeEnd = 0x54;
using Expected::LineEnd;
using Expected::Prompt;

class EntryTest : public FakePlatformTest {
protected:
    static std::uint32_t RunProgram(const std::string& commandLine) {
        Fake::SetCommandLine(commandLine);
        try {
            LullwaitEntry();
        } catch (const Fake::ProcessExit& exit) {
            return exit.exitCode;
        }
        // The program must leave by exiting, not by returning; the value below matches neither
        // status the tests expect, 0 or 1.
        ADD_FAILURE() << "the entry returned";
        return 0xFFFFFFFF;
    }

    static void UsePipeForStandardOutput() {
        Fake::SetStdHandleAnswers(Platform::STD_OUTPUT_HANDLE, {PipeEnd});
        Fake::SetFileType(PipeEnd, Platform::FILE_TYPE_PIPE);
    }

    // The second line of the report on standard error.
    static std::string ReportedMessage() {
        const std::vector<std::string> report = Fake::WritesTo(Fake::ConsoleError);
        // A report is exactly two writes, the second a bare line end.
        if (report.size() != 2 || report[1] != LineEnd) return "no report";
        const std::size_t lineEnd = report[0].find(LineEnd);
        // Skips the two bytes of the line end and keeps the rest, so expected messages include
        // their own "\r\n".
        return report[0].substr(lineEnd + 2);
    }
};

TEST_F(EntryTest, AnOrdinaryRunHandsOverTheRestAndExitsWith0) {
    UsePipeForStandardOutput();
    EXPECT_EQ(RunProgram("Lullwait 0"), 0u);
    // One element: a pipe gets prompt, digit, erasure and line end in a single write.
    EXPECT_EQ(Fake::WritesTo(PipeEnd), std::vector<std::string>{Prompt + "0\b \b\r\n"});
    EXPECT_TRUE(Fake::WritesTo(Fake::ConsoleError).empty());
}

TEST_F(EntryTest, AFailureAtTheFinalHandoverIsIgnored) {
    UsePipeForStandardOutput();
    Fake::FailWrite(PipeEnd, 1, Platform::ERROR_NO_DATA);
    EXPECT_EQ(RunProgram("Lullwait 0"), 0u);
    EXPECT_EQ(Fake::WriteAttemptsTo(PipeEnd).size(), 1u);
    // Standard error is not even looked up, so no report was begun.
    EXPECT_EQ(Fake::StdHandleQueries(Platform::STD_ERROR_HANDLE), 0);
}

// A first line of more than 128 bytes hands a pipe its first 128 during
// that line, and the failure is reported.
TEST_F(EntryTest, AFailedHandoverDuringAnOperationIsReportedWithStatus1) {
    UsePipeForStandardOutput();
    Fake::FailWrite(PipeEnd, 1, Platform::ERROR_NO_DATA);
    EXPECT_EQ(RunProgram("Lullwait " + std::string(200, 'x')), 1u);
    EXPECT_EQ(ReportedMessage(), "I/O error 232.\r\n");
}

TEST_F(EntryTest, NothingIsWrittenAfterTheFailingLine) {
    Fake::FailWrite(Fake::ConsoleOutput, 2, Platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunProgram("Lullwait"), 1u);
    // Attempts include the failed one, so the list ends with the second line, and a third would
    // show.
    EXPECT_EQ(Fake::BytesOf(Fake::WriteAttemptsTo(Fake::ConsoleOutput)),
              (std::vector<std::string>{Expected::UsageLines[0], Expected::UsageLines[1]}));
    EXPECT_EQ(ReportedMessage(), "File access denied.\r\n");
}

TEST_F(EntryTest, AFailedRedrawEndsTheWaitAtOnce) {
    // The third write is the first redraw, after the prompt and the "2".
    Fake::FailWrite(Fake::ConsoleOutput, 3, Platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunProgram("Lullwait 2"), 1u);
    EXPECT_EQ(Fake::BytesOf(Fake::WriteAttemptsTo(Fake::ConsoleOutput)),
              (std::vector<std::string>{Prompt, "2", "\b2"}));
    EXPECT_EQ(Fake::CountOf(CallKind::GetNumberOfConsoleInputEvents), 2);  // the discard and one poll
    EXPECT_EQ(Fake::CountOf(CallKind::Sleep), 0);
}

class NoUsableOutputTest : public EntryTest, public ::testing::WithParamInterface<Handle> {};

TEST_P(NoUsableOutputTest, ReportsCode105AndWritesNothingToStandardOutput) {
    Fake::SetStdHandleAnswers(Platform::STD_OUTPUT_HANDLE, {GetParam()});
    EXPECT_EQ(RunProgram("Lullwait 3"), 1u);
    EXPECT_EQ(ReportedMessage(), "I/O error 105.\r\n");
    // Not vacuous: ReportedMessage has already required two writes to standard error.
    for (const Fake::Call& c : Fake::CallsOf(CallKind::WriteFile)) EXPECT_EQ(c.handle, Fake::ConsoleError);
    EXPECT_EQ(Fake::CountOf(CallKind::Sleep), 0);
}

// No handle, the failure value, and a handle of a kind GetFileType cannot tell.
INSTANTIATE_TEST_SUITE_P(Cases, NoUsableOutputTest, ::testing::Values(0, Platform::INVALID_HANDLE_VALUE, 0x44));

}  // namespace
