// Runs a console program in a pseudo console and types at it: the input
// records go straight into the console's input buffer with
// WriteConsoleInputA, and what the program drew is read back from the screen.
// A headless Wine has no other keyboard that a polling program can see.
//
//   ConsoleLaunch.exe --application PATH COMMAND-LINE-HEX STEP...
//
// Steps, in order; a step before "start" types into the console before the
// program exists:
//   timeout:MS       how long each later row0 step and the wait for the end
//                    wait at most (default 10 s)
//   start            starts the program
//   row0:TEXT        waits until the first row, without trailing blanks, is
//                    TEXT; logs "row0 ok" or "row0 timeout"
//   sleep:MS         waits MS milliseconds
//   running          logs "running yes" or "running no"
//   key:DOWN:VK:SCAN:CHAR:STATE
//                    one key record (numbers in C notation)
//   mouse, focus, menu, size
//                    one record of that kind
//   ctrl-c           a Ctrl+C signal to the console's processes
//   unprocessed      switches the console's processed input off, so that
//                    Ctrl+C becomes a record
// Afterwards it waits for the program to end and logs "exit CODE MS", MS
// counted from the last record or Ctrl+C, or "exit timeout" after the timeout; then
// "pending N" for the records left unread, "row Y TEXT" for each row that is
// not blank, and "cursor X Y". The log goes to standard output.

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr SHORT Columns = 80;
constexpr SHORT Rows = 25;
constexpr DWORD DefaultTimeoutMs = 10000;
// Ended at once; only a program that outlives its start can be.
constexpr DWORD PlaceholderMs = 10000;
constexpr DWORD PollMs = 10;

HANDLE logHandle;

void Log(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::size_t count =
        static_cast<std::size_t>(length) < sizeof line - 1 ? static_cast<std::size_t>(length) : sizeof line - 2;
    line[count++] = '\n';
    DWORD written = 0;
    WriteFile(logHandle, line, static_cast<DWORD>(count), &written, nullptr);
}

[[noreturn]] void Fail(const char* what) {
    Log("error %s (%lu)", what, GetLastError());
    ExitProcess(125);
}

std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* digit = hex; digit[0] && digit[1]; digit += 2) {
        const char pair[3] = {digit[0], digit[1], 0};
        bytes += static_cast<char>(std::strtoul(pair, nullptr, 16));
    }
    return bytes;
}

// Reading the pseudo console's output keeps it from blocking; what it says
// there is the screen again, which is read from the buffer itself.
DWORD WINAPI DrainOutput(void* pipe) {
    char bytes[4096];
    DWORD count = 0;
    while (ReadFile(pipe, bytes, sizeof bytes, &count, nullptr) && count > 0) {}
    return 0;
}

// A process can join only a console that has a process in it already; this
// one holds the pseudo console open until the launcher has joined it.
HANDLE StartPlaceholder(HPCON console) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string storage(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console, nullptr,
                                   nullptr))
        Fail("pseudo console attribute");
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string commandLine = "ConsoleLaunch --placeholder";
    PROCESS_INFORMATION placeholder{};
    if (!CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &startup.StartupInfo, &placeholder))
        Fail("placeholder");
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(placeholder.hThread);

    FreeConsole();
    DWORD waitedMs = 0;
    while (!AttachConsole(placeholder.dwProcessId)) {
        if (waitedMs >= DefaultTimeoutMs) Fail("attach to the pseudo console");
        Sleep(PollMs);
        waitedMs += PollMs;
    }
    return placeholder.hProcess;
}

HANDLE OpenConsole(const char* name) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherited, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(name);
    return handle;
}

