// The terminal on standard input as a Windows console input buffer. While
// the program polls, the terminal hands over every byte at once and echoes
// nothing; it goes back to its own modes on every way out of the process.
//
// Standard input is a console only while it is a terminal and we are in its
// foreground: a background job never touches the terminal, so neither
// SIGTTIN nor SIGTTOU can stop it, and a file or a pipe is never read.

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/Posix.h"
#include "platform/PosixKeyDecoder.h"

namespace {

constexpr int ConsoleFd = STDIN_FILENO;

// How long the next byte of a key may take: longer than the gaps inside an
// escape sequence split in transit, shorter than a person types.
constexpr int KeyByteGapMs = 30;

// Signals whose default action ends the process; each first puts the
// terminal back. SIGPIPE is not among them: it is ignored for good at the
// first write.
constexpr int EndingSignals[] = {SIGINT,    SIGQUIT, SIGTERM, SIGHUP, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF,
                                 SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};

termios savedModes{};
volatile std::sig_atomic_t modeEntered = 0;
bool exitHandlersInstalled = false;
std::terminate_handler previousTerminateHandler = nullptr;

// Bytes read past the end of a key, because they turned out to begin the
// next one. They are the next read's first bytes.
std::uint8_t heldBytes[Platform::MaxKeyBytes];
std::size_t heldCount = 0;

// What the last count reported and no read has taken yet. The count is in
// bytes, so a caller that makes as many reads as it said would otherwise go
// on to take keys that arrived after the count; those belong to the next
// count, as records arriving after a count do on Windows.
std::size_t countedBytesLeft = 0;

bool InForeground() { return tcgetpgrp(ConsoleFd) == getpgrp(); }

// Changing the modes must not be cut in two by our own handlers, and with
// SIGTTOU blocked a process that has just gone to the background may still
// put the modes back instead of being stopped for it.
sigset_t BlockSignalsAroundModeChange() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : EndingSignals) sigaddset(&blocked, signalNumber);
    sigaddset(&blocked, SIGTSTP);
    sigaddset(&blocked, SIGTTOU);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}

bool SetModes(const termios& modes) {
    int result = 0;
    do {
        result = tcsetattr(ConsoleFd, TCSANOW, &modes);
    } while (result == -1 && errno == EINTR);
    return result == 0;
}

void EndingSignalHandler(int signalNumber) {
    Platform::RestoreConsoleModes();
    // SA_RESETHAND has put back the default action: die by this signal.
    raise(signalNumber);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signalNumber);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

bool EnterConsoleMode();

// Ctrl+Z: the terminal goes back to the shell while we are stopped, and
// comes back to us when we continue in the foreground. Continued in the
// background, the next poll in the foreground enters the mode again.
void StopSignalHandler(int) {
    const int savedErrno = errno;
    const bool wasEntered = modeEntered != 0;
    Platform::RestoreConsoleModes();

    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &self, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);

    if (wasEntered && InForeground()) EnterConsoleMode();
    errno = savedErrno;
}

[[noreturn]] void TerminateHandler() {
    Platform::RestoreConsoleModes();
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

// A signal the caller had us ignore stays ignored: a shell without job
// control starts background commands so, and they must outlive Ctrl+C.
void InstallUnlessIgnored(int signalNumber, void (*handler)(int), unsigned flags) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction installed {};
    installed.sa_handler = handler;
    installed.sa_flags = static_cast<int>(flags);
    sigemptyset(&installed.sa_mask);
    sigaction(signalNumber, &installed, nullptr);
}

