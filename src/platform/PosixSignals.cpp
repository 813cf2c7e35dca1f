// The signals that reach the program while the terminal is in its mode, and
// std::terminate: every way out that does not pass through ExitProcess, and
// every stop and continue. Each puts the terminal back, or takes it up
// again, before the default action goes on. The stops are not handled but
// held off, and let through by the main context once the terminal is back
// (LetHeldStopsThrough).
//
// The results of sigprocmask, sigpending and sigaction are not examined:
// the first two fail only for a `how` we never pass, and sigaction only for
// a signal that cannot be caught, which Install is never given
// (IgnoredAtStart looks first, and a signal the look is refused stays as it
// is). raise of a valid signal cannot fail either.

#include <sys/signalfd.h>  // Linux: see Porting in CONTRIBUTING.md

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
//   heldStops, heldCtrlZ, heldStopsFd: written once by
//     InstallSignalHandlers; read in the main context. The stops that are
//     not ignored at the start, and of them the one held off throughout.
// The terminal's state that the handlers act on belongs to PosixConsoleMode.cpp,
// which lists it.
bool handlersInstalled = false;
std::terminate_handler previousTerminateHandler = nullptr;
sigset_t heldStops{};
sigset_t heldCtrlZ{};
int heldStopsFd = -1;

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

// Ctrl+Z: the terminal goes back to the shell while we are stopped, and
// comes back to us when we continue in the foreground. Continued in the
// background, the next poll in the foreground enters the mode again.
//
// A continue sent right after the stop must not leave us stopped for good.
// The kernel lets a continue discard a stop still pending, but a handler of
// the stop would take it from the kernel and have to raise a stop of its
// own, which discards any continue that came in between. So the stop is
// held off and never handled: the main context sees it pending, puts the
// terminal back and lets it through (LetHeldStopsThrough), and the stop
// that goes through is the very one that was sent, or nothing, if a
// continue has discarded it meanwhile.
//
// SIGTTIN and SIGTTOU are held off so only while the terminal is in
// console mode (PosixConsoleMode.cpp), where they can only have been sent from
// outside. Outside it they keep their default action, as SIGSTOP does: the
// kernel sends SIGTTOU to a job in the background that writes on a terminal
// set to tostop only while it is not held off, and in the background we
// have no mode to put back.
//
// No thread watches for them: the main context waits only in the tick's
// sleep, for a write's room, and up to KeyByteGapMs for the rest of a key,
// and the first two watch the held stops too (heldStopsFd). A signal sent to
// our one thread is one sent to the process. Without a descriptor to
// spare, a stop waits for the end of the tick at most.
void MakeHeldStopsFd() { heldStopsFd = Platform::AboveStandardFds(signalfd(-1, &heldStops, SFD_CLOEXEC)); }

// Every continue, also the one after a stop that no handler saw. Such a
// stop (SIGSTOP) leaves nothing to tell it by: many shells put back the
// modes they saved from the stopped job before they continue it, so the
// modes are ours again, and the shell's own lines are on the terminal all
// the same. A continue without a stop only writes our line over with the
// same cells.
void ContinueSignalHandler(int) {
    const int savedErrno = errno;
    Platform::NoteStopEnded();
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
    sigemptyset(&heldStops);
    sigemptyset(&heldCtrlZ);
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        if (!IgnoredAtStart(stop)) sigaddset(&heldStops, stop);
    if (sigismember(&heldStops, SIGTSTP) == 1) heldCtrlZ = Platform::OnlySignal(SIGTSTP);
    sigprocmask(SIG_BLOCK, &heldCtrlZ, nullptr);
    MakeHeldStopsFd();
    sigset_t none;
    sigemptyset(&none);
    // Even when ignored: ignoring SIGCONT does not keep a stopped process
    // from going on, only us from knowing.
    Install(SIGCONT, ContinueSignalHandler, SA_RESTART, none);
    previousTerminateHandler = std::set_terminate(TerminateHandler);
}

bool SignalHandlersInstalled() { return handlersInstalled; }

int HeldStopsFd() { return heldStopsFd; }

// Stopped in here until the continue, the terminal given back first; no
// stop at all if a continue has discarded the pending one meanwhile.
void LetHeldStopsThrough() {
    sigset_t pending;
    sigpending(&pending);
    bool held = false;
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        held = held || (sigismember(&pending, stop) == 1 && sigismember(&heldStops, stop) == 1);
    if (!held) return;
    const bool wasEntered = LeaveConsoleMode();
    sigprocmask(SIG_UNBLOCK, &heldStops, nullptr);
    sigprocmask(SIG_BLOCK, &heldCtrlZ, nullptr);
    NoteStopEnded();
    if (wasEntered) EnterConsoleMode();
}

}  // namespace Platform
