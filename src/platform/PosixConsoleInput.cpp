// Reading the terminal on standard input as a Windows console input buffer:
// a count of what waits, one key's bytes per record, and a sleep that watches
// for arrivals, so that the bytes that came together make one key.
//
// Standard input is a console only while it is a terminal and we are in its
// foreground: a background job never reads the terminal, so SIGTTIN cannot
// stop it, and a file or a pipe is never read.

#include <poll.h>
#include <sys/epoll.h>  // Linux: see Porting in CONTRIBUTING.md
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Posix.h"
#include "platform/PosixInputArrivals.h"
#include "platform/PosixKeyDecoder.h"

namespace {

// The state of this file belongs to the main context alone.

// The bytes of the record being read, up to the longest a record can be (a
// terminal's reply or string is far longer than a key), kept here rather than
// on the stack. Its first heldCount bytes were read past the end of the last
// record, because they turned out to begin the next one: they are the next
// read's first bytes. Only a byte that arrived within KeyByteGapMs of a key
// is read so, to see whether it continues it (`ESC ESC x`, a UTF-8 lead byte
// and a letter); one that ends the wait takes such a byte with it, since a
// terminal cannot be given a byte back.
std::uint8_t keyBytes[Platform::MaxKeyBytes];
std::size_t heldCount = 0;

// What the last count reported and no read has taken yet. The count is in
// bytes, so a caller that makes as many reads as it said would otherwise go
// on to take keys that arrived after the count; those belong to the next
// count, as records arriving after a count do on Windows.
std::size_t countedBytesLeft = 0;

// A terminal holds only so much for its reader (Linux's line discipline,
// 4095 bytes); what is typed beyond that is held back, in the terminal or
// in the writer of a pseudo-terminal, and comes in as reads make room. A
// count that finds the terminal full has not found all that was typed
// before it, then: it reports room for another full terminal's worth of
// keys, and a read past the bytes it found counts what has come of the
// rest since. The rest comes as soon as there is room, so a read that finds
// none of it waits for it up to KeyByteGapMs, and after a pause that long
// it has all come and the reads left return empty. The discard at the
// start so drops all that was typed before it (up to twice what the
// terminal holds), and waits for nothing unless it found the terminal full.
constexpr std::size_t FullTerminalBytes = 4095;  // Linux
bool restHeldBack = false;

// Every byte read from the terminal so far: the position of the next one.
std::uint64_t readBytes = 0;

// When the bytes from the last one read on arrived, as the looks at the
// terminal saw them (LookAtTerminal).
Platform::ArrivalLog arrivals{};

std::int64_t NowNs() {
    timespec now{};
    // Unchecked: it fails only for a clock that does not exist, and every
    // system this builds for has the monotonic one.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Platform::NsFromTimespec(now);
}

// The terminal watched without being read: an epoll instance that holds it
// edge-triggered wakes a wait once for each arrival, however many bytes
// already wait unread, where a plain poll would return at once for as long
// as they wait. Made with the first use of the console, so never for a
// file, a pipe or a job that starts in the background; -1 if it cannot be.
int MakeWatch() {
    const int watch = Platform::AboveStandardFds(epoll_create1(EPOLL_CLOEXEC));  // Linux
    if (watch == -1) return -1;
    epoll_event arrival{};
    arrival.events = EPOLLIN | EPOLLET;
    if (epoll_ctl(watch, EPOLL_CTL_ADD, Platform::ConsoleFd, &arrival) == 0) return watch;
    close(watch);
    return -1;
}

int Watch() {
    static const int watch = MakeWatch();
    return watch;
}

// What the terminal's bytes are read through. Console mode has a read wait
// for a byte (PosixConsoleMode.cpp), so that should the mode outlive us, as
// when a pager started after us puts back the modes it found, whatever reads
// the terminal next waits for a key instead of finding end of file. Our own
// reads must never wait, so they go through a description of the terminal
// of our own, opened non-blocking: O_NONBLOCK on standard input's would be
// the shell's too, and would stay if we were killed before clearing it.
// Standard input itself where the terminal cannot be opened again (no
// descriptor to spare, a terminal we may not open for reading), and console
// mode's reads then return at once instead. -1 until the console's first
// use; written once, before the mode is first entered, so the handlers that
// enter it again find it set.
int readFd = -1;

// The terminal opened at path, if it is the device standard input is.
int OpenAsConsole(const char* path, const struct stat& console) {
    const int fd = Platform::AboveStandardFds(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd == -1) return -1;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == console.st_rdev) return fd;
    close(fd);
    return -1;
}

