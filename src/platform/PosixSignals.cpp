// The signals that reach the program while the terminal is in its mode, and
// std::terminate: every way out that does not pass through ExitProcess, and
// every stop and continue. Each puts the terminal back, or takes it up
// again, before the default action goes on.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <initializer_list>

#include "platform/Posix.h"

namespace {

// State of this file. The handlers change none of it:
//   handlersInstalled: written once, by InstallSignalHandlers in the main
//     context, before any handler of ours can run.
//   previousTerminateHandler: written there too; read by TerminateHandler,
//     which runs in the main context, never in a signal handler.
// The terminal's state that the handlers act on belongs to PosixConsole.cpp,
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

sigset_t Only(int signalNumber) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    return only;
}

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
void StopSignalHandler(int signalNumber) {
    const int savedErrno = errno;
    const bool wasEntered = Platform::RestoreConsoleModes();

    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(signalNumber, &stop, &ours);
    const sigset_t self = Only(signalNumber);
    raise(signalNumber);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &self, nullptr);
    sigaction(signalNumber, &ours, nullptr);

    if (wasEntered) Platform::EnterConsoleMode();
    errno = savedErrno;
}

// Every continue, also the one after a stop that no handler saw.
void ContinueSignalHandler(int) {
    const int savedErrno = errno;
    Platform::ResumeConsoleMode();
    errno = savedErrno;
}

[[noreturn]] void TerminateHandler() {
    Platform::RestoreConsoleModes();
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

void Install(int signalNumber, void (*handler)(int), unsigned flags) {
    struct sigaction installed {};
    installed.sa_handler = handler;
    installed.sa_flags = static_cast<int>(flags);
    sigemptyset(&installed.sa_mask);
    sigaction(signalNumber, &installed, nullptr);
}

// A signal the caller had us ignore stays ignored: a shell without job
// control starts background commands so, and they must outlive Ctrl+C.
// SIGPIPE and SIGXFSZ are ignored from the start (PosixFiles.cpp), so they
// stay ignored too. The C library keeps a few real-time signals below
// SIGRTMIN for itself and refuses them even to a look: they are left to it.
void InstallUnlessIgnored(int signalNumber, void (*handler)(int), unsigned flags) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    Install(signalNumber, handler, flags);
}

}  // namespace

namespace Platform {

void InstallSignalHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        if (CaughtSignalEndsProcessByDefault(signalNumber))
            InstallUnlessIgnored(signalNumber, DeadlySignalHandler, SA_RESETHAND);
    for (const int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU})
        InstallUnlessIgnored(signalNumber, StopSignalHandler, SA_RESTART);
    // Even when ignored: ignoring SIGCONT does not keep a stopped process
    // from going on, only us from knowing.
    Install(SIGCONT, ContinueSignalHandler, SA_RESTART);
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

}  // namespace Platform
