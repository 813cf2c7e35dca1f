// The signals that reach the program while the terminal is in its mode, and
// std::terminate: every way out that does not pass through ExitProcess, and
// every stop and continue. Each puts the terminal back, or takes it up
// again, before the default action goes on. The stops and the continue have
// a file of their own, PosixStops.cpp: they are not handled but held off,
// and let through by the main context once the terminal is back.
//
// The results of sigprocmask and sigaction are not examined: the first fails
// only for a `how` we never pass, and sigaction only for a signal that
// cannot be caught, which InstallHandler is never given (IgnoredAtStart
// looks first, and a signal the look is refused stays as it is). raise of a
// valid signal cannot fail either.

#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/Posix.h"

namespace {

// State of this file:
//   handlersInstalled: written once, by InstallSignalHandlers in the main
//     context, before any handler of ours can run.
//   previousTerminateHandler: written there too; read by TerminateHandler,
//     which runs in the main context, never in a signal handler.
// The terminal's state that the handlers act on belongs to PosixConsoleMode.cpp,
// which lists it.
bool handlersInstalled = false;
std::terminate_handler previousTerminateHandler = nullptr;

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

// Every other signal is held off while this runs, so that the first one
// handled decides how the process ends, and one that comes meanwhile dies
// with us unseen. Of two pending at once the kernel hands over the
// lower-numbered first, the faults before any other.
void DeadlySignalHandler(int signalNumber) {
    Platform::LeaveConsoleMode();
    // SA_RESETHAND has put back the default action: die by this signal.
    raise(signalNumber);
    const sigset_t self = Platform::OnlySignal(signalNumber);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

[[noreturn]] void TerminateHandler() {
    Platform::LeaveConsoleMode();
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

void InstallUnlessIgnored(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff) {
    if (!Platform::IgnoredAtStart(signalNumber)) Platform::InstallHandler(signalNumber, handler, flags, heldOff);
}

}  // namespace

namespace Platform {

void InstallHandler(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff) {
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
bool IgnoredAtStart(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

void InstallSignalHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    sigset_t all;
    sigfillset(&all);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        if (CaughtSignalEndsProcessByDefault(signalNumber))
            InstallUnlessIgnored(signalNumber, DeadlySignalHandler, SA_RESETHAND, all);
    InstallStopHandling();
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

bool SignalHandlersInstalled() { return handlersInstalled; }

}  // namespace Platform