// Through /proc first (Linux), which opens the very terminal of standard
// input whatever its name, then by its name.
int OpenTerminalAgain() {
    struct stat console {};
    if (fstat(Platform::ConsoleFd, &console) != 0) return -1;
    const int fd = OpenAsConsole("/proc/self/fd/0", console);
    if (fd != -1) return fd;
    const char* name = ttyname(Platform::ConsoleFd);
    return name == nullptr ? -1 : OpenAsConsole(name, console);
}

// Standard input is a console while it is a terminal whose foreground we
// are in; then the terminal is in console mode, and watched.
bool UseConsole(Platform::Handle console) {
    if (console != Platform::HandleFromFd(Platform::ConsoleFd)) {
        Platform::SetLastErrorFromErrno(EBADF);
        return false;
    }
    const bool foreground = Platform::InTerminalsForeground(Platform::ConsoleFd);
    Platform::NoteConsoleForeground(foreground);
    if (foreground) {
        Platform::InstallSignalHandlers();
        // The watch first, for what descriptors are left: without it keys
        // are told apart less finely, without our own reads only a console
        // mode that outlives us is worse.
        Watch();
        if (readFd == -1) {
            const int opened = OpenTerminalAgain();
            readFd = opened == -1 ? Platform::ConsoleFd : opened;
        }
        if (Platform::EnterConsoleMode()) return true;
    }
    Platform::SetLastErrorFromErrno(EBADF);
    return false;
}

// How many bytes wait unread (-1, errno set, if the terminal cannot say);
// the bytes that no earlier look found are noted as arrived now, the latest
// they can have come. For a byte whose arrival no look caught (one already
// waiting at the first count, one that came while the layer was reading)
// that is later than the truth, which is the safe side: bytes first seen
// together may still make one key, so a key waiting at the start, or whose
// rest arrived while its beginning was read, is not cut in two, its tail
// typed into the next program. The price is that a key typed within
// KeyByteGapMs of such a look may be taken with the key before it.
int LookAtTerminal() {
    int waitingCount = 0;
    if (ioctl(Platform::ConsoleFd, FIONREAD, &waitingCount) == -1) return -1;
    const auto fill = waitingCount == 0                                             ? Platform::TerminalFill::Empty
                      : static_cast<std::size_t>(waitingCount) >= FullTerminalBytes ? Platform::TerminalFill::Full
                                                                                    : Platform::TerminalFill::Some;
    Platform::NoteArrivals(arrivals, readBytes + static_cast<std::uint64_t>(waitingCount), NowNs(), fill);
    return waitingCount;
}

// One byte from the terminal, if one is waiting (none: EAGAIN, or 0 from
// standard input in console mode). One byte at a time, so that the keys
// behind the one we decode stay in the terminal.
bool ReadByte(std::uint8_t& byte) {
    // A stop in the middle of a key may have given the terminal back to the
    // shell. In console mode SIGTTIN is held off (entering it holds the
    // terminal's stops, and a continue's handler that forgets the mode
    // leaves them held), so a read that a stop and bg moved into the
    // background fails instead of stopping us for reading.
    if (!Platform::InConsoleMode() || read(readFd, &byte, 1) != 1) return false;
    ++readBytes;
    Platform::ForgetBytesBefore(arrivals, readBytes - 1);
    return true;
}

// Waits for a byte while none is waiting, so a plain poll serves; false
// once leftNs have passed without one.
bool AwaitByte(std::int64_t leftNs) {
    pollfd readable{Platform::ConsoleFd, POLLIN, 0};
    const auto leftMs = static_cast<int>((leftNs + Platform::NsPerMs - 1) / Platform::NsPerMs);
    const int ready = poll(&readable, 1, leftMs);
    return ready != 0 && (ready < 0 || (readable.revents & POLLIN) != 0);
}

// Whether the byte after the last one read belongs to the same key: it
// arrived within gapNs of that one, or with a gap of 0 together with it. A
// byte that came later stays unread, as does everything after it; one that
// has not come is waited for until gapNs after the last one's arrival, so
// not at all when the last one waited for the tick longer than that. Bytes
// held back behind a full terminal come only as reads make room, however
// long ago the last one was seen: they are waited for KeyByteGapMs from now.
bool NextByteFollowsWithin(std::int64_t gapNs) {
    const std::int64_t deadlineNs = arrivals.heldBackMayFollow
                                        ? NowNs() + Platform::KeyByteGapNs
                                        : Platform::LastArrivalNs(arrivals).value_or(NowNs()) + gapNs;
    for (;;) {
        if (const auto follows = Platform::FollowsWithin(arrivals, readBytes, gapNs)) return *follows;
        const int waitingCount = LookAtTerminal();
        if (waitingCount == -1) return false;
        if (waitingCount > 0) continue;
        const std::int64_t leftNs = deadlineNs - NowNs();
        if (leftNs <= 0 || !AwaitByte(leftNs)) return false;
    }
}

