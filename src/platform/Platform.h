#pragma once

// The operating-system services Lullwait uses, under their Windows names and
// with the Windows contracts. Exactly one implementation is linked into each
// program: Win32.cpp forwards to kernel32/user32, the Posix*.cpp files give a
// Unix terminal the same behaviour, and the unit tests link a scripted fake.
//
// Win32.cpp includes this header before <windows.h>, so the names below are
// parsed before the Windows macros of the same names exist.

#include <cstddef>
#include <cstdint>

namespace Platform {

using Handle = std::intptr_t;
using DWORD = std::uint32_t;
using BOOL = int;

// 0 is "no such handle"; all bits set is the failure value of GetStdHandle.
constexpr Handle INVALID_HANDLE_VALUE = -1;

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

// The error codes of GetLastError that the program's writes meet.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_NO_DATA = 232;  // a pipe whose reader has gone
constexpr DWORD ERROR_IO_DEVICE = 1117;

constexpr std::uint16_t KEY_EVENT = 1;
constexpr std::uint16_t MOUSE_EVENT = 2;
constexpr std::uint16_t WINDOW_BUFFER_SIZE_EVENT = 4;
constexpr std::uint16_t MENU_EVENT = 8;
constexpr std::uint16_t FOCUS_EVENT = 16;

// Alt, whose release carries a character composed on the keypad.
constexpr std::uint16_t VK_MENU = 0x12;

constexpr std::uint32_t ENHANCED_KEY = 0x100;
constexpr std::uint32_t SHIFT_PRESSED = 0x10;
constexpr std::uint32_t LEFT_ALT_PRESSED = 0x2;
constexpr std::uint32_t LEFT_CTRL_PRESSED = 0x8;

struct KEY_EVENT_RECORD {
    std::int32_t bKeyDown;
    std::uint16_t wRepeatCount;
    std::uint16_t wVirtualKeyCode;
    std::uint16_t wVirtualScanCode;
    union {
        std::uint16_t UnicodeChar;
        char AsciiChar;
    } uChar;
    std::uint32_t dwControlKeyState;
};

// The console's 20-byte input record; only the key event is ever looked at.
struct INPUT_RECORD {
    std::uint16_t EventType;
    union {
        KEY_EVENT_RECORD KeyEvent;
        std::uint8_t bytes[16];
    } Event;
};

static_assert(sizeof(INPUT_RECORD) == 20);
static_assert(offsetof(INPUT_RECORD, Event) == 4);
static_assert(offsetof(INPUT_RECORD, Event) + offsetof(KEY_EVENT_RECORD, uChar) == 14);

// Process.
const char* GetCommandLineA();
const char* CharNextA(const char* position);
[[noreturn]] void ExitProcess(std::uint32_t exitCode);
void Sleep(DWORD milliseconds);

// Standard handles and files.
Handle GetStdHandle(DWORD which);
DWORD GetFileType(Handle file);
BOOL WriteFile(Handle file, const void* bytes, DWORD byteCount, DWORD* bytesWritten);
DWORD GetLastError();
BOOL CloseHandle(Handle object);
BOOL CharToOemA(const char* source, char* destination);

// Console input.
BOOL GetNumberOfConsoleInputEvents(Handle console, DWORD* eventCount);
BOOL ReadConsoleInputA(Handle console, INPUT_RECORD* buffer, DWORD length, DWORD* eventsRead);

// What the failure report says of where it happened: the full path of the
// program's executable, and a code address as its distance from the start of
// the program's image in memory.
DWORD GetModuleFileNameA(char* buffer, DWORD size);
std::uint32_t ImageOffset(const void* codeAddress);

}  // namespace Platform
