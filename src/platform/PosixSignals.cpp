// The signals that reach the program while the terminal is in its mode, and
// std::terminate: every way out that does not pass through ExitProcess, and
// every stop and continue. Each puts the terminal back, or takes it up
// again, before the default action goes on.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <initializer_list>

#include "platform/Posix.h"

namespace {

// State of this file:
//   handlersInstalled: written once, by InstallSignalHandlers in the main
//     context, before any handler of ours can run.
//   previousTerminateHandler: written there too; read by TerminateHandler,
//     which runs in the main context, never in a signal handler.
//   continuesCounted: the continues so far, counted by the SIGCONT handler
//     (which never runs inside itself) and read by the stop handler.
// The terminal's state that the handlers act on belongs to PosixConsole.cpp,
// which lists it.
bool handlersInstalled = false;
std::terminate_handler previousTerminateHandler = nullptr;
volatile std::sig_atomic_t continuesCounted = 0;

// Nothing tells a signal's default action; these are the signals whose
// default ignores them, stops or continues the process, and the two that no
// handler can catch. Every other signal from 1 to NSIG - 1 ends the process,
// the real-time ones included.
bool CaughtSignalEndsProcessByDefault(int signalNumber) {
    switch (signalNumber) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
    }
}

sigset_t Only(int signalNumber) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    return only;
}

// Every other signal is held off while this runs, so that of two that come
// together the first decides how the process ends.
void DeadlySignalHandler(int signalNumber) {
    Platform::RestoreConsoleModes();
    // SA_RESETHAND has put back the default action: die by this signal.
    raise(signalNumber);
    const sigset_t self = Only(signalNumber);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

// Ctrl+Z, or SIGTTIN and SIGTTOU sent from outside: the terminal goes back
// to the shell while we are stopped, and comes back to us when we continue
// in the foreground. Continued in the background, the next poll in the
// foreground enters the mode again.
//
// A continue sent right after the stop must not find us still in here and
// leave us stopped for good. The kernel lets a continue discard a stop still
// pending, and a stop discard a pending continue, so the continue must have
// been counted (ContinueSignalHandler) before our own stop is raised:
// SIGCONT is held off from the start of this handler, so that one that came
// since the stop waits for us, then let through to be counted. Held off
// until we stop, our stop is discarded by a continue that comes after it
// (under an emulator that keeps it pending all the same, by ignoring it for
// a moment). A continue can still be lost only by coming in the instant
// between the last look and the raise, before the kernel hands it to us.
void StopSignalHandler(int signalNumber) {
    const int savedErrno = errno;
    const pid_t self = getpid();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(signalNumber, &stop, &ours);
    const bool wasEntered = Platform::RestoreConsoleModes();
    const std::sig_atomic_t continuesBefore = continuesCounted;
    const sigset_t continues = Only(SIGCONT);
    sigprocmask(SIG_UNBLOCK, &continues, nullptr);
    if (continuesCounted == continuesBefore) {
        kill(self, signalNumber);
        if (continuesCounted != continuesBefore) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(signalNumber, &ignore, nullptr);
        } else {
            const sigset_t only = Only(signalNumber);
            sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until SIGCONT
            sigprocmask(SIG_BLOCK, &only, nullptr);
            Platform::NoteStopEnded();
        }
    }
    if (wasEntered) Platform::EnterConsoleMode();
    sigaction(signalNumber, &ours, nullptr);
    errno = savedErrno;
}

// Every continue, also the one after a stop that no handler saw.
void ContinueSignalHandler(int) {
    const int savedErrno = errno;
    continuesCounted = continuesCounted + 1;
    Platform::ResumeConsoleMode();
    errno = savedErrno;
}

[[noreturn]] void TerminateHandler() {
    Platform::RestoreConsoleModes();
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

void Install(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff) {
    struct sigaction installed {};
    installed.sa_handler = handler;
    installed.sa_flags = static_cast<int>(flags);
    installed.sa_mask = heldOff;
    sigaction(signalNumber, &installed, nullptr);
}

// A signal the caller had us ignore stays ignored: a shell without job
// control starts background commands so, and they must outlive Ctrl+C.
// SIGPIPE and SIGXFSZ are ignored from the start (PosixFiles.cpp), so they
// stay ignored too. The C library keeps a few real-time signals below
// SIGRTMIN for itself and refuses them even to a look: they are left to it.
void InstallUnlessIgnored(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    Install(signalNumber, handler, flags, heldOff);
}

}  // namespace

namespace Platform {

void InstallSignalHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    sigset_t all;
    sigfillset(&all);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        if (CaughtSignalEndsProcessByDefault(signalNumber))
            InstallUnlessIgnored(signalNumber, DeadlySignalHandler, SA_RESETHAND, all);
    const sigset_t continues = Only(SIGCONT);
    for (const int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU})
        InstallUnlessIgnored(signalNumber, StopSignalHandler, SA_RESTART, continues);
    // Even when ignored: ignoring SIGCONT does not keep a stopped process
    // from going on, only us from knowing.
    sigset_t none;
    sigemptyset(&none);
    Install(SIGCONT, ContinueSignalHandler, SA_RESTART, none);
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

}  // namespace Platform