void InstallExitHandlers() {
    if (exitHandlersInstalled) return;
    exitHandlersInstalled = true;
    for (const int signalNumber : EndingSignals) InstallUnlessIgnored(signalNumber, EndingSignalHandler, SA_RESETHAND);
    InstallUnlessIgnored(SIGTSTP, StopSignalHandler, SA_RESTART);
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

// The one place that changes the terminal's modes: canonical input, echo and
// flow control off, and reads that never wait. Signal keys stay signals, as
// processed input on Windows; Ctrl+S and Ctrl+Q become keys, as they are
// there, instead of freezing the counter. Modes are taken afresh each time, so that what the user
// set while we were stopped is what we put back. Async-signal-safe.
bool EnterConsoleMode() {
    if (modeEntered != 0) return true;
    const sigset_t previous = BlockSignalsAroundModeChange();
    // Asked again with Ctrl+Z held off: a stop and a bg between the caller's
    // look and here would otherwise have us change the modes from the
    // background, which blocking SIGTTOU no longer prevents.
    bool entered = InForeground() && tcgetattr(ConsoleFd, &savedModes) == 0;
    if (entered) {
        InstallExitHandlers();
        termios polling = savedModes;
        polling.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        polling.c_iflag &= ~static_cast<tcflag_t>(IXON);
        polling.c_cc[VMIN] = 0;
        polling.c_cc[VTIME] = 0;
        modeEntered = 1;
        entered = SetModes(polling);
        if (!entered) modeEntered = 0;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return entered;
}

// Standard input is a console while it is a terminal whose foreground we
// are in; then the terminal is in our mode.
bool UseConsole(Platform::Handle console) {
    if (console == Platform::HandleFromFd(ConsoleFd) && InForeground() && EnterConsoleMode()) return true;
    Platform::SetLastErrorFromErrno(EBADF);
    return false;
}

long MsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// One byte from the terminal, when one comes within waitMs. One byte at a
// time, so that the keys behind the one we decode stay in the terminal.
bool ReadByte(std::uint8_t& byte, long waitMs) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    sigset_t ttin;
    sigemptyset(&ttin);
    sigaddset(&ttin, SIGTTIN);
    for (;;) {
        // A stop in the middle of a key may have given the terminal back to
        // the shell. With SIGTTIN held off, a read that a stop and bg moved
        // into the background fails instead of stopping us for reading.
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &ttin, &previous);
        const bool entered = modeEntered != 0;
        const ssize_t got = entered ? read(ConsoleFd, &byte, 1) : -1;
        const int readErrno = entered ? errno : EIO;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (got == 1) return true;
        if (got == -1 && readErrno != EINTR && readErrno != EAGAIN) return false;
        const long leftMs = waitMs - MsSince(start);
        if (leftMs <= 0) return false;
        pollfd readable{ConsoleFd, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(leftMs));
        if (ready == 0) return false;
        if (ready > 0 && (readable.revents & POLLIN) == 0) return false;
    }
}

}  // namespace

namespace Platform {

// The one place that puts the terminal back: exactly the modes we found, at
// once, and without flushing, since what was typed after the wait belongs to
// whatever reads the terminal next.
void RestoreConsoleModes() {
    if (modeEntered == 0) return;
    const int savedErrno = errno;
    const sigset_t previous = BlockSignalsAroundModeChange();
    SetModes(savedModes);
    modeEntered = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
}

// The bytes waiting, which are at least as many as the keys they make.
BOOL GetNumberOfConsoleInputEvents(Handle console, DWORD* eventCount) {
    if (!UseConsole(console)) return 0;
    int waitingCount = 0;
    if (ioctl(ConsoleFd, FIONREAD, &waitingCount) == -1) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    countedBytesLeft = static_cast<std::size_t>(waitingCount) + heldCount;
    *eventCount = static_cast<DWORD>(countedBytesLeft);
    return 1;
}

// One key per read, and only its bytes. With nothing waiting, or nothing
// left of what the last count reported, the read returns at once with an
// empty record, which no caller takes for a key.
BOOL ReadConsoleInputA(Handle console, INPUT_RECORD* buffer, DWORD length, DWORD* eventsRead) {
    if (!UseConsole(console)) return 0;
    *buffer = INPUT_RECORD{};
    *eventsRead = 0;
    if (length == 0 || countedBytesLeft == 0) return 1;

    std::uint8_t bytes[MaxKeyBytes];
    std::size_t count = heldCount;
    std::memcpy(bytes, heldBytes, heldCount);
    heldCount = 0;
    if (count == 0) {
        if (!ReadByte(bytes[0], 0)) return 1;
        count = 1;
    }
    DecodedKey key = DecodeKey({bytes, count}, true);
    while (key.byteCount == 0) {
        const bool gotByte = ReadByte(bytes[count], KeyByteGapMs);
        if (gotByte) ++count;
        key = DecodeKey({bytes, count}, gotByte);
    }
    heldCount = count - key.byteCount;
    std::memcpy(heldBytes, bytes + key.byteCount, heldCount);
    // A key that began within the count is taken whole, however much of it
    // arrived later.
    countedBytesLeft -= std::min(countedBytesLeft, key.byteCount);
    *buffer = key.record;
    *eventsRead = 1;
    return 1;
}

}  // namespace Platform
