// The Windows build: each operation forwards to the kernel32/user32 service
// of the same name, converting only between our integer handle and HANDLE.

#include "platform/Platform.h"

#include <cstddef>

#include <windows.h>

// ReadConsoleInputA below passes our record array to the system by a plain cast, so size and field
// offsets must agree with the system's own types; a difference stops the build here.
static_assert(sizeof(Platform::INPUT_RECORD) == sizeof(::INPUT_RECORD));
static_assert(offsetof(::INPUT_RECORD, Event) == offsetof(Platform::INPUT_RECORD, Event));
static_assert(offsetof(::KEY_EVENT_RECORD, uChar) == offsetof(Platform::KEY_EVENT_RECORD, uChar));
// ToDword casts pointers, so the system writes its counts straight into our DWORD variables, which
// must be just as wide.
static_assert(sizeof(Platform::DWORD) == sizeof(::DWORD));

// The linker defines this symbol at the start of the loaded module; only its address matters.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
// NOLINTNEXTLINE(performance-no-int-to-ptr): the value came from a HANDLE and is never dereferenced here.
HANDLE ToHandle(Platform::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
::DWORD* ToDword(Platform::DWORD* value) { return reinterpret_cast<::DWORD*>(value); }
}  // namespace

namespace Platform {

const char* GetCommandLineA() { return ::GetCommandLineA(); }
const char* CharNextA(const char* position) { return ::CharNextA(position); }
void ExitProcess(std::uint32_t exitCode) { ::ExitProcess(exitCode); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

Handle GetStdHandle(DWORD which) { return reinterpret_cast<Handle>(::GetStdHandle(which)); }
DWORD GetFileType(Handle file) { return ::GetFileType(ToHandle(file)); }
BOOL WriteFile(Handle file, const void* bytes, DWORD byteCount, DWORD* bytesWritten) {
    return ::WriteFile(ToHandle(file), bytes, byteCount, ToDword(bytesWritten), nullptr);
}
DWORD GetLastError() { return ::GetLastError(); }
BOOL CloseHandle(Handle object) { return ::CloseHandle(ToHandle(object)); }
BOOL CharToOemA(const char* source, char* destination) { return ::CharToOemA(source, destination); }

BOOL GetNumberOfConsoleInputEvents(Handle console, DWORD* eventCount) {
    return ::GetNumberOfConsoleInputEvents(ToHandle(console), ToDword(eventCount));
}
// `length` counts records, not bytes, and the call waits until at least one event is there.
BOOL ReadConsoleInputA(Handle console, INPUT_RECORD* buffer, DWORD length, DWORD* eventsRead) {
    return ::ReadConsoleInputA(ToHandle(console), reinterpret_cast<::INPUT_RECORD*>(buffer), length,
                               ToDword(eventsRead));
}

// The null module stands for the program's own executable.
DWORD GetModuleFileNameA(char* buffer, DWORD size) { return ::GetModuleFileNameA(nullptr, buffer, size); }
// Subtracting the load address makes the result the same wherever the module was loaded: code at
// 0x140001234 in a module at 0x140000000 gives 0x1234. The address must lie in this module, as the
// difference is cut to 32 bits.
std::uint32_t ImageOffset(const void* codeAddress) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(codeAddress) -
                                      reinterpret_cast<std::uintptr_t>(&__ImageBase));
}

}  // namespace Platform
