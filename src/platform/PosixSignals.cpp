// The signals that reach the program while the terminal is in its mode, and
// std::terminate: every way out that does not pass through ExitProcess, and
// every stop and continue. Each puts the terminal back, or takes it up
// again, before the default action goes on. The stops are not handled but
// held off, and let through by the main thread once the terminal is back
// (StopPendingHandler).
//
// The results of sigprocmask, pthread_sigmask, sigpending and sigaction are
// not examined: the first three fail only for a `how` we never pass, and
// sigaction only for a signal that cannot be caught, which Install is never
// given (IgnoredAtStart looks first, and a signal the look is refused stays
// as it is). raise and pthread_kill of a valid signal cannot fail either.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>  // Linux: see Porting in CONTRIBUTING.md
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
//   watchedStops, stopsPendingFd, mainThread: written once by
//     InstallSignalHandlers, before the watcher thread starts; read by it
//     and by StopPendingHandler. The stops are SIGTSTP alone.
// The terminal's state that the handlers act on belongs to PosixConsole.cpp,
// which lists it.
bool handlersInstalled = false;
std::terminate_handler previousTerminateHandler = nullptr;
sigset_t watchedStops{};
int stopsPendingFd = -1;
pthread_t mainThread{};

// What the watcher thread calls the main thread with: by default nothing
// happens on it, so one from outside costs a look at the pending signals.
constexpr int StopPendingSignal = SIGURG;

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
    Platform::LeaveConsoleMode();
    // SA_RESETHAND has put back the default action: die by this signal.
    raise(signalNumber);
    const sigset_t self = Only(signalNumber);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
}

// Ctrl+Z: the terminal goes back to the shell while we are stopped, and
// comes back to us when we continue in the foreground. Continued in the
// background, the next poll in the foreground enters the mode again.
//
// A continue sent right after the stop must not leave us stopped for good.
// The kernel lets a continue discard a stop still pending, but a handler of
// the stop would take it from the kernel and have to raise a stop of its
// own, which discards any continue that came in between. So the stop is
// held off and never handled: the watcher thread sees it pending and calls
// us here, and the stop that we let through is the very one that was sent,
// or nothing, if a continue has discarded it meanwhile.
//
// SIGTTIN and SIGTTOU keep their default action, as SIGSTOP does: the
// kernel sends SIGTTOU to a job in the background that writes on a terminal
// set to tostop only while it is not held off, and in the background we
// have no mode to put back. Sent from outside in the foreground, they stop
// us as SIGSTOP does, and the continue's ResumeConsoleMode puts things
// right.
void StopPendingHandler(int) {
    const int savedErrno = errno;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGTSTP) == 1) {
        const bool wasEntered = Platform::LeaveConsoleMode();
        sigprocmask(SIG_UNBLOCK, &watchedStops, nullptr);  // stopped here until SIGCONT
        sigprocmask(SIG_BLOCK, &watchedStops, nullptr);
        Platform::NoteStopEnded();
        if (wasEntered) Platform::EnterConsoleMode();
    }
    errno = savedErrno;
}

// The one thread besides the program's own, with every signal held off so
// that no handler ever runs in it. It only looks: a pending stop stays
// pending until the main thread lets it through. Until then it calls the
// main thread again every millisecond, as a call that came while the main
// thread held it off, or during the handler, would otherwise be lost.
void* WatchForStops(void*) {
    for (;;) {
        pollfd stops{stopsPendingFd, POLLIN, 0};
        if (poll(&stops, 1, -1) < 0) return nullptr;
        pthread_kill(mainThread, StopPendingSignal);
        const timespec aMoment{0, 1000000L};
        nanosleep(&aMoment, nullptr);
    }
}

// With no watcher (no thread or descriptor to spare) the stops keep their
// default action: the terminal stays in console mode while we are stopped, until
// the continue's ResumeConsoleMode. The descriptor goes above the standard
// ones: one of them closed must stay closed, or our writes would go into it.
void WatchStops() {
    sigprocmask(SIG_BLOCK, &watchedStops, nullptr);
    stopsPendingFd = signalfd(-1, &watchedStops, SFD_CLOEXEC);
    if (stopsPendingFd >= 0 && stopsPendingFd <= STDERR_FILENO) {
        const int above = fcntl(stopsPendingFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(stopsPendingFd);
        stopsPendingFd = above;
    }
    mainThread = pthread_self();
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t watcher{};
    const bool watching = stopsPendingFd >= 0 && pthread_create(&watcher, nullptr, WatchForStops, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (watching)
        pthread_detach(watcher);
    else
        sigprocmask(SIG_UNBLOCK, &watchedStops, nullptr);
}

// Every continue, also the one after a stop that no handler saw.
void ContinueSignalHandler(int) {
    const int savedErrno = errno;
    Platform::ResumeConsoleMode();
    errno = savedErrno;
}

[[noreturn]] void TerminateHandler() {
    Platform::LeaveConsoleMode();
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
bool IgnoredAtStart(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

void InstallUnlessIgnored(int signalNumber, void (*handler)(int), unsigned flags, const sigset_t& heldOff) {
    if (!IgnoredAtStart(signalNumber)) Install(signalNumber, handler, flags, heldOff);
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
    watchedStops = Only(SIGTSTP);
    sigset_t none;
    sigemptyset(&none);
    Install(StopPendingSignal, StopPendingHandler, SA_RESTART, none);
    // A caller may have started us with it held off, and the watcher's calls
    // would never arrive.
    const sigset_t stopPending = Only(StopPendingSignal);
    sigprocmask(SIG_UNBLOCK, &stopPending, nullptr);
    if (!IgnoredAtStart(SIGTSTP)) WatchStops();
    // Even when ignored: ignoring SIGCONT does not keep a stopped process
    // from going on, only us from knowing.
    Install(SIGCONT, ContinueSignalHandler, SA_RESTART, none);
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

}  // namespace Platform
