/*
 * Drives the output channel against a fake platform that records every call, and checks which
 * bytes go out, in which pieces and when. The channel is one object for the whole process and asks
 * for its handle only while closed, so a test sets up handles, file types and failing writes
 * before the operation that meets them. The first tests cover the two ways of delivery, at once on
 * a console and in full buffers to a file or pipe. The later ones plant failures, catch the
 * exception they cause, and in part pass it on to the handler that writes the report and ends the
 * process.
 */
#include "support/Output.h"

#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "Expected.h"
#include "FakePlatform.h"

namespace {

using Expected::LineEnd;
using Fake::CallKind;
using Platform::DWORD;
using Platform::Handle;

constexpr Handle DiskFile = 0x50;
constexpr Handle PipeEnd = 0x54;

// `count` bytes running through every byte value, 0, BS and CR included.
std::string Bytes(std::size_t count, unsigned start = 0) {
    // The values wrap after 255: 200 bytes from 126 run up to 255 and then from 0 to 69.
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((start + i) & 0xFF);
    return bytes;
}

std::vector<std::size_t> Sizes(const std::vector<std::string>& writes) {
    std::vector<std::size_t> sizes;
    for (const std::string& w : writes) sizes.push_back(w.size());
    return sizes;
}

std::string Joined(const std::vector<std::string>& writes) {
    return std::accumulate(writes.begin(), writes.end(), std::string());
}

// Returns a copy of the exception, so that its code and address can be looked at after the
// operation. If nothing was thrown, the test is marked failed and goes on with an error of code 0;
// exceptions of other types pass through.
EInOutError FailureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EInOutError& failure) {
        return failure;
    }
    ADD_FAILURE() << "the operation did not fail";
    return EInOutError(0, nullptr);
}

// Call this before the first write: once open, the channel keeps its handle and its way of
// delivery and asks for neither again.
void UseForStandardOutput(Handle file, DWORD type) {
    Fake::SetStdHandleAnswers(Platform::STD_OUTPUT_HANDLE, {file});
    Fake::SetFileType(file, type);
}

// --- delivery on a console ---

struct ConsoleCase {
    bool line;  // WriteLine rather than WriteText
    std::size_t textLength;
    // The size of each expected WriteFile call in order; an empty list means no call at all.
    std::vector<std::size_t> pieces;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << (c.line ? "WriteLine" : "WriteText") << " of " << c.textLength << " bytes";
}

class ConsoleDeliveryTest : public FakePlatformTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleDeliveryTest, EachOperationGoesOutBeforeItReturnsIn128BytePieces) {
    const std::string text = Bytes(GetParam().textLength, 1);
    if (GetParam().line)
        WriteLine(text);
    else
        WriteText(text);
    const std::vector<std::string> writes = Fake::WritesTo(Fake::ConsoleOutput);
    EXPECT_EQ(Sizes(writes), GetParam().pieces);
    EXPECT_EQ(Joined(writes), GetParam().line ? text + LineEnd : text);
}

// A buffer that becomes exactly full goes out at once, and nothing is left for a second call: 128
// bytes make one piece, 129 make 128 and 1. The line end is counted like any text, so WriteLine of
// 126 fills one piece, while with 127 the line end is split, CR in the first piece and LF alone in
// the second.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleDeliveryTest,
                         ::testing::Values(ConsoleCase{false, 0, {}}, ConsoleCase{false, 1, {1}},
                                           ConsoleCase{false, 127, {127}}, ConsoleCase{false, 128, {128}},
                                           ConsoleCase{false, 129, {128, 1}}, ConsoleCase{false, 200, {128, 72}},
                                           ConsoleCase{false, 256, {128, 128}}, ConsoleCase{false, 300, {128, 128, 44}},
                                           ConsoleCase{true, 0, {2}}, ConsoleCase{true, 126, {128}},
                                           ConsoleCase{true, 127, {128, 1}}, ConsoleCase{true, 300, {128, 128, 46}}));

TEST_F(ConsoleDeliveryTest, PassesEveryByteValueUnchanged) {
    const std::string all = Bytes(256);
    WriteText(all);
    WriteLine(all);
    EXPECT_EQ(Joined(Fake::WritesTo(Fake::ConsoleOutput)), all + all + LineEnd);
    // Conversion to the OEM code page belongs to the failure report alone; normal output goes out
    // byte for byte.
    EXPECT_EQ(Fake::CountOf(CallKind::CharToOemA), 0);
}

