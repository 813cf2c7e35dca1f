/*
 * Stands in for the operating system beneath the code under test: the Platform functions at the
 * end answer from one shared state object, which the Fake functions set up beforehand and inspect
 * afterwards. Many of the calls append an entry to a log stamped with virtual time, and the query
 * helpers filter that log. Time moves only in Sleep. Scheduled input stays apart from the waiting
 * queue until a console call or WaitingInput brings in what is due. The fixture resets the state
 * before each test, so a script must be set up after SetUp has run.
 */
#include "FakePlatform.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "Console.h"
#include "support/Output.h"

namespace Fake {
namespace {

// Reads are counted from 1, which leaves 0 free to mark a record that goes by atMs instead.
struct ScheduledInput {
    std::int64_t atMs;
    int beforeRead;  // 0 when scheduled by time
    Platform::INPUT_RECORD record;
};

struct WriteFailure {
    Handle file;
    int nth;
    DWORD errorCode;
};

// Everything the fake remembers belongs in here with its default as initialiser, because Reset
// simply assigns a new State. A variable kept elsewhere would leak from one test into the next.
struct State {
    std::string commandLine = "Lullwait";
    std::string leadBytes;
    std::map<DWORD, std::deque<Handle>> stdHandleAnswers = {
        {Platform::STD_INPUT_HANDLE, {ConsoleInput}},
        {Platform::STD_OUTPUT_HANDLE, {ConsoleOutput}},
        {Platform::STD_ERROR_HANDLE, {ConsoleError}},
    };
    std::map<Handle, DWORD> fileTypes = {
        {ConsoleInput, Platform::FILE_TYPE_CHAR},
        {ConsoleOutput, Platform::FILE_TYPE_CHAR},
        {ConsoleError, Platform::FILE_TYPE_CHAR},
    };
    std::vector<WriteFailure> writeFailures;
    // Attempts for each handle, failed ones included, so that a scripted failure hits one attempt
    // and a retry gets the next number.
    std::map<Handle, int> writeCounts;
    DWORD lastError = 0;
    std::string moduleFileName = "C:\\Program Files\\Lullwait\\Lullwait.exe";
    const void* lastImageOffsetAddress = nullptr;
    std::deque<Platform::INPUT_RECORD> waiting;
    std::vector<ScheduledInput> scheduled;
    int readCount = 0;
    std::int64_t nowMs = 0;
    std::vector<Call> calls;
};

State state;

void Log(Call call) {
    call.timeMs = state.nowMs;
    state.calls.push_back(std::move(call));
}

// Moves the scheduled records that are due into the queue, in the order they
// were scheduled.
void ArriveDue(int startingRead) {
    // A count poll passes 0, which matches no record tied to a read. Those match by equality, so
    // one scheduled after its read has begun never arrives.
    auto due = [startingRead](const ScheduledInput& s) {
        return s.beforeRead == 0 ? s.atMs <= state.nowMs : s.beforeRead == startingRead;
    };
    // Scheduling order wins over time: with records set for 300 ms and then 100 ms, and no look at
    // the queue until 300 ms, the one for 300 is queued first.
    for (const ScheduledInput& s : state.scheduled)
        if (due(s)) state.waiting.push_back(s.record);
    // Uses the same test as the loop above, with nothing it depends on changed in between, so
    // exactly the records just queued are dropped and none arrives twice.
    std::erase_if(state.scheduled, due);
}

}  // namespace

void Reset() { state = State{}; }

void SetCommandLine(std::string text) { state.commandLine = std::move(text); }
void SetLeadBytes(std::string_view leadBytes) { state.leadBytes = leadBytes; }

// An empty list makes GetStdHandle answer 0.
void SetStdHandleAnswers(DWORD which, std::vector<Handle> answers) {
    state.stdHandleAnswers[which] = std::deque<Handle>(answers.begin(), answers.end());
}

// Also makes the handle known to WriteFile, which fails for a handle without an entry here.
void SetFileType(Handle file, DWORD type) { state.fileTypes[file] = type; }

void FailWrite(Handle file, int nth, DWORD errorCode) { state.writeFailures.push_back({file, nth, errorCode}); }

void SetModuleFileName(std::string path) { state.moduleFileName = std::move(path); }
const void* LastImageOffsetAddress() { return state.lastImageOffsetAddress; }

void QueueInput(const Platform::INPUT_RECORD& record) { state.waiting.push_back(record); }

void ScheduleInputAt(std::int64_t timeMs, const Platform::INPUT_RECORD& record) {
    state.scheduled.push_back({timeMs, 0, record});
}

void ScheduleInputBeforeRead(int nthRead, const Platform::INPUT_RECORD& record) {
    state.scheduled.push_back({0, nthRead, record});
}

// Brings in the records due by now, as a poll would, but is neither logged nor counted as a read.
std::vector<Platform::INPUT_RECORD> WaitingInput() {
    ArriveDue(0);
    return {state.waiting.begin(), state.waiting.end()};
}

std::int64_t NowMs() { return state.nowMs; }

// Refers to the live log, which grows with later calls and is emptied by Reset; copy it to keep a
// snapshot.
const std::vector<Call>& Calls() { return state.calls; }

std::vector<Call> CallsOf(CallKind kind) {
    std::vector<Call> found;
    std::copy_if(state.calls.begin(), state.calls.end(), std::back_inserter(found),
                 [kind](const Call& c) { return c.kind == kind; });
    return found;
}

int CountOf(CallKind kind) { return static_cast<int>(CallsOf(kind).size()); }

std::vector<std::string> WritesTo(Handle file) {
    std::vector<std::string> writes;
    for (const Call& c : state.calls)
        if (c.kind == CallKind::WriteFile && c.handle == file && c.succeeded) writes.push_back(c.bytes);
    return writes;
}

std::vector<Call> WriteAttemptsTo(Handle file) {
    std::vector<Call> attempts;
    for (const Call& c : CallsOf(CallKind::WriteFile))
        if (c.handle == file) attempts.push_back(c);
    return attempts;
}

std::vector<std::string> BytesOf(const std::vector<Call>& calls) {
    std::vector<std::string> bytes;
    for (const Call& c : calls) bytes.push_back(c.bytes);
    return bytes;
}

int StdHandleQueries(DWORD which) {
    return static_cast<int>(std::count_if(state.calls.begin(), state.calls.end(), [which](const Call& c) {
        return c.kind == CallKind::GetStdHandle && c.value == which;
    }));
}

Platform::INPUT_RECORD KeyRecord(bool keyDown, std::uint16_t virtualKey, char character,
                                 std::uint32_t controlKeyState) {
    Platform::INPUT_RECORD record{};
    record.EventType = Platform::KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = keyDown ? 1 : 0;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.AsciiChar = character;
    record.Event.KeyEvent.dwControlKeyState = controlKeyState;
    return record;
}

// The body is filled with non-zero bytes, so that the byte where a key
// record keeps its character is not 0 either.
Platform::INPUT_RECORD EventRecord(std::uint16_t eventType) {
    Platform::INPUT_RECORD record{};
    record.EventType = eventType;
    std::memset(record.Event.bytes, 0x41, sizeof record.Event.bytes);
    return record;
}

}  // namespace Fake

