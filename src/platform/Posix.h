#pragma once

// Shared by the POSIX files of the platform layer only.

#include "platform/Platform.h"

namespace Platform {

// Handles stand for file descriptors, shifted so that no descriptor's handle
// is 0 ("no such handle") or -1 (the failure value).
constexpr Handle HandleFromFd(int fd) { return static_cast<Handle>(fd) + 1; }
constexpr int FdFromHandle(Handle handle) { return static_cast<int>(handle - 1); }

// Records errno as the Windows error code that GetLastError gives back.
void SetLastErrorFromErrno(int error);

// Puts the terminal back as the program found it, if the program changed it.
// Every way out of the process calls this; it is async-signal-safe.
void RestoreConsoleModes();

}  // namespace Platform
