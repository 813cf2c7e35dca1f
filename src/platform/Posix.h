#pragma once

// Shared by the POSIX files of the platform layer only.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/Platform.h"

namespace Platform {

// Handles stand for file descriptors, shifted so that no descriptor's handle
// is 0 ("no such handle") or -1 (the failure value).
constexpr Handle HandleFromFd(int fd) { return static_cast<Handle>(fd) + 1; }
constexpr int FdFromHandle(Handle handle) { return static_cast<int>(handle - 1); }

// What glibc calls, from the executable's .init_array, before main: a
// function of argc, argv and envp (Linux and glibc: see Porting in
// CONTRIBUTING.md).
using Initialiser = void (*)(int, char**, char**);

// Records errno as the Windows error code for the same cause, which
// GetLastError gives back: ERROR_DISK_FULL for ENOSPC, ERROR_NO_DATA for
// EPIPE and so on (WindowsErrorFor in PosixFiles.cpp has the whole table),
// ERROR_IO_DEVICE for an errno that Windows has no closer code for.
void SetLastErrorFromErrno(int error);

// For holding off or letting through one signal. Unchecked: the two calls
// fail only for a signal number out of range, which no caller passes.
inline sigset_t OnlySignal(int signalNumber) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    return only;
}

// Whether our process group is the foreground of the terminal on fd: only
// then may we touch its modes, read it or write our line on it again. A
// terminal that is not our controlling one (su and setsid start us in a
// session of our own) has no foreground for us, and no job control can stop
// us or move us away from it: it is ours as a console is. Async-signal-safe
// (PosixStops.cpp).
bool InTerminalsForeground(int fd);

// A descriptor of our own, moved above the standard ones if it took the
// place of one (-1 if it cannot be, or was -1): a standard descriptor closed
// at the start must stay closed, or our writes would go into what took it.
inline int AboveStandardFds(int fd) {
    if (fd == -1 || fd > STDERR_FILENO) return fd;
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return above;
}

// The terminal that stands for the console: standard input.
constexpr int ConsoleFd = STDIN_FILENO;

// Console mode: the terminal as the program keeps it while it polls, so
// that it behaves as a Windows console input buffer (PosixConsoleMode.cpp).
// All five are async-signal-safe, for the handlers of PosixSignals.cpp and
// PosixStops.cpp.
//
// Enters the mode, from the terminal's foreground only, taking the modes to
// put back afresh; gives whether the terminal is in it.
bool EnterConsoleMode();
// Puts the terminal back as the program found it, if the program changed it
// and is still in its foreground; in the background it only forgets the
// mode. Every way out of the process calls this. Gives whether the mode had
// been entered.
bool LeaveConsoleMode();
// After a continue: a stop that nothing could catch may have left the mode
// entered while a shell had the terminal. Enters it again in the foreground,
// with the modes found there unless they are still ours; in the background
// forgets it without a write.
void ResumeConsoleMode();
// Whether the terminal is in console mode as far as we know.
bool InConsoleMode();
// Holds the terminal's own stops off in `mask` while in console mode, lets
// them through outside it.
void HoldTerminalStopsInConsoleMode(sigset_t& mask);

// Reading the console (PosixConsoleInput.cpp), beside the two calls of
// Platform.h.
//
// Whether the console's bytes are read through a descriptor of their own
// that never waits, so that console mode may let a read wait for a byte.
// Settled before the mode is first entered; async-signal-safe.
bool ConsoleReadsNeverWait();
//
// nanosleep, with its contract (0 after the whole time; -1 and EINTR after
// a signal, with `remaining` what is left), except that while the terminal
// is in console mode the sleep watches it and notes when its bytes arrive, so
// that the reads can tell which bytes came together as one key.
int SleepWatchingConsole(timespec& remaining);

// Installs the handlers that keep the terminal right on signals, stops and
// continues (PosixSignals.cpp); once, before the mode is first entered.
void InstallSignalHandlers();
// Whether they are: until then no stop is held off and the signal mask is
// the caller's, so a sleep has nothing of them to look after.
bool SignalHandlersInstalled();
// A signal's handler, with the flags and the signals held off while it
// runs; and whether the signal was ignored when the process started, which
// leaves it so.
void InstallHandler(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff);
bool IgnoredAtStart(int signalNumber);

// Stops and continues (PosixStops.cpp): Ctrl+Z, SIGTTIN and SIGTTOU held
// off and let through once the terminal is back, the continue's handler, and
// the line written on the terminal, written again after a stop.
//
// The held stops and the continue's handler; from InstallSignalHandlers.
void InstallStopHandling();
// A descriptor that is readable while a stop is held off, -1 if none could
// be made; the waits of the main context watch it.
int HeldStopsFd();
// In the main context only: puts the terminal back and lets a pending stop
// through, then takes the terminal up again.
void LetHeldStopsThrough();
// In the main context, at the start of each sleep: the signal mask as the
// terminal's mode wants it, and without HeldStopsFd the stops let through.
void SettleStopsBeforeSleep();
// Until fd takes bytes, letting held stops through meanwhile; false if the
// wait itself failed.
bool AwaitRoom(int fd);
// Follows what a write put on standard output, when that is a terminal.
void NoteWrittenOnTerminal(int fd, const char* bytes, std::size_t count);
// We were stopped, and the terminal was someone else's meanwhile.
// Async-signal-safe, for the handlers.
void NoteStopEnded();
// What the console's poll found of the foreground, in the main context: back
// in it after the background, a shell has brought us there, with a continue
// or without one, and has written its lines meanwhile.
void NoteConsoleForeground(bool foreground);
// In the main context only, since a handler writing while the program is in
// the middle of a write would cut it in two: once after a stop, in the
// terminal's foreground, writes the line again as it read.
void RewriteLineAfterStop();

}  // namespace Platform
