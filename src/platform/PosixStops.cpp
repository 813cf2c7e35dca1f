// Stops and continues: what happens on Ctrl+Z, on SIGTTIN and SIGTTOU, on a
// SIGCONT, and on coming back to the terminal's foreground without either.
// The terminal goes back to the shell while we are stopped, and comes back
// to us when we continue in the foreground (PosixConsoleMode.cpp enters and
// leaves the mode); then the line the program was writing goes back on it.
//
// The results of sigprocmask, sigpending and sigaction are not examined:
// the first two fail only for a `how` we never pass, and sigaction only for
// a signal that cannot be caught, which InstallHandler is never given.

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>  // Linux: see Porting in CONTRIBUTING.md
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/Posix.h"

namespace {

// State of the held stops:
//   heldStops, heldCtrlZ, heldStopsFd: written once by InstallStopHandling
//     in the main context, before any handler of ours can run; read in the
//     main context. The stops that are not ignored at the start, and of
//     them the one held off throughout.
// The terminal's state that the handlers act on belongs to PosixConsoleMode.cpp,
// which lists it.
sigset_t heldStops{};
sigset_t heldCtrlZ{};
int heldStopsFd = -1;

// Whether the main context's signal mask may hold the terminal's stops
// otherwise than the mode wants (HoldTerminalStopsInConsoleMode): at the
// start, where the mask is the caller's, and after every continue, whose
// handler may have entered or forgotten the mode under the main context
// and could not change its mask. Every other change of the mode is the
// main context's own and sets the mask with it (PosixConsoleMode.cpp), so
// a sleep after none of these has nothing to put right, and makes no call
// for it. Set by the handler, cleared by the sleep before it looks.
volatile std::sig_atomic_t maskToSettle = 1;

// Our process group, which only a setpgid or setsid of our own could change
// once we run (our parent's setpgid fails after our exec), and we call
// neither: asked once, so that a look at the foreground costs one call.
// 0 until the first look, in whichever context; each writes the same value.
volatile std::sig_atomic_t ownProcessGroup = 0;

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
// and the first two watch the held stops too (heldStopsFd). A signal sent
// to our one thread is one sent to the process. Without a descriptor to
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
    maskToSettle = 1;
    errno = savedErrno;
}

// Without a descriptor for the held stops, a wait for room looks for them
// this often: a stop then waits that long at most.
constexpr int UnwatchedStopsLookMs = 100;

// The line the program is writing on the terminal, kept so that it can be
// written again after a stop. While we are stopped the shell has the
// terminal: it writes the job's name, and on fg the cursor is on a fresh
// line, where our next counter rewrite would backspace over nothing. A
// Windows console has no job control, so its line is never disturbed; here
// the line is put back as it read before the stop, and the cursor where the
// program's own backspaces expect it.
//
// Only printable ASCII, backspace, carriage return and line feed are
// followed, as the terminal moves its cursor for them; any other byte, or a
// line longer than the room here, leaves the line unknown until it ends, and
// an unknown line is not written again.

constexpr std::size_t LineCapacity = 256;

// The main context alone changes these, in WriteFile and RewriteLineAfterStop.
char lineCells[LineCapacity];
std::size_t lineLength = 0;
std::size_t cursorColumn = 0;
bool lineKnown = true;

// Set by the handlers (NoteStopEnded), cleared in the main context once the
// line has been written again in the foreground.
volatile std::sig_atomic_t stopEnded = 0;

// A job started in the background writes its line among the shell's, and a
// shell's fg may bring it to the foreground without any stop or continue:
// the console's poll saw us in the background since the line was last
// written again (NoteConsoleForeground).
bool seenInBackground = false;

void Follow(char byte) {
    if (byte == '\n') {
        lineLength = 0;
        cursorColumn = 0;
        lineKnown = true;
        return;
    }
    if (!lineKnown) return;
    if (byte == '\r') {
        cursorColumn = 0;
    } else if (byte == '\b') {
        if (cursorColumn > 0) --cursorColumn;
    } else if (byte >= ' ' && byte <= '~' && cursorColumn < LineCapacity) {
        lineCells[cursorColumn++] = byte;
        if (cursorColumn > lineLength) lineLength = cursorColumn;
    } else {
        lineKnown = false;
    }
}

