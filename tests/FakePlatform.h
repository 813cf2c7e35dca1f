#pragma once

// A scripted stand-in for Platform.h. Every call is logged in order; the
// standard handles, file types, write failures, the command line and the
// console input queue are set up by the test. Time is virtual: Sleep moves a
// clock, and input records can be scheduled to arrive at a moment of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace Fake {

using Platform::DWORD;
using Platform::Handle;

// What the standard handles are unless a test says otherwise: a console on
// all three.
constexpr Handle ConsoleInput = 0x30;
constexpr Handle ConsoleOutput = 0x34;
constexpr Handle ConsoleError = 0x38;

// Thrown by ExitProcess, which must not return.
struct ProcessExit {
    std::uint32_t exitCode;
};

enum class CallKind {
    GetStdHandle,
    GetFileType,
    WriteFile,
    CloseHandle,
    CharToOemA,
    GetNumberOfConsoleInputEvents,
    ReadConsoleInputA,
    Sleep,
};

struct Call {
    CallKind kind;
    Handle handle = 0;  // the handle passed, or the one GetStdHandle gave
    DWORD value = 0;    // GetStdHandle's which, Sleep's milliseconds
    std::string bytes;  // WriteFile's bytes
    bool succeeded = true;
    std::int64_t timeMs = 0;  // the virtual clock when the call was made
};

// Back to a process that has just started: the defaults above, the command
// line "Lullwait", an empty input queue, the clock at 0, an empty log.
void Reset();

void SetCommandLine(std::string text);
// Bytes that CharNextA takes as the first of a two-byte character.
void SetLeadBytes(std::string_view leadBytes);

// GetStdHandle(which) gives these answers in turn and then keeps the last.
void SetStdHandleAnswers(DWORD which, std::vector<Handle> answers);
void SetFileType(Handle file, DWORD type);
// The nth WriteFile to `file` (counting from 1) fails with errorCode.
void FailWrite(Handle file, int nth, DWORD errorCode);

void SetModuleFileName(std::string path);
// ImageOffset gives this value and remembers the address it was given.
constexpr std::uint32_t ImageOffsetResult = 0x00ABC0DE;
const void* LastImageOffsetAddress();

// CharToOemA maps this byte to that one, as code page 1252 to 437 does
// with e acute, and leaves every other byte alone.
constexpr char AnsiEAcute = '\xE9';
constexpr char OemEAcute = '\x82';

// Console input: records waiting now, records that arrive when the clock
// reaches a moment, and records that arrive just as the nth
// ReadConsoleInputA (counting from 1) begins.
void QueueInput(const Platform::INPUT_RECORD& record);
void ScheduleInputAt(std::int64_t timeMs, const Platform::INPUT_RECORD& record);
void ScheduleInputBeforeRead(int nthRead, const Platform::INPUT_RECORD& record);
// The records that have arrived and not been read, oldest first.
std::vector<Platform::INPUT_RECORD> WaitingInput();
std::int64_t NowMs();

const std::vector<Call>& Calls();
std::vector<Call> CallsOf(CallKind kind);
int CountOf(CallKind kind);
// The bytes of every WriteFile to `file` that succeeded, one entry per call.
std::vector<std::string> WritesTo(Handle file);
// Every WriteFile to `file`, failed ones included.
std::vector<Call> WriteAttemptsTo(Handle file);
std::vector<std::string> BytesOf(const std::vector<Call>& calls);
int StdHandleQueries(DWORD which);

// Input records as the console makes them.
Platform::INPUT_RECORD KeyRecord(bool keyDown, std::uint16_t virtualKey, char character,
                                 std::uint32_t controlKeyState = 0);
Platform::INPUT_RECORD EventRecord(std::uint16_t eventType);

}  // namespace Fake

// Every test starts in a fresh process: fake reset, output channel closed,
// no standard input handle cached.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
};
