// Console mode: the terminal on standard input as the program keeps it while
// it polls, so that it hands over every byte at once and echoes nothing, as
// a Windows console input buffer does; it goes back to its own modes on every
// way out of the process (the ways that are signals are in PosixSignals.cpp).
// Entered and left from the main context and from the handlers alike, with
// every signal held off meanwhile.
//
// Only while we are in the terminal's foreground: a background job never
// touches the terminal's modes, so SIGTTOU cannot stop it, and a shell that
// has taken the terminal back keeps its own modes.

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/Posix.h"

namespace {

// State shared with the signal handlers. It changes only with every signal
// blocked (BlockAllSignals), so no handler ever finds it half changed.
//   consoleModeEntered: 1 while the terminal is in console mode as far as
//     we know. Set by EnterConsoleMode, in the main context at a poll or
//     after letting a stop through, or in the SIGCONT handler; cleared by
//     LeaveConsoleMode, in the main context at ExitProcess or before
//     letting a stop through, or in a deadly signal's or the terminate
//     handler, and by ResumeConsoleMode in the SIGCONT handler. The reads
//     (PosixConsoleInput.cpp) look at it through InConsoleMode, ReadByte
//     with only SIGTTIN blocked.
//   foundModes: the modes to put back. Written by EnterConsoleMode, in the
//     same contexts; read by LeaveConsoleMode.
//   consoleModes: console mode as the terminal reports it once set.
//     Written by EnterConsoleMode; read by ResumeConsoleMode in the SIGCONT handler, to
//     tell whether anyone changed the modes while we were stopped.
volatile std::sig_atomic_t consoleModeEntered = 0;
//   forgottenInBackground: 1 once a continue in the background has had
//     the mode forgotten, until the next continue in the foreground
//     (ResumeConsoleMode, in the SIGCONT handler) or the mode is entered
//     again (EnterConsoleMode, at a poll).
volatile std::sig_atomic_t forgottenInBackground = 0;
termios foundModes{};
termios consoleModes{};

// Changing the modes must not be cut in two by our own handlers: the look at
// the foreground and the change it allows go together.
sigset_t BlockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    // Unchecked here and at every sigprocmask of this file: it fails only
    // for a `how` other than the three constants, which we never pass.
    sigprocmask(SIG_BLOCK, &all, &previous);
    return previous;
}

