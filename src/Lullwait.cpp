// The program's entry. It is linked as a console program, so the failure
// report goes to standard error rather than into a message window.
//
// Exit statuses: 0 on every ordinary path (the wait ended, the usage text,
// an unrecognised argument); 1 after a failed write, once the report is on
// standard error. On POSIX a signal that ends the process (Ctrl+C, SIGTERM)
// ends it by that signal, as it does any program, once the terminal's modes
// are back.
//
// On POSIX two pieces of the platform layer run before main, from the
// executable's initialisers: PosixFiles.cpp ignores SIGPIPE and SIGXFSZ, so
// that a failed write is an error code and never a death, and
// PosixProcess.cpp keeps argv, from which GetCommandLineA builds the line.
// The handlers for the terminal's sake (PosixSignals.cpp) are installed
// later, at the first use of the console or of a terminal's output.
//
// The unit tests compile this file once more with `main` renamed (see
// tests/CMakeLists.txt), to run the whole program against the fake platform
// and see its exit status; keep it free of anything but the entry.

#include "LullwaitMain.h"
#include "platform/Platform.h"
#include "support/Output.h"

int main() {
    try {
        Main();
    } catch (const EInOutError& failure) {
        ExitWithFailureReport(failure);
    }
    FinishOutput();
    Platform::ExitProcess(0);
}