std::string Row(HANDLE screen, SHORT y) {
    char cells[Columns];
    DWORD count = 0;
    ReadConsoleOutputCharacterA(screen, cells, Columns, COORD{0, y}, &count);
    std::string row(cells, count);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

WORD Number(const char*& text) {
    char* end = nullptr;
    const auto value = static_cast<WORD>(std::strtoul(text, &end, 0));
    text = *end == ':' ? end + 1 : end;
    return value;
}

bool ParseRecord(const char* step, INPUT_RECORD& record) {
    record = INPUT_RECORD{};
    if (std::strncmp(step, "key:", 4) == 0) {
        const char* fields = step + 4;
        record.EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        key.bKeyDown = Number(fields);
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = Number(fields);
        key.wVirtualScanCode = Number(fields);
        key.uChar.AsciiChar = static_cast<CHAR>(Number(fields));
        key.dwControlKeyState = Number(fields);
    } else if (std::strcmp(step, "mouse") == 0) {
        record.EventType = MOUSE_EVENT;
        record.Event.MouseEvent.dwMousePosition = COORD{5, 0};
        record.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
        // Bits no mouse sets, where a key record keeps its character: only
        // the record's type tells that this one has none.
        record.Event.MouseEvent.dwControlKeyState = 0x00FF0000;
    } else if (std::strcmp(step, "focus") == 0) {
        record.EventType = FOCUS_EVENT;
        record.Event.FocusEvent.bSetFocus = TRUE;
    } else if (std::strcmp(step, "menu") == 0) {
        record.EventType = MENU_EVENT;
    } else if (std::strcmp(step, "size") == 0) {
        record.EventType = WINDOW_BUFFER_SIZE_EVENT;
        record.Event.WindowBufferSizeEvent.dwSize = COORD{Columns, Rows};
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--placeholder") == 0) {
        Sleep(PlaceholderMs);
        return 0;
    }
    logHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 4 || std::strcmp(argv[1], "--application") != 0) Fail("usage");
    const char* application = argv[2];
    std::string commandLine = FromHex(argv[3]);

    HANDLE inputRead, inputWrite, outputRead, outputWrite;
    if (!CreatePipe(&inputRead, &inputWrite, nullptr, 0) || !CreatePipe(&outputRead, &outputWrite, nullptr, 0))
        Fail("pipes");
    HPCON console = nullptr;
    if (FAILED(CreatePseudoConsole(COORD{Columns, Rows}, inputRead, outputWrite, 0, &console)))
        Fail("CreatePseudoConsole");
    CloseHandle(CreateThread(nullptr, 0, DrainOutput, outputRead, 0, nullptr));
    const HANDLE placeholder = StartPlaceholder(console);
    TerminateProcess(placeholder, 0);
    CloseHandle(placeholder);
    const HANDLE input = OpenConsole("CONIN$");
    const HANDLE screen = OpenConsole("CONOUT$");

    PROCESS_INFORMATION program{};
    DWORD lastInputTick = GetTickCount();
    DWORD timeoutMs = DefaultTimeoutMs;
    for (int i = 4; i < argc; ++i) {
        const char* step = argv[i];
        INPUT_RECORD record;
        if (std::strncmp(step, "timeout:", 8) == 0) {
            timeoutMs = static_cast<DWORD>(std::strtoul(step + 8, nullptr, 10));
        } else if (std::strcmp(step, "start") == 0) {
            // Started as a shell starts it: the console's own handles.
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = input;
            startup.hStdOutput = screen;
            startup.hStdError = screen;
            if (!CreateProcessA(application, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &program))
                Fail("start the program");
            // The launcher shares the console, and a Ctrl+C meant for the
            // program must not end it too; set after the start, since a
            // child inherits it.
            SetConsoleCtrlHandler(nullptr, TRUE);
        } else if (std::strncmp(step, "row0:", 5) == 0) {
            DWORD waitedMs = 0;
            while (Row(screen, 0) != step + 5 && waitedMs < timeoutMs) {
                Sleep(PollMs);
                waitedMs += PollMs;
            }
            Log(Row(screen, 0) == step + 5 ? "row0 ok" : "row0 timeout");
        } else if (std::strncmp(step, "sleep:", 6) == 0) {
            Sleep(static_cast<DWORD>(std::strtoul(step + 6, nullptr, 10)));
        } else if (std::strcmp(step, "unprocessed") == 0) {
            DWORD mode = 0;
            GetConsoleMode(input, &mode);
            SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
        } else if (std::strcmp(step, "ctrl-c") == 0) {
            if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) Fail("GenerateConsoleCtrlEvent");
            lastInputTick = GetTickCount();
        } else if (std::strcmp(step, "running") == 0) {
            Log(WaitForSingleObject(program.hProcess, 0) == WAIT_TIMEOUT ? "running yes" : "running no");
        } else if (ParseRecord(step, record)) {
            DWORD written = 0;
            if (!WriteConsoleInputA(input, &record, 1, &written) || written != 1) Fail("WriteConsoleInputA");
            lastInputTick = GetTickCount();
        } else {
            Fail(step);
        }
    }
    if (!program.hProcess) Fail("no start step");

    if (WaitForSingleObject(program.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        Log("exit timeout");
        TerminateProcess(program.hProcess, 1);
        WaitForSingleObject(program.hProcess, INFINITE);
    } else {
        DWORD exitCode = 0;
        GetExitCodeProcess(program.hProcess, &exitCode);
        Log("exit %lu %lu", exitCode, GetTickCount() - lastInputTick);
    }
    DWORD pending = 0;
    GetNumberOfConsoleInputEvents(input, &pending);
    Log("pending %lu", pending);
    for (SHORT y = 0; y < Rows; ++y) {
        const std::string row = Row(screen, y);
        if (!row.empty()) Log("row %d %s", y, row.c_str());
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    Log("cursor %d %d", info.dwCursorPosition.X, info.dwCursorPosition.Y);
    ClosePseudoConsole(console);
    return 0;
}