// No one types a record as long as a full terminal: it is a terminal's
// string or sequence, whose bytes behind the first FullTerminalBytes seem
// to arrive as late as the reads that make room for them, often a tick
// after the bytes before them. It goes on up to a byte that no stall of
// KeyByteGapMs parts from the one before, whenever it arrived.

// Whether the next byte is waiting, or comes within KeyByteGapMs.
bool NextByteComesSoon() {
    const int waitingCount = LookAtTerminal();
    return waitingCount > 0 || (waitingCount == 0 && AwaitByte(Platform::KeyByteGapNs));
}

// The next byte of a record whose bytes so far are `record`, if it belongs
// to it: one that came within KeyByteGapMs, or where only the rest of a
// piece the terminal wrote at once can go on, one that came with them.
bool ReadFollowingByte(std::uint8_t& byte, std::span<const std::uint8_t> record) {
    const bool follows = record.size() >= FullTerminalBytes      ? NextByteComesSoon()
                         : Platform::GrowsOnlyInOnePiece(record) ? NextByteFollowsWithin(0)
                                                                 : NextByteFollowsWithin(Platform::KeyByteGapNs);
    return follows && ReadByte(byte);
}

// A look after the arrival that woke the sleep; false when the terminal
// woke it with nothing to read (hung up), so that only a plain sleep is
// left. The watch's edge is taken first, so that bytes arriving after the
// look wake it again.
bool NoteArrival() {
    if (Watch() == -1) return LookAtTerminal() > 0;
    epoll_event arrival{};
    epoll_wait(Watch(), &arrival, 1, 0);
    LookAtTerminal();
    return true;
}

// Past the bytes counted from a full terminal: what has come of the rest
// held back, or comes within KeyByteGapMs, is counted too.
void CountRestHeldBack() {
    const int waitingCount = NextByteComesSoon() ? LookAtTerminal() : 0;
    countedBytesLeft = static_cast<std::size_t>(std::max(waitingCount, 0)) + heldCount;
    restHeldBack = countedBytesLeft > 0;
}

// The rest of a string or a sequence that a record cut at MaxKeyBytes, read
// and dropped to its end, or to a stall, so that none of it reaches the next
// program, however long it is; only its tail is kept, to tell where it ends.
// Leaves the bytes read past its end in keyBytes, as heldCount of them, and
// gives how many it read.
std::size_t DropRestOfLongRecord() {
    std::size_t readCount = 0;
    std::size_t count = Platform::ShortenToTail(keyBytes);
    Platform::DecodedKey tail = Platform::DecodeKey({keyBytes, count}, true);
    while (tail.byteCount == 0) {
        const bool gotByte = NextByteComesSoon() && ReadByte(keyBytes[count]);
        if (gotByte) {
            ++count;
            ++readCount;
        }
        tail = Platform::DecodeKey({keyBytes, count}, gotByte);
        if (tail.byteCount == 0) count = Platform::ShortenToTail({keyBytes, count});
    }
    heldCount = count - tail.byteCount;
    std::memmove(keyBytes, keyBytes + tail.byteCount, heldCount);
    return readCount;
}

timespec TimespecFromNs(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / Platform::NsPerSecond), static_cast<long>(ns % Platform::NsPerSecond)};
}

// Without the watch (no descriptor was left to make it), the sleep polls
// the terminal itself. That wakes it at an arrival, but the terminal then
// stays readable for as long as the bytes wait unread, so while they wait
// the sleep looks again every UnwatchedLookMs instead, a step that divides
// KeyByteGapMs. Each byte is then dated at most that late, and a key typed
// KeyByteGapMs or more after the one before is still never taken with it,
// where looking only at the ticks would take every key of a tick as one;
// a key's bytes split in transit by nearly KeyByteGapMs may be cut apart,
// and pieces that came within one step are taken as one.
// It costs a few looks for each key, in the tick it arrives.
constexpr std::int64_t UnwatchedLookMs = 10;

}  // namespace

