// Calls the POSIX console layer the way the program does and prints what it
// gives, one line per call, for test_console.py:
//
//   ConsoleProbe read N [gap]
//       takes the count (which enters the terminal mode), waits for one byte
//       on fd 3, takes the count again and reads N records, then exits 0.
//       With gap, every wait of the layer for the next byte of a key first
//       prints "gap MS", the wait's length, and waits for another byte on
//       fd 3; the layer's clock stands still meanwhile, so whatever the
//       test types then comes while the layer waits for it, however slow
//       the machine. A wait that then runs out without a byte prints
//       "late MS" and waits for another byte on fd 3, the clock again
//       standing still, so that what the test types then comes just after
//       the wait;
//   ConsoleProbe watch N
//       as read N, but sleeps the program's ticks until the byte on fd 3,
//       so that the layer watches the terminal as it does between polls;
//   ConsoleProbe poll SECONDS END
//       takes the count, then polls as the countdown does, a look at the
//       count and a sleep in the layer, but every 10 ms where the countdown
//       polls once a tick, printing each record, until a 'q' key; then END:
//       exit:CODE, terminate or abort. Exits 2 when SECONDS pass without
//       one;
//   ConsoleProbe show TEXT SECONDS
//       writes TEXT on standard output through the layer, as the program
//       writes its line, then polls as poll does and exits 0 at a 'q'. Its
//       lines go to standard error, since standard output is the terminal.
//
// Lines: "count RESULT COUNT", "record RESULT READ TYPE DOWN REPEAT VK SCAN
// CHAR STATE", the record's fields in hex, "gap MS" and "late MS". Every
// end but terminate and abort goes through ExitProcess, as the program's do.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "LullwaitMain.h"
#include "platform/Platform.h"

namespace {

constexpr Platform::DWORD UntouchedCount = 0xDEADBEEF;
constexpr Platform::DWORD PollMs = 10;
constexpr Platform::DWORD TickMs = Countdown::TickMs;
constexpr int GoFd = 3;

// Where the lines go.
std::FILE* lines = stdout;

bool holdingGaps = false;

// How long the waits have been held open, which the layer's clock leaves out.
std::int64_t heldNs = 0;

constexpr std::int64_t NsPerSecond = 1000000000;

timespec RealMonotonicTime() {
    timespec time{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &time);
    return time;
}

std::int64_t Ns(const timespec& time) { return std::int64_t{time.tv_sec} * NsPerSecond + time.tv_nsec; }

Platform::Handle Input() { return Platform::GetStdHandle(Platform::STD_INPUT_HANDLE); }

void AwaitGo() {
    char go = 0;
    if (read(GoFd, &go, 1) < 0) std::perror("go");
}

// Prints the line and waits for the go, with the layer's clock standing still.
void Hold(const char* line, int timeoutMs) {
    std::fprintf(lines, "%s %d\n", line, timeoutMs);
    std::fflush(lines);
    const std::int64_t heldFromNs = Ns(RealMonotonicTime());
    AwaitGo();
    heldNs += Ns(RealMonotonicTime()) - heldFromNs;
}

}  // namespace

// The console layer waits for the rest of a key in poll() and judges the
// gaps by clock_gettime(); these, found before the C library's, let the test
// hold that wait open, and the moment after it ran out, without the time
// passing for the layer.
extern "C" int poll(pollfd* fds, nfds_t fdCount, int timeoutMs) {
    if (holdingGaps) Hold("gap", timeoutMs);
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(fds, fdCount, timeoutMs < 0 ? nullptr : &timeout, nullptr);
    if (holdingGaps && ready == 0) Hold("late", timeoutMs);
    return ready;
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    if (syscall(SYS_clock_gettime, clock, time) != 0) return -1;
    if (clock == CLOCK_MONOTONIC) {
        const std::int64_t ns = Ns(*time) - heldNs;
        *time = timespec{static_cast<time_t>(ns / NsPerSecond), static_cast<long>(ns % NsPerSecond)};
    }
    return 0;
}

namespace {

Platform::DWORD PrintCount() {
    Platform::DWORD count = UntouchedCount;
    const Platform::BOOL result = Platform::GetNumberOfConsoleInputEvents(Input(), &count);
    std::fprintf(lines, "count %d %08x\n", result, count);
    std::fflush(lines);
    return result != 0 ? count : 0;
}

Platform::INPUT_RECORD PrintRecord() {
    Platform::INPUT_RECORD record{};
    Platform::DWORD readCount = 0;
    const Platform::BOOL result = Platform::ReadConsoleInputA(Input(), &record, 1, &readCount);
    const Platform::KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    std::fprintf(lines, "record %d %u %04x %x %x %04x %04x %02x %08x\n", result, readCount, record.EventType,
                 static_cast<unsigned>(key.bKeyDown), key.wRepeatCount, key.wVirtualKeyCode, key.wVirtualScanCode,
                 static_cast<unsigned char>(key.uChar.AsciiChar), key.dwControlKeyState);
    std::fflush(lines);
    return record;
}

bool GoWaiting() {
    pollfd go{GoFd, POLLIN, 0};
    return poll(&go, 1, 0) == 1;
}

[[noreturn]] void ReadRecords(int recordCount, bool holdGaps, bool watching) {
    PrintCount();
    if (watching)
        while (!GoWaiting()) Platform::Sleep(TickMs);
    AwaitGo();
    PrintCount();
    holdingGaps = holdGaps;
    for (int i = 0; i < recordCount; ++i) PrintRecord();
    Platform::ExitProcess(0);
}

[[noreturn]] void End(const char* how) {
    if (std::strcmp(how, "terminate") == 0) std::terminate();
    if (std::strcmp(how, "abort") == 0) std::abort();
    Platform::ExitProcess(static_cast<std::uint32_t>(std::atoi(how + std::strlen("exit:"))));
}

[[noreturn]] void PollUntilQ(int seconds, const char* end) {
    PrintCount();
    for (long elapsedMs = 0; elapsedMs < seconds * 1000L; elapsedMs += PollMs) {
        Platform::DWORD pendingCount = 0;
        Platform::GetNumberOfConsoleInputEvents(Input(), &pendingCount);
        for (; pendingCount > 0; --pendingCount) {
            const Platform::INPUT_RECORD record = PrintRecord();
            if (record.EventType == Platform::KEY_EVENT && record.Event.KeyEvent.uChar.AsciiChar == 'q') End(end);
        }
        Platform::Sleep(PollMs);
    }
    Platform::ExitProcess(2);
}

[[noreturn]] void ShowThenPollUntilQ(const char* text, int seconds) {
    lines = stderr;
    Platform::DWORD written = 0;
    Platform::WriteFile(Platform::GetStdHandle(Platform::STD_OUTPUT_HANDLE), text,
                        static_cast<Platform::DWORD>(std::strlen(text)), &written);
    PollUntilQ(seconds, "exit:0");
}

}  // namespace

int main(int argc, char** argv) {
    const bool gap = argc == 4 && std::strcmp(argv[3], "gap") == 0;
    if ((argc == 3 || gap) && std::strcmp(argv[1], "read") == 0) ReadRecords(std::atoi(argv[2]), gap, false);
    if (argc == 3 && std::strcmp(argv[1], "watch") == 0) ReadRecords(std::atoi(argv[2]), false, true);
    if (argc == 4 && std::strcmp(argv[1], "poll") == 0) PollUntilQ(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "show") == 0) ShowThenPollUntilQ(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: ConsoleProbe read N [gap] | watch N | poll SECONDS exit:CODE|terminate|abort"
                 " | show TEXT SECONDS\n");
    return 64;
}
