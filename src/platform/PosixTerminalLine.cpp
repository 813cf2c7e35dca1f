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

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/Posix.h"

namespace {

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

}  // namespace

namespace Platform {

// Standard input may be no terminal at all, and then only this needs the
// handlers, to hear of the stops.
void NoteWrittenOnTerminal(int fd, const char* bytes, std::size_t count) {
    if (fd != STDOUT_FILENO || isatty(fd) == 0) return;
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
