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

// The virtual key codes of the keys the program reads, or that a terminal's
// bytes are decoded into; VK_MENU is Alt, whose release carries a character
// composed on the keypad. Runs such as the function keys are consecutive.
inline namespace VirtualKeys {
constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_CLEAR = 0x0C;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_MENU = 0x12;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;
constexpr std::uint16_t VK_PRIOR = 0x21;
constexpr std::uint16_t VK_NEXT = 0x22;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;
constexpr std::uint16_t VK_LEFT = 0x25;
constexpr std::uint16_t VK_UP = 0x26;
constexpr std::uint16_t VK_RIGHT = 0x27;
constexpr std::uint16_t VK_DOWN = 0x28;
constexpr std::uint16_t VK_INSERT = 0x2D;
constexpr std::uint16_t VK_DELETE = 0x2E;
constexpr std::uint16_t VK_NUMPAD0 = 0x60;
constexpr std::uint16_t VK_NUMPAD1 = 0x61;
constexpr std::uint16_t VK_NUMPAD2 = 0x62;
constexpr std::uint16_t VK_NUMPAD3 = 0x63;
constexpr std::uint16_t VK_NUMPAD4 = 0x64;
constexpr std::uint16_t VK_NUMPAD5 = 0x65;
constexpr std::uint16_t VK_NUMPAD6 = 0x66;
constexpr std::uint16_t VK_NUMPAD7 = 0x67;
constexpr std::uint16_t VK_NUMPAD8 = 0x68;
constexpr std::uint16_t VK_NUMPAD9 = 0x69;
constexpr std::uint16_t VK_MULTIPLY = 0x6A;
constexpr std::uint16_t VK_ADD = 0x6B;
constexpr std::uint16_t VK_SEPARATOR = 0x6C;
constexpr std::uint16_t VK_SUBTRACT = 0x6D;
constexpr std::uint16_t VK_DECIMAL = 0x6E;
constexpr std::uint16_t VK_DIVIDE = 0x6F;
constexpr std::uint16_t VK_F1 = 0x70;
constexpr std::uint16_t VK_F2 = 0x71;
constexpr std::uint16_t VK_F3 = 0x72;
constexpr std::uint16_t VK_F4 = 0x73;
constexpr std::uint16_t VK_F5 = 0x74;
constexpr std::uint16_t VK_F6 = 0x75;
constexpr std::uint16_t VK_F7 = 0x76;
constexpr std::uint16_t VK_F8 = 0x77;
constexpr std::uint16_t VK_F9 = 0x78;
constexpr std::uint16_t VK_F10 = 0x79;
constexpr std::uint16_t VK_F11 = 0x7A;
constexpr std::uint16_t VK_F12 = 0x7B;
constexpr std::uint16_t VK_F13 = 0x7C;
constexpr std::uint16_t VK_F14 = 0x7D;
constexpr std::uint16_t VK_F15 = 0x7E;
constexpr std::uint16_t VK_F16 = 0x7F;
constexpr std::uint16_t VK_F17 = 0x80;
constexpr std::uint16_t VK_F18 = 0x81;
constexpr std::uint16_t VK_F19 = 0x82;
constexpr std::uint16_t VK_F20 = 0x83;
}  // namespace VirtualKeys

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

// What the failure report says of where it happened: the path of the
// program's executable as it was started (full on Windows, as execve was
// given it on POSIX), and a code address as its distance from the start of
// the program's image in memory.
DWORD GetModuleFileNameA(char* buffer, DWORD size);
std::uint32_t ImageOffset(const void* codeAddress);

}  // namespace Platform
