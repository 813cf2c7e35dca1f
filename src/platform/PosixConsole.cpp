// TEMPORARY: replaced by the terminal console layer.
#include "platform/Posix.h"
namespace Platform {
void RestoreConsoleModes() {}
BOOL GetNumberOfConsoleInputEvents(Handle, DWORD*) { return 0; }
BOOL ReadConsoleInputA(Handle, INPUT_RECORD*, DWORD, DWORD*) { return 0; }
}
