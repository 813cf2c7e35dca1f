// Process services for the POSIX build: argv turned into one Windows-style
// command line, the tick's sleep, and the executable's name and load address.

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/Posix.h"

// GNU ld and lld: see Porting in CONTRIBUTING.md.
extern "C" const char __executable_start[];

namespace {

// The program's own file name, as the build makes it.
constexpr std::string_view ProgramFileName = "Lullwait";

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
        if (i == 0 && commandLine.size() == argumentStart) commandLine += ProgramFileName;
        commandLine += '"';
    }
    return commandLine;
}

// The path the kernel made up for a program started from a descriptor
// (fexecve: "/dev/fd/3", or "/proc/self/fd/3" where glibc falls back to
// it), whose last part is a number rather than the program's name.
bool NamesADescriptor(std::string_view path) {
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) continue;
        const std::string_view number = path.substr(folder.size());
        if (number.find_first_not_of("0123456789") == std::string_view::npos) return true;
    }
    return false;
}

// The file the program was started from, as execve was given it. Windows
// names the module by the path its loader opened at the start; the
// kernel's copy of execve's path (AT_EXECFN, on the process's own stack)
// is that path too, and the one that always holds: it is there with no
// /proc mounted (an empty chroot), it stays the file's name when the file
// is replaced or deleted while the program waits (a package upgrade:
// /proc/self/exe then reads "Lullwait (deleted)"), and it follows a copy
// renamed by its user, as Windows' report does. argv[0] is no such name:
// whoever starts the program chooses it freely. Only where the kernel gave
// a descriptor rather than a path does the build's own name stand in.
std::string_view StartedFromPath() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel hands the address over as an integer.
    const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // Linux
    if (path == nullptr || NamesADescriptor(path)) return ProgramFileName;
    return path;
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
    std::string_view path = StartedFromPath();
    // A path longer than the buffer would lose the end of its file name,
    // which is all the report shows; the file name alone is what it needs,
    // and one is never longer than NAME_MAX.
    if (path.size() >= size) path = path.substr(path.find_last_of('/') + 1);
    const std::size_t length = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), length);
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