// Append opens the channel before it looks at the length, so even an empty text asks for the
// handle and its type. With nothing pending, the handover then makes no call.
TEST_F(ConsoleDeliveryTest, AnEmptyTextOpensTheChannelButWritesNothing) {
    WriteText("");
    EXPECT_EQ(Fake::StdHandleQueries(Platform::STD_OUTPUT_HANDLE), 1);
    EXPECT_EQ(Fake::CountOf(CallKind::GetFileType), 1);
    EXPECT_EQ(Fake::CountOf(CallKind::WriteFile), 0);

    WriteText("x");
    EXPECT_EQ(Fake::StdHandleQueries(Platform::STD_OUTPUT_HANDLE), 1);
    EXPECT_EQ(Fake::WritesTo(Fake::ConsoleOutput), std::vector<std::string>{"x"});
}

// Finishing must not open a channel that was never used: a run without output asks the system for
// nothing.
TEST_F(ConsoleDeliveryTest, FinishOutputOnAClosedChannelDoesNothing) {
    FinishOutput();
    EXPECT_TRUE(Fake::Calls().empty());
}

// --- delivery to a file or a pipe ---

class HeldDeliveryTest : public FakePlatformTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(HeldDeliveryTest, Sends128ByteCallsAcrossOperationsAndTheRestAtTheEnd) {
    UseForStandardOutput(DiskFile, GetParam());
    // Each run starts at the value after the last one's end, up to 125, then 126 to 69 by way of
    // 255, then 70 on. A lost, doubled or swapped piece therefore shows in the joined bytes.
    const std::string first = Bytes(100, 0), second = Bytes(26, 100), third = Bytes(200, 126), fourth = Bytes(60, 70);
    const auto sizesSoFar = [] { return Sizes(Fake::WritesTo(DiskFile)); };
    using SizeList = std::vector<std::size_t>;

    // The 100 bytes are held; 26 and the line end make 128, the first call. Of the next 200, 128
    // go out and 72 stay; 56 of the last 60 fill that buffer and 4 remain for FinishOutput.
    WriteText(first);
    EXPECT_EQ(sizesSoFar(), SizeList{});
    WriteLine(second);  // fills the buffer exactly
    EXPECT_EQ(sizesSoFar(), SizeList{128});
    WriteText(third);
    EXPECT_EQ(sizesSoFar(), (SizeList{128, 128}));
    WriteText(fourth);
    WriteText("");
    EXPECT_EQ(sizesSoFar(), (SizeList{128, 128, 128}));

    FinishOutput();
    EXPECT_EQ(sizesSoFar(), (SizeList{128, 128, 128, 4}));
    EXPECT_EQ(Joined(Fake::WritesTo(DiskFile)), first + second + LineEnd + third + fourth);
    // The channel never closes a handle it has opened successfully.
    EXPECT_EQ(Fake::CountOf(CallKind::CloseHandle), 0);
}

INSTANTIATE_TEST_SUITE_P(DiskAndPipe, HeldDeliveryTest,
                         ::testing::Values(Platform::FILE_TYPE_DISK, Platform::FILE_TYPE_PIPE));

// The five bytes of the line are only held, so WriteLine succeeds and the planted failure first
// strikes inside FinishOutput, which clears the error instead of throwing.
TEST_F(HeldDeliveryTest, FinishOutputIgnoresAFailedHandover) {
    UseForStandardOutput(PipeEnd, Platform::FILE_TYPE_PIPE);
    Fake::FailWrite(PipeEnd, 1, Platform::ERROR_NO_DATA);
    WriteLine("abc");
    EXPECT_NO_THROW(FinishOutput());
    ASSERT_EQ(Fake::WriteAttemptsTo(PipeEnd).size(), 1u);
    EXPECT_FALSE(Fake::WriteAttemptsTo(PipeEnd)[0].succeeded);
}

// --- failures ---

constexpr Handle UntypedHandle = 0x44;

struct OpeningCase {
    const char* name;
    Handle answer;
    // Closing "no handle" would be harmless, so that case leaves it open.
    std::optional<std::vector<Handle>> closed;
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

class FailedOpeningTest : public FakePlatformTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(FailedOpeningTest, FailsWithTheOpeningCodeAndTriesAgainNextTime) {
    // The answers are used up one per query: the first attempt gets the bad handle, the second the
    // console.
    Fake::SetStdHandleAnswers(Platform::STD_OUTPUT_HANDLE, {GetParam().answer, Fake::ConsoleOutput});

