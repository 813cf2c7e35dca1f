// Starts a program with an exact command line, which `wine prog args` cannot
// do: wine quotes its arguments afresh. The command line comes hex-encoded,
// so every byte reaches CreateProcessA unchanged.
//
//   Launch.exe [options] COMMAND-LINE-HEX
//
// --application PATH        the program to start; without it, CreateProcessA
//                           finds it from the command line's first word
// --null-stdout             the child's standard output handle is NULL
// --stdout-read-only PATH   standard output is PATH, opened for reading only
// --timeout-ms N            N ms after the child has been loaded, it is
//                           ended and Launch exits with 124
//
// Launch exits with the child's exit code; with 125 when it cannot start it.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD TimedOutExitCode = 124;
constexpr DWORD LaunchFailedExitCode = 125;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "Launch: %s (error %lu)\n", what, GetLastError());
    std::exit(LaunchFailedExitCode);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FromHex(const char* hex) {
    const std::size_t length = std::strlen(hex);
    if (length % 2 != 0) Fail("odd number of hex digits");
    std::string bytes;
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) Fail("not a hex digit");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// The child gets its handles through STARTUPINFO, which needs them inheritable.
HANDLE Inheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return handle;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        Fail("cannot duplicate a standard handle");
    return copy;
}

// Holds the timeout back until the loader has the child ready to run its
// own code: under a busy Wine that alone can take longer than any timeout
// meant for the program. The child then goes on undebugged.
void RunUntilLoaded(const PROCESS_INFORMATION& child) {
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) Fail("cannot follow the child's start");
        DWORD continueStatus = DBG_CONTINUE;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) CloseHandle(event.u.CreateProcessInfo.hFile);
        if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) CloseHandle(event.u.LoadDll.hFile);
        // The loader's breakpoint: every library is in, the program's own
        // code comes next.
        const bool loaded = event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                            event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT;
        if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && !loaded) continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return;
        if (loaded) break;
    }
    DebugSetProcessKillOnExit(FALSE);
    if (!DebugActiveProcessStop(child.dwProcessId)) Fail("cannot let the child go on alone");
}

}  // namespace

int main(int argc, char** argv) {
    const char* application = nullptr;
    bool nullStdout = false;
    const char* readOnlyStdout = nullptr;
    DWORD timeoutMs = INFINITE;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--application") == 0 && hasValue) {
            application = argv[++i];
        } else if (std::strcmp(argv[i], "--null-stdout") == 0) {
            nullStdout = true;
        } else if (std::strcmp(argv[i], "--stdout-read-only") == 0 && hasValue) {
            readOnlyStdout = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout-ms") == 0 && hasValue) {
            timeoutMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            Fail("unknown option");
        }
    }
    if (i + 1 != argc) Fail("expected one hex-encoded command line");
    std::string commandLine = FromHex(argv[i]);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    if (nullStdout) {
        startup.hStdOutput = nullptr;
    } else if (readOnlyStdout) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        startup.hStdOutput = CreateFileA(readOnlyStdout, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                         OPEN_EXISTING, 0, nullptr);
        if (startup.hStdOutput == INVALID_HANDLE_VALUE) Fail("cannot open the read-only output file");
    } else {
        startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    }
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);

    PROCESS_INFORMATION child{};
    const DWORD creationFlags = timeoutMs == INFINITE ? 0 : DEBUG_ONLY_THIS_PROCESS;
    if (!CreateProcessA(application, commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                        &startup, &child))
        Fail("cannot start the program");
    if (creationFlags != 0) RunUntilLoaded(child);

    if (WaitForSingleObject(child.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        TerminateProcess(child.hProcess, TimedOutExitCode);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    return static_cast<int>(exitCode);
}
