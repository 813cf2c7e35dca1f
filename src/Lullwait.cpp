// The program's entry. It is linked as a console program, so the failure
// report goes to standard error rather than into a message window.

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