    const EInOutError failure = FailureOf([] { WriteText("abc"); });
    EXPECT_EQ(failure.errorCode(), OpeningFailedCode);
    // 105 has no wording of its own in MessageFor, so the message falls back to the number.
    EXPECT_STREQ(failure.what(), "I/O error 105");
    EXPECT_EQ(Fake::CountOf(CallKind::WriteFile), 0);
    if (GetParam().closed) {
        std::vector<Handle> closed;
        for (const Fake::Call& c : Fake::CallsOf(CallKind::CloseHandle)) closed.push_back(c.handle);
        EXPECT_EQ(closed, *GetParam().closed);
    }

    // A failed opening leaves the channel closed, hence the second query. Only "de" arrives, as
    // the text of the failed operation was never stored.
    WriteText("de");
    EXPECT_EQ(Fake::StdHandleQueries(Platform::STD_OUTPUT_HANDLE), 2);
    EXPECT_EQ(Fake::WritesTo(Fake::ConsoleOutput), std::vector<std::string>{"de"});
}

// An invalid handle is turned away before its type is asked, so nothing is closed; one of unknown
// type has been received and is closed again.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedOpeningTest,
    ::testing::Values(OpeningCase{"NoHandle", 0, std::nullopt},
                      OpeningCase{"InvalidHandle", Platform::INVALID_HANDLE_VALUE, std::vector<Handle>{}},
                      OpeningCase{"UnknownFileType", UntypedHandle, std::vector<Handle>{UntypedHandle}}),
    [](const auto& instance) { return std::string(instance.param.name); });

class FailedTransferTest : public FakePlatformTest {};

// Of the 300 bytes the first 128 go out, the next 128 fail, and the last 44 are never tried, which
// makes two attempts and not three.
TEST_F(FailedTransferTest, DropsTheRestOfTheOperationAndDoesNotRetry) {
    Fake::FailWrite(Fake::ConsoleOutput, 2, Platform::ERROR_ACCESS_DENIED);
    const EInOutError failure = FailureOf([] { WriteText(Bytes(300)); });
    EXPECT_EQ(failure.errorCode(), Platform::ERROR_ACCESS_DENIED);
    EXPECT_STREQ(failure.what(), "File access denied");
    EXPECT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleOutput).size(), 2u);

    // The failure emptied the buffer, and the check cleared the error before throwing, so the next
    // operation starts clean and sends its own byte alone.
    WriteText("z");
    EXPECT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleOutput).back().bytes, "z");
    EXPECT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleOutput).size(), 3u);
}

// The first 128 bytes fail and the other 72 are dropped, but the line end is still appended to the
// emptied buffer and sent as a call of its own. Its failure overwrites the first error code, so a
// single exception carries the disk-full code.
TEST_F(FailedTransferTest, WriteLineStillSendsTheLineEndAndReportsTheLatestFailure) {
    Fake::FailWrite(Fake::ConsoleOutput, 1, Platform::ERROR_ACCESS_DENIED);
    Fake::FailWrite(Fake::ConsoleOutput, 2, Platform::ERROR_DISK_FULL);
    const EInOutError failure = FailureOf([] { WriteLine(Bytes(200)); });
    EXPECT_EQ(failure.errorCode(), Platform::ERROR_DISK_FULL);
    const std::vector<Fake::Call> attempts = Fake::WriteAttemptsTo(Fake::ConsoleOutput);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].bytes.size(), 128u);
    EXPECT_EQ(attempts[1].bytes, LineEnd);
}

struct MessageCase {
    std::int32_t code;
    const char* message;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << "code " << c.code; }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

// The message is made in the constructor from the code alone, so neither a channel nor the fake is
// needed.
TEST_P(MessageTest, FollowsFromTheCode) {
    const EInOutError failure(GetParam().code, nullptr);
    EXPECT_EQ(failure.errorCode(), GetParam().code);
    EXPECT_STREQ(failure.what(), GetParam().message);
}

// The codes that no failed handover gives: the fuzzer and the end-to-end
// tests see the message of every other.
INSTANTIATE_TEST_SUITE_P(Table, MessageTest,
                         ::testing::Values(MessageCase{InvalidFilenameCode, "Invalid filename"},
                                           MessageCase{TooManyOpenFilesCode, "Too many open files"},
                                           MessageCase{ReadBeyondEndOfFileCode, "Read beyond end of file"},
                                           MessageCase{InvalidNumericInputCode, "Invalid numeric input"}));

// --- the failure report ---

class FailureReportTest : public FakePlatformTest {
protected:
    // Runs the handler and gives the exit status it ended the process with.
    static std::optional<std::uint32_t> ReportAndExit(const EInOutError& failure) {
        // The fake's ExitProcess throws instead of ending the process, which is how control comes
        // back from a handler that never returns.
        try {
            ExitWithFailureReport(failure);
        } catch (const Fake::ProcessExit& exit) {
            return exit.exitCode;
        }
        return std::nullopt;
    }
};