namespace Platform {

bool ConsoleReadsNeverWait() { return readFd != -1 && readFd != ConsoleFd; }

// The sleep waits in ppoll, which takes the exact time, as nanosleep does,
// on the watch and on the held stops, which end the sleep once let through
// (PosixStops.cpp), so that the line goes back at once.
int SleepWatchingConsole(timespec& remaining) {
    // Standard input that was never a console: a tick costs one sleep.
    if (!SignalHandlersInstalled()) return nanosleep(&remaining, &remaining);
    SettleStopsBeforeSleep();
    const int watched = !InConsoleMode() ? -1 : Watch() == -1 ? ConsoleFd : Watch();
    if (watched == -1 && HeldStopsFd() == -1) return nanosleep(&remaining, &remaining);
    const std::int64_t endNs = NowNs() + NsFromTimespec(remaining);
    for (;;) {
        const bool lookingAgain = watched == ConsoleFd && LookAtTerminal() > 0;
        pollfd waits[] = {{lookingAgain ? -1 : watched, POLLIN, 0}, {HeldStopsFd(), POLLIN, 0}};
        timespec until = remaining;
        if (lookingAgain) until = TimespecFromNs(std::min(NsFromTimespec(remaining), UnwatchedLookMs * NsPerMs));
        const int ready = ppoll(waits, 2, &until, nullptr);  // Linux, the BSDs; not macOS
        if (ready == 0 && !lookingAgain) return 0;
        if (ready == -1 && errno != EINTR) return nanosleep(&remaining, &remaining);
        const bool stopHeld = ready > 0 && (waits[1].revents & POLLIN) != 0;
        const bool arrivalNoted = ready <= 0 || waits[0].revents == 0 || NoteArrival();
        if (stopHeld) LetHeldStopsThrough();
        remaining = TimespecFromNs(std::max(endNs - NowNs(), std::int64_t{0}));
        if (ready == -1 || stopHeld) {
            errno = EINTR;
            return -1;
        }
        if (!arrivalNoted) return nanosleep(&remaining, &remaining);
        if (remaining.tv_sec == 0 && remaining.tv_nsec == 0) return 0;
    }
}

// The bytes waiting, which are at least as many as the keys they make, and
// from a full terminal room for the rest it holds back (restHeldBack).
BOOL GetNumberOfConsoleInputEvents(Handle console, DWORD* eventCount) {
    if (!UseConsole(console)) return 0;
    const int waitingCount = LookAtTerminal();
    if (waitingCount == -1) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    countedBytesLeft = static_cast<std::size_t>(waitingCount) + heldCount;
    restHeldBack = static_cast<std::size_t>(waitingCount) >= FullTerminalBytes;
    *eventCount = static_cast<DWORD>(countedBytesLeft + (restHeldBack ? FullTerminalBytes : 0));
    return 1;
}

// One key per read, and only its bytes. With nothing waiting, or nothing
// left of what the last count reported, the read returns an empty record,
// which no caller takes for a key: at once, or past a full terminal's bytes
// once its rest has stopped coming (restHeldBack).
BOOL ReadConsoleInputA(Handle console, INPUT_RECORD* buffer, DWORD length, DWORD* eventsRead) {
    if (!UseConsole(console)) return 0;
    *buffer = INPUT_RECORD{};
    *eventsRead = 0;
    if (length == 0) return 1;
    if (countedBytesLeft == 0 && restHeldBack) CountRestHeldBack();
    if (countedBytesLeft == 0) return 1;

    std::size_t count = heldCount;
    heldCount = 0;
    if (count == 0) {
        if (!ReadByte(keyBytes[0])) return 1;
        count = 1;
    }
    // Undecided, the bytes are fewer than MaxKeyBytes: there is room for one
    // more.
    DecodedKey key = DecodeKey({keyBytes, count}, true);
    while (key.byteCount == 0) {
        const bool gotByte = ReadFollowingByte(keyBytes[count], {keyBytes, count});
        if (gotByte) ++count;
        key = DecodeKey({keyBytes, count}, gotByte);
    }
    heldCount = count - key.byteCount;
    std::memmove(keyBytes, keyBytes + key.byteCount, heldCount);
    std::size_t takenCount = key.byteCount;
    if (key.byteCount == MaxKeyBytes) {
        takenCount += DropRestOfLongRecord();
        takenCount -= heldCount;
    }
    // A key that began within the count is taken whole, however much of it
    // arrived later.
    countedBytesLeft -= std::min(countedBytesLeft, takenCount);
    *buffer = key.record;
    *eventsRead = 1;
    return 1;
}

}  // namespace Platform
