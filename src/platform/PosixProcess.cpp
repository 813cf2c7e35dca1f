// Process services for the POSIX build: argv turned into one Windows-style
// command line, the tick's sleep, and the executable's name and load address.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Posix.h"

// GNU ld and lld: see Porting in CONTRIBUTING.md.
extern "C" const char __executable_start[];

namespace {

int savedArgc = 0;
char** savedArgv = nullptr;

// glibc hands each initialiser of the executable the process's arguments
// (musl and macOS do not: see Porting in CONTRIBUTING.md); keeping them
// here is what Windows does by keeping the command line in the process
// itself, and costs nothing until the command line is asked for.
void SaveArguments(int argc, char** argv, char**) {
    savedArgc = argc;
    savedArgv = argv;
}
[[gnu::section(".init_array"), gnu::used]] const Platform::Initialiser saveArgumentsAtStart = SaveArguments;

// Every argument in double quotes with its own quotes removed, so that the
// Windows cutting rules give each argument back exactly and an empty one
// vanishes, as "" does.
std::string BuildCommandLine() {
    std::string commandLine;
    for (int i = 0; i < savedArgc; ++i) {
        if (i > 0) commandLine += ' ';
        commandLine += '"';
        const std::size_t argumentStart = commandLine.size();
        for (const char* c = savedArgv[i]; *c != '\0'; ++c)
            if (*c != '"') commandLine += *c;
        // execve allows an empty name, but it must still be cut as one
        // argument, or the first real argument would be taken for it.
        if (i == 0 && commandLine.size() == argumentStart) commandLine += "Lullwait";
        commandLine += '"';
    }
    return commandLine;
}

}  // namespace

namespace Platform {

const char* GetCommandLineA() {
    static const std::string commandLine = BuildCommandLine();
    return commandLine.c_str();
}

// One byte is one character: in UTF-8 and in the double-byte encodings a
// trail byte is never a quote, a blank or a control character.
const char* CharNextA(const char* position) { return *position == '\0' ? position : position + 1; }

void ExitProcess(std::uint32_t exitCode) {
    LeaveConsoleMode();
    _exit(static_cast<int>(exitCode));
}

// The whole tick, always: a signal (a resize, a continue after a stop) only
// interrupts the sleep, and the rest of it is slept after the handler. A
// continue after a stop comes here, mostly in the sleep, and the line goes
// back on the terminal at once rather than at the next second's write.
// Windows' Sleep is kernel32's; here the tick's sleep also watches the
// terminal for arriving keys (PosixConsoleInput.cpp).
void Sleep(DWORD milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    do RewriteLineAfterStop();
    while (SleepWatchingConsole(remaining) == -1 && errno == EINTR);
}

DWORD GetModuleFileNameA(char* buffer, DWORD size) {
    if (size == 0) return 0;
    const ssize_t length = readlink("/proc/self/exe", buffer, size - 1);  // Linux
    if (length < 0) {
        SetLastErrorFromErrno(errno);
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

std::uint32_t ImageOffset(const void* codeAddress) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(codeAddress) -
                                      reinterpret_cast<std::uintptr_t>(__executable_start));
}

// There is no separate OEM code page here: the text stays as it is.
BOOL CharToOemA(const char* source, char* destination) {
    if (source != destination) std::memmove(destination, source, std::strlen(source) + 1);
    return 1;
}

}  // namespace Platform