bool SetModes(const termios& modes) {
    int result = 0;
    do {
        result = tcsetattr(Platform::ConsoleFd, TCSANOW, &modes);
    } while (result == -1 && errno == EINTR);
    return result == 0;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line /* Linux */ && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

bool Platform::InConsoleMode() { return consoleModeEntered != 0; }

// In console mode the terminal's own stops are held off as Ctrl+Z is
// (PosixStops.cpp): sent from outside, they stop us only once the terminal
// is back. Outside it they keep their default action. The mask given is
// the one that goes back in place.
void Platform::HoldTerminalStopsInConsoleMode(sigset_t& mask) {
    for (const int stop : {SIGTTIN, SIGTTOU})
        if (consoleModeEntered != 0)
            sigaddset(&mask, stop);
        else
            sigdelset(&mask, stop);
}

// The one place that enters console mode: canonical input, echo and flow
// control off, and reads that hand over each byte as it comes. A read waits
// for one where ours go through a descriptor that never waits
// (PosixConsoleInput.cpp): a pager started after us may put this mode back
// once we are gone, and whatever reads the terminal then must wait for a
// key, not find end of file. Otherwise a read returns at once, as ours must.
// Signal keys stay signals, as processed input on Windows. Ctrl+S and Ctrl+Q
// become keys that end the wait, where a Windows console with line input
// on, as cmd leaves it, takes Ctrl+S to pause the output and drops the key
// that resumes it: a counter frozen by flow control would help nobody.
// Modes are taken afresh each time, so that what the user or the shell set
// while we were stopped is what we put back.
bool Platform::EnterConsoleMode() {
    if (consoleModeEntered != 0) return true;
    const sigset_t previous = BlockAllSignals();
    // Asked again with our handlers held off: a Ctrl+Z and a bg between the
    // caller's look and here would otherwise have us change the modes from
    // the background.
    termios now{};
    bool entered = InTerminalsForeground(ConsoleFd) && tcgetattr(ConsoleFd, &now) == 0;
    if (entered && forgottenInBackground != 0 && SameModes(now, consoleModes)) {
        // Back in the foreground untold, in our own mode: a shell saved it at
        // a stop no handler saw and put it back for us, without a continue,
        // since we were running (ksh93's fg after a bg). It is still ours,
        // and what we found at the start is still what goes back.
        consoleModeEntered = 1;
    } else if (entered) {
        foundModes = now;
        termios asked = foundModes;
        asked.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        asked.c_iflag &= ~static_cast<tcflag_t>(IXON);
        // A read that waits for its first byte returns it at once whatever
        // VTIME says, so a tenth of a second there changes nothing for any
        // reader but tells our mode from the like mode a pager may set
        // (more's, when it finds flow control off), which LeaveConsoleMode
        // must not take for ours and overwrite under it.
        const bool ownReads = ConsoleReadsNeverWait();
        asked.c_cc[VMIN] = ownReads ? 1 : 0;
        asked.c_cc[VTIME] = ownReads ? 1 : 0;
        // Found in console mode already, most likely another wait's on this
        // terminal: writing it could undo that wait's putting back, if that
        // came between our look and our write, and leave the terminal in
        // console mode for good.
        if (SameModes(foundModes, asked)) {
            consoleModes = foundModes;
        } else {
            entered = SetModes(asked);
            // A driver may hold some flag otherwise than asked: console mode
            // is what the terminal reports.
            if (entered && tcgetattr(ConsoleFd, &consoleModes) != 0) consoleModes = asked;
        }
        consoleModeEntered = entered ? 1 : 0;
    }
    if (entered) forgottenInBackground = 0;
    sigset_t restored = previous;
    HoldTerminalStopsInConsoleMode(restored);
    sigprocmask(SIG_SETMASK, &restored, nullptr);
    return entered;
}

// The one place that puts the terminal back: exactly the modes we found, at
// once, and without flushing, since what was typed after the wait belongs to
// whatever reads the terminal next. Only from the foreground: a job moved to
// the background finds the terminal with a shell that has set modes of its
// own, and overwriting them would break the shell's line editing.
//
// And only while the terminal is still in console mode: two waits on one
// terminal (the two ends of a pipeline) each find it, and the one that
// entered the mode second found the first one's. Whoever changed the modes
// since ours, the first wait putting back what it found included, has left
// them as they should stay. Modes found already in console mode were never
// written (EnterConsoleMode), and are put back by leaving them, for the
// same reason.
bool Platform::LeaveConsoleMode() {
    if (consoleModeEntered == 0) return false;
    const int savedErrno = errno;
    const sigset_t previous = BlockAllSignals();
    termios found{};
    if (InTerminalsForeground(ConsoleFd) && tcgetattr(ConsoleFd, &found) == 0 && SameModes(found, consoleModes) &&
        !SameModes(foundModes, consoleModes))
        SetModes(foundModes);
    consoleModeEntered = 0;
    sigset_t restored = previous;
    HoldTerminalStopsInConsoleMode(restored);
    sigprocmask(SIG_SETMASK, &restored, nullptr);
    errno = savedErrno;
    return true;
}

// A shell that takes the terminal back from a stopped job puts its own modes
// on it; a debugger's or a process manager's stop and continue leave ours.
// Modes not ours, or a terminal not ours, tell a stop that no handler saw,
// during which someone else had the terminal.
//
// A shell that saved our modes when it took the terminal from a stop that
// no handler saw (SIGSTOP) puts them back when it brings us to the
// foreground, also after a bg: found so, they are still ours, and what we
// found at the start is still what goes back at the end. Taken afresh,
// they would be console mode found, and left on the terminal.
void Platform::ResumeConsoleMode() {
    if (consoleModeEntered == 0 && forgottenInBackground == 0) return;
    const sigset_t previous = BlockAllSignals();
    termios found{};
    if (!InTerminalsForeground(ConsoleFd) || tcgetattr(ConsoleFd, &found) != 0) {
        if (consoleModeEntered != 0) forgottenInBackground = 1;
        consoleModeEntered = 0;
        NoteStopEnded();
    } else if (consoleModeEntered == 0) {
        forgottenInBackground = 0;
        if (SameModes(found, consoleModes)) consoleModeEntered = 1;
    } else if (!SameModes(found, consoleModes)) {
        consoleModeEntered = 0;
        NoteStopEnded();
        EnterConsoleMode();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}