class ReportMessageTest : public FailureReportTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ReportMessageTest, GoesToStandardErrorInTwoWritesAndEndsWithStatus1) {
    // The planted code becomes the last error of the failed write and, unchanged, the code of the
    // exception.
    Fake::FailWrite(Fake::ConsoleOutput, 1, static_cast<DWORD>(GetParam().code));
    const EInOutError failure = FailureOf([] { WriteText("abc"); });

    EXPECT_EQ(ReportAndExit(failure), 1u);

    // The closing blank line is a write of its own after the report.
    EXPECT_EQ(Fake::WritesTo(Fake::ConsoleError),
              (std::vector<std::string>{
                  "Exception EInOutError in module Lullwait.exe at 00ABC0DE.\r\n" + std::string(GetParam().message),
                  "\r\n"}));
    // The offset in the text is the fake's fixed answer, so the address has to be checked here:
    // the one turned into an offset must be the one the exception carried.
    EXPECT_EQ(Fake::LastImageOffsetAddress(), failure.checkAddress());
    EXPECT_NE(failure.checkAddress(), nullptr);
    // Nothing more goes to standard output.
    EXPECT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleOutput).size(), 1u);
}

// These messages include the full stop and line end that the handler adds. 112 is a Windows code
// without words of its own and appears as a number, although the channel has its own disk-full
// code, 101.
INSTANTIATE_TEST_SUITE_P(Messages, ReportMessageTest,
                         ::testing::Values(MessageCase{Platform::ERROR_ACCESS_DENIED, "File access denied.\r\n"},
                                           MessageCase{Platform::ERROR_FILE_NOT_FOUND, "File not found.\r\n"},
                                           MessageCase{OpeningFailedCode, "I/O error 105.\r\n"},
                                           MessageCase{Platform::ERROR_DISK_FULL, "I/O error 112.\r\n"}));

// Only the part after the last backslash is named, so the folder's E9 is gone; the one in the file
// name comes out as 82, because the whole report is converted just before it is written.
TEST_F(FailureReportTest, NamesTheProgramFileInTheOemCodePage) {
    Fake::SetModuleFileName("C:\\Caf\xE9\\Lullwait\\Attente\xE9.exe");
    Fake::FailWrite(Fake::ConsoleOutput, 1, Platform::ERROR_ACCESS_DENIED);
    ReportAndExit(FailureOf([] { WriteText("abc"); }));
    ASSERT_FALSE(Fake::WritesTo(Fake::ConsoleError).empty());
    EXPECT_EQ(Fake::WritesTo(Fake::ConsoleError)[0],
              "Exception EInOutError in module Attente\x82.exe at 00ABC0DE.\r\nFile access denied.\r\n");
}

// 100 bytes are held, and 28 of the 50 fill the buffer, whose handover fails; the other 22 are
// lost. The line end then waits in the buffer, as a file gets nothing before 128 bytes, until the
// handler sends it ahead of the report.
TEST_F(FailureReportTest, HandsOverThePendingBytesFirst) {
    UseForStandardOutput(DiskFile, Platform::FILE_TYPE_DISK);
    Fake::FailWrite(DiskFile, 1, Platform::ERROR_ACCESS_DENIED);
    WriteText(std::string(100, 'a'));
    const EInOutError failure = FailureOf([] { WriteLine(std::string(50, 'b')); });

    EXPECT_EQ(ReportAndExit(failure), 1u);
    // The text's first 28 bytes went with the failed handover; its line end
    // was still pending.
    const std::vector<Fake::Call> writes = Fake::CallsOf(CallKind::WriteFile);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].handle, DiskFile);
    EXPECT_EQ(writes[1].bytes, LineEnd);
    EXPECT_EQ(writes[2].handle, Fake::ConsoleError);
    EXPECT_EQ(writes[3].handle, Fake::ConsoleError);
}

// The handler does not look at the result of its writes to standard error: the closing line end is
// tried even after the report failed, and the exit status stays 1.
TEST_F(FailureReportTest, AFailureOnStandardErrorGoesUnnoticed) {
    Fake::FailWrite(Fake::ConsoleOutput, 1, Platform::ERROR_ACCESS_DENIED);
    Fake::FailWrite(Fake::ConsoleError, 1, Platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReportAndExit(FailureOf([] { WriteText("abc"); })), 1u);
    ASSERT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleError).size(), 2u);
    EXPECT_EQ(Fake::WriteAttemptsTo(Fake::ConsoleError)[1].bytes, LineEnd);
}

}  // namespace