// The code under test keeps state of its own that outlives a test within one process, so resetting
// the fake alone would not be enough.
void FakePlatformTest::SetUp() {
    Fake::Reset();
    ResetOutputChannel();
    ResetStdInputHandle();
}

namespace Platform {

using Fake::CallKind;
using Fake::state;

const char* GetCommandLineA() { return state.commandLine.c_str(); }

// Stays put at the terminator, and never steps over it: a lead byte followed by another byte
// advances by 2, but a lead byte that ends the string by only 1.
const char* CharNextA(const char* position) {
    if (*position == '\0') return position;
    const bool lead = state.leadBytes.find(*position) != std::string::npos;
    return lead && position[1] != '\0' ? position + 2 : position + 1;
}

// Throwing leaves the code under test without returning to it and hands the exit code to whoever
// catches it.
void ExitProcess(std::uint32_t exitCode) { throw Fake::ProcessExit{exitCode}; }

void Sleep(DWORD milliseconds) {
    // Logged before the clock moves, so a Sleep of 100 at 200 ms is stamped 200 and leaves the
    // clock at 300.
    Fake::Log({CallKind::Sleep, 0, milliseconds, {}});
    state.nowMs += milliseconds;
}

Handle GetStdHandle(DWORD which) {
    std::deque<Handle>& answers = state.stdHandleAnswers[which];
    const Handle answer = answers.empty() ? 0 : answers.front();
    // The last answer is never removed: answers A and B give A, B, B and so on.
    if (answers.size() > 1) answers.pop_front();
    Fake::Log({CallKind::GetStdHandle, answer, which, {}});
    return answer;
}

DWORD GetFileType(Handle file) {
    Fake::Log({CallKind::GetFileType, file, 0, {}});
    // Looks up with find, since operator[] would insert the handle and thereby make it valid for
    // WriteFile.
    const auto known = state.fileTypes.find(file);
    return known == state.fileTypes.end() ? FILE_TYPE_UNKNOWN : known->second;
}

BOOL WriteFile(Handle file, const void* bytes, DWORD byteCount, DWORD* bytesWritten) {
    const int nth = ++state.writeCounts[file];
    const auto failure = std::find_if(state.writeFailures.begin(), state.writeFailures.end(),
                                      [&](const Fake::WriteFailure& f) { return f.file == file && f.nth == nth; });
    const bool succeeded = failure == state.writeFailures.end() && state.fileTypes.contains(file);
    Fake::Log(
        {CallKind::WriteFile, file, byteCount, std::string(static_cast<const char*>(bytes), byteCount), succeeded});
    if (!succeeded) {
        // A scripted failure's code takes precedence over the one for an unknown handle.
        // Successful writes leave the last error as it was.
        state.lastError = failure != state.writeFailures.end() ? failure->errorCode : Platform::ERROR_INVALID_HANDLE;
        *bytesWritten = 0;
        return 0;
    }
    *bytesWritten = byteCount;
    return 1;
}

DWORD GetLastError() { return state.lastError; }

BOOL CloseHandle(Handle object) {
    Fake::Log({CallKind::CloseHandle, object, 0, {}});
    return 1;
}

BOOL CharToOemA(const char* source, char* destination) {
    Fake::Log({CallKind::CharToOemA, 0, 0, {}});
    // Maps byte for byte and reads each before writing its counterpart, so source and destination
    // may be the same buffer.
    for (; *source != '\0'; ++source, ++destination)
        *destination = *source == Fake::AnsiEAcute ? Fake::OemEAcute : *source;
    *destination = '\0';
    return 1;
}

BOOL GetNumberOfConsoleInputEvents(Handle console, DWORD* eventCount) {
    Fake::ArriveDue(0);
    const bool succeeded = console == Fake::ConsoleInput;
    Fake::Log({CallKind::GetNumberOfConsoleInputEvents, console, 0, {}, succeeded});
    // The caller's count is left untouched on failure.
    if (!succeeded) return 0;
    *eventCount = static_cast<DWORD>(state.waiting.size());
    return 1;
}

// Like the console, a read with nothing waiting would block; no caller here
// may do that, so the fake fails the test instead.
BOOL ReadConsoleInputA(Handle console, INPUT_RECORD* buffer, DWORD length, DWORD* eventsRead) {
    // Counted before any check, so failed reads use up a number too. A record tied to this read
    // joins the back of the queue, behind those already waiting.
    Fake::ArriveDue(++state.readCount);
    const bool succeeded = console == Fake::ConsoleInput && length >= 1;
    Fake::Log({CallKind::ReadConsoleInputA, console, length, {}, succeeded});
    if (!succeeded) return 0;
    EXPECT_FALSE(state.waiting.empty()) << "ReadConsoleInputA would block at " << state.nowMs << " ms";
    // EXPECT_FALSE marks the test as failed but carries on, so this return is needed to keep
    // front() off an empty queue.
    if (state.waiting.empty()) {
        *eventsRead = 0;
        return 0;
    }
    *buffer = state.waiting.front();
    // Hands over one record per call, however large the buffer.
    state.waiting.pop_front();
    *eventsRead = 1;
    return 1;
}

DWORD GetModuleFileNameA(char* buffer, DWORD size) {
    // Without this, size - 1 would wrap round and the terminator would be written into a buffer
    // that has no room.
    if (size == 0) return 0;
    // Cuts the path to leave room for the terminator: size 5 gives the first four characters and
    // returns 4.
    const std::size_t length = std::min<std::size_t>(state.moduleFileName.size(), size - 1);
    std::memcpy(buffer, state.moduleFileName.data(), length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

std::uint32_t ImageOffset(const void* codeAddress) {
    state.lastImageOffsetAddress = codeAddress;
    return Fake::ImageOffsetResult;
}

}  // namespace Platform