// A line as wide as the terminal or wider has wrapped: a carriage return
// reaches only its last row, and writing it again would wrap differently.
bool FitsTerminalWidth(int fd, std::size_t length) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || length < size.ws_col;
}

// Whether standard output is a terminal, asked at its first write: what a
// descriptor stands for stays so while it is open, and we never close or
// replace standard output. -1 until asked.
int stdoutIsTerminal = -1;

}  // namespace

namespace Platform {

// The stops held off, and the continue's handler; from
// InstallSignalHandlers, after the handlers of the deadly signals.
void InstallStopHandling() {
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
    InstallHandler(SIGCONT, ContinueSignalHandler, SA_RESTART, none);
}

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

// A continue's handler that found us in the background has forgotten the
// mode, but could not release the terminal's stops for the main context:
// that is done here. Without a descriptor for the stops, they go through at
// the start of a sleep.
void SettleStopsBeforeSleep() {
    if (maskToSettle != 0) {
        maskToSettle = 0;
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        HoldTerminalStopsInConsoleMode(mask);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
    if (HeldStopsFd() == -1) LetHeldStopsThrough();
}

// Until fd takes bytes, letting through any stop held off meanwhile, so that
// a full pipe or a terminal whose output is held cannot keep a stop waiting;
// false if the wait itself failed.
bool AwaitRoom(int fd) {
    const bool stopsWatched = HeldStopsFd() != -1;
    for (;;) {
        pollfd watched[] = {{fd, POLLOUT, 0}, {HeldStopsFd(), POLLIN, 0}};
        if (poll(watched, 2, stopsWatched ? -1 : UnwatchedStopsLookMs) == -1 && errno != EINTR) return false;
        if (!stopsWatched || (watched[1].revents & POLLIN) != 0) LetHeldStopsThrough();
        if (watched[0].revents != 0) return true;
    }
}

bool InTerminalsForeground(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground != -1 && ownProcessGroup == 0) ownProcessGroup = getpgrp();
    return foreground == ownProcessGroup || (foreground == -1 && errno == ENOTTY && isatty(fd) == 1);
}

// Standard input may be no terminal at all, and then only this needs the
// handlers, to hear of the stops.
void NoteWrittenOnTerminal(int fd, const char* bytes, std::size_t count) {
    if (fd != STDOUT_FILENO) return;
    if (stdoutIsTerminal == -1) stdoutIsTerminal = isatty(fd);
    if (stdoutIsTerminal == 0) return;
    InstallSignalHandlers();
    for (std::size_t i = 0; i < count; ++i) Follow(bytes[i]);
}

void NoteStopEnded() { stopEnded = 1; }

void NoteConsoleForeground(bool foreground) {
    if (!foreground) {
        seenInBackground = true;
    } else if (seenInBackground) {
        seenInBackground = false;
        stopEnded = 1;
    }
}

// From the start of the row the cursor is on, which after the shell's job
// message is a fresh one, and after a continue with nothing written is our
// own line, written over with the same cells.
void RewriteLineAfterStop() {
    if (stopEnded == 0 || !InTerminalsForeground(STDOUT_FILENO)) return;
    stopEnded = 0;
    if (!lineKnown || lineLength == 0 || !FitsTerminalWidth(STDOUT_FILENO, lineLength)) return;
    char rewrite[1 + 2 * LineCapacity];
    std::size_t length = 0;
    rewrite[length++] = '\r';
    std::memcpy(rewrite + length, lineCells, lineLength);
    length += lineLength;
    for (std::size_t column = lineLength; column > cursorColumn; --column) rewrite[length++] = '\b';
    DWORD written = 0;
    WriteFile(HandleFromFd(STDOUT_FILENO), rewrite, static_cast<DWORD>(length), &written);
}

}  // namespace Platform
