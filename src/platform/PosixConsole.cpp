// The terminal on standard input as a Windows console input buffer. While
// the program polls, the terminal hands over every byte at once and echoes
// nothing; it goes back to its own modes on every way out of the process
// (the ways that are signals are in PosixSignals.cpp).
//
// Standard input is a console only while it is a terminal and we are in its
// foreground: a background job never touches the terminal, neither its
// input nor its modes, so neither SIGTTIN nor SIGTTOU can stop it, a shell
// that has taken the terminal back keeps its own modes, and a file or a
// pipe is never read.

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/Posix.h"
#include "platform/PosixKeyDecoder.h"

namespace {

constexpr int ConsoleFd = STDIN_FILENO;

// How long the next byte of a key may take: longer than the gaps inside an
// escape sequence split in transit, shorter than a person types.
constexpr int KeyByteGapMs = 30;

// State shared with the signal handlers. It changes only with every signal
// blocked (BlockAllSignals), so no handler ever finds it half changed.
//   modeEntered: 1 while the terminal is in our mode as far as we know. Set
//     by EnterConsoleMode, in the main context at a poll or in the handler
//     that lets a stop through, on continuing, or in the SIGCONT handler;
//     cleared by RestoreConsoleModes, in the main context at ExitProcess or
//     in a deadly signal's, a stop's or the terminate handler, and by
//     ResumeConsoleMode in the SIGCONT handler. ReadByte reads it with only
//     SIGTTIN blocked.
//   savedModes: the modes to put back. Written by EnterConsoleMode, in the
//     same contexts; read by RestoreConsoleModes.
//   pollingModes: our mode as the terminal reports it once set. Written by
//     EnterConsoleMode; read by ResumeConsoleMode in the SIGCONT handler, to
//     tell whether anyone changed the modes while we were stopped.
// heldBytes and countedBytesLeft belong to the main context alone.
volatile std::sig_atomic_t modeEntered = 0;
termios savedModes{};
termios pollingModes{};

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

// Changing the modes must not be cut in two by our own handlers: the look at
// the foreground and the change it allows go together.
sigset_t BlockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &all, &previous);
    return previous;
}

bool SetModes(const termios& modes) {
    int result = 0;
    do {
        result = tcsetattr(ConsoleFd, TCSANOW, &modes);
    } while (result == -1 && errno == EINTR);
    return result == 0;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

// The one place that enters our mode: canonical input, echo and flow control
// off, and reads that never wait. Signal keys stay signals, as processed
// input on Windows; Ctrl+S and Ctrl+Q become keys, as they are there,
// instead of freezing the counter. Modes are taken afresh each time, so that
// what the user or the shell set while we were stopped is what we put back.
bool Platform::EnterConsoleMode() {
    if (modeEntered != 0) return true;
    const sigset_t previous = BlockAllSignals();
    // Asked again with our handlers held off: a Ctrl+Z and a bg between the
    // caller's look and here would otherwise have us change the modes from
    // the background.
    bool entered = InForeground() && tcgetattr(ConsoleFd, &savedModes) == 0;
    if (entered) {
        termios polling = savedModes;
        polling.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        polling.c_iflag &= ~static_cast<tcflag_t>(IXON);
        polling.c_cc[VMIN] = 0;
        polling.c_cc[VTIME] = 0;
        // Found in our mode already, most likely another wait's on this
        // terminal: writing it could undo that wait's putting back, if that
        // came between our look and our write, and leave the terminal in our
        // mode for good.
        if (SameModes(savedModes, polling)) {
            pollingModes = savedModes;
        } else {
            entered = SetModes(polling);
            // A driver may hold some flag otherwise than asked: our mode is
            // what the terminal reports.
            if (entered && tcgetattr(ConsoleFd, &pollingModes) != 0) pollingModes = polling;
        }
        modeEntered = entered ? 1 : 0;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return entered;
}

// The one place that puts the terminal back: exactly the modes we found, at
// once, and without flushing, since what was typed after the wait belongs to
// whatever reads the terminal next. Only from the foreground: a job moved to
// the background finds the terminal with a shell that has set modes of its
// own, and overwriting them would break the shell's line editing.
//
// And only while the terminal is still in our mode: two waits on one
// terminal (the two ends of a pipeline) each find it, and the one that
// entered the mode second found the first one's. Whoever changed the modes
// since ours, the first wait putting back what it found included, has left
// them as they should stay. Modes found already in our mode were never
// written (EnterConsoleMode), and are put back by leaving them, for the
// same reason.
bool Platform::RestoreConsoleModes() {
    if (modeEntered == 0) return false;
    const int savedErrno = errno;
    const sigset_t previous = BlockAllSignals();
    termios found{};
    if (InForeground() && tcgetattr(ConsoleFd, &found) == 0 && SameModes(found, pollingModes) &&
        !SameModes(savedModes, pollingModes))
        SetModes(savedModes);
    modeEntered = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return true;
}

// A shell that takes the terminal back from a stopped job puts its own modes
// on it; a debugger's or a process manager's stop and continue leave ours.
// Modes not ours, or a terminal not ours, tell a stop that no handler saw,
// during which someone else had the terminal.
void Platform::ResumeConsoleMode() {
    if (modeEntered == 0) return;
    const sigset_t previous = BlockAllSignals();
    termios found{};
    if (!InForeground() || tcgetattr(ConsoleFd, &found) != 0) {
        modeEntered = 0;
        NoteStopEnded();
    } else if (!SameModes(found, pollingModes)) {
        modeEntered = 0;
        NoteStopEnded();
        EnterConsoleMode();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

// Standard input is a console while it is a terminal whose foreground we
// are in; then the terminal is in our mode.
bool UseConsole(Platform::Handle console) {
    if (console == Platform::HandleFromFd(ConsoleFd) && InForeground()) {
        Platform::InstallSignalHandlers();
        if (Platform::EnterConsoleMode()) return true;
    }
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
