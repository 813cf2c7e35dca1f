// The MSI's half of Lullwait's entry on the system PATH, custom actions in
// the installer's Binary table. The install appends ";<folder>" to PATH,
// or sets PATH to the folder when it held nothing, and notes in a value of
// its own that it did; when PATH already names the folder (an administrator
// put it there), it adds nothing and notes nothing. The uninstall takes
// away only what that note says was added, and the last copy of it, with
// the separator in front of it: the exact inverse of the append, whatever
// came before or after it meanwhile. Windows Installer's Environment table
// cannot do this: it takes the entry away whether or not it added it, and
// under Wine the first copy and with the separator after it.
//
// The install and the uninstall are deferred and run as the system. The
// install is given the folder in CustomActionData, the property of the
// action's name, which an immediate action sets once the folders are known
// (msi.cmake); the uninstall reads it from the note, so that it takes away
// what was added, whatever folder it is told. Before them an immediate
// action notes PATH and the note as they are, for the rollback action that
// puts both back, byte for byte, when the transaction fails.
//
// Folders compare as Windows compares paths: without case, and with or
// without a trailing backslash.

#include <cwchar>

#include <windows.h>

#include <msiquery.h>

namespace {

constexpr wchar_t kEnvironmentKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kNoteKey[] = L"Software\\Lullwait";
constexpr wchar_t kNoteValue[] = L"PathEntry";

// Plain buffers from the process heap rather than std::wstring: the
// library's strings would bring in its exceptions, and the action would
// weigh as much as the program it takes off the PATH.
wchar_t* NewText(DWORD characterCount) {
    return static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (characterCount + 1) * sizeof(wchar_t)));
}
void DeleteText(wchar_t* text) {
    if (text) HeapFree(GetProcessHeap(), 0, text);
}

// The property's value, or null when it is empty or cannot be read.
wchar_t* Property(MSIHANDLE install, const wchar_t* name) {
    wchar_t none[1] = L"";
    DWORD length = 0;
    if (MsiGetPropertyW(install, name, none, &length) != ERROR_MORE_DATA || length == 0) return nullptr;
    wchar_t* value = NewText(length);
    ++length;  // Room for the terminating null, which the count left out.
    if (value && MsiGetPropertyW(install, name, value, &length) == ERROR_SUCCESS) return value;
    DeleteText(value);
    return nullptr;
}

// Where PATH's entries begin and end, one at a time.
struct Entry {
    wchar_t* start;
    wchar_t* end;
};
bool NextEntry(wchar_t* path, Entry* entry) {
    if (entry->start && *entry->end == L'\0') return false;
    wchar_t* start = entry->start ? entry->end + 1 : path;
    wchar_t* end = std::wcschr(start, L';');
    entry->start = start;
    entry->end = end ? end : start + std::wcslen(start);
    return true;
}

std::size_t WithoutTrailingBackslash(const wchar_t* text, std::size_t length) {
    return length > 0 && text[length - 1] == L'\\' ? length - 1 : length;
}

bool SameFolder(const wchar_t* entry, std::size_t entryLength, const wchar_t* folder) {
    const std::size_t a = WithoutTrailingBackslash(entry, entryLength);
    const std::size_t b = WithoutTrailingBackslash(folder, std::wcslen(folder));
    return a > 0 && CompareStringOrdinal(entry, static_cast<int>(a), folder, static_cast<int>(b), TRUE) == CSTR_EQUAL;
}

// The last entry of `path` that names `folder`, or null.
wchar_t* LastEntry(wchar_t* path, const wchar_t* folder, wchar_t** end) {
    wchar_t* found = nullptr;
    Entry entry{nullptr, nullptr};
    while (NextEntry(path, &entry)) {
        if (SameFolder(entry.start, static_cast<std::size_t>(entry.end - entry.start), folder)) {
            found = entry.start;
            *end = entry.end;
        }
    }
    return found;
}

// Takes the last entry of `path` that names `folder` out of it, in place,
// with the separator in front of it, or after it when it stands first: the
// exact inverse of appending it, or of setting it when PATH held nothing.
bool RemoveEntry(wchar_t* path, const wchar_t* folder) {
    wchar_t* end = nullptr;
    wchar_t* start = LastEntry(path, folder, &end);
    if (!start) return false;
    wchar_t* kept = end;
    wchar_t* to = start;
    if (start > path) {
        --to;
    } else if (*end == L';') {
        ++kept;
    }
    std::wmemmove(to, kept, std::wcslen(kept) + 1);
    return true;
}

// A value's raw bytes and type, or null when it is missing.
BYTE* ReadValue(HKEY key, const wchar_t* name, DWORD* type, DWORD* byteCount) {
    *byteCount = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, byteCount) != ERROR_SUCCESS) return nullptr;
    // Zeros after the bytes, so that a text stored without its null ends.
    auto* bytes = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, *byteCount + 2 * sizeof(wchar_t)));
    if (bytes && RegQueryValueExW(key, name, nullptr, type, bytes, byteCount) == ERROR_SUCCESS) return bytes;
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    return nullptr;
}

// A text value and its registry type, or null when it holds no text.
wchar_t* ReadText(HKEY key, const wchar_t* name, DWORD* type) {
    DWORD byteCount = 0;
    BYTE* bytes = ReadValue(key, name, type, &byteCount);
    if (bytes && *type != REG_SZ && *type != REG_EXPAND_SZ) {
        HeapFree(GetProcessHeap(), 0, bytes);
        return nullptr;
    }
    return reinterpret_cast<wchar_t*>(bytes);
}

// An empty PATH stays an empty value, with its null, as Windows keeps one.
bool WriteText(HKEY key, const wchar_t* name, DWORD type, const wchar_t* text) {
    const auto byteCount = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text), byteCount) == ERROR_SUCCESS;
}

HKEY OpenEnvironment() {
    HKEY environment = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &environment) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return environment;
}

// The note of what the install added: its own key, made only when it adds.
HKEY OpenNote(bool create) {
    HKEY note = nullptr;
    const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
    const LSTATUS status =
        create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNoteKey, 0, nullptr, 0, access, nullptr, &note, nullptr)
               : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNoteKey, 0, access, &note);
    return status == ERROR_SUCCESS ? note : nullptr;
}

// The note's key goes once nothing is left in it.
void DeleteNoteIfEmpty() {
    HKEY note = OpenNote(false);
    if (!note) return;
    DWORD subkeys = 1;
    DWORD values = 1;
    const bool empty = RegQueryInfoKeyW(note, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subkeys == 0 && values == 0;
    RegCloseKey(note);
    if (empty) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNoteKey);
}

// The system PATH with the folder at its end, unless it already names it;
// a PATH that is there but holds no text stays as it is.
void AddToSystemPath(const wchar_t* folder) {
    HKEY environment = OpenEnvironment();
    if (!environment) return;
    DWORD type = REG_EXPAND_SZ;
    wchar_t* path = ReadText(environment, L"PATH", &type);
    const bool missing =
        !path && RegQueryValueExW(environment, L"PATH", nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
    wchar_t* end = nullptr;
    if (missing || (path && !LastEntry(path, folder, &end))) {
        const std::size_t pathLength = path ? std::wcslen(path) : 0;
        wchar_t* added = NewText(static_cast<DWORD>(pathLength + 1 + std::wcslen(folder)));
        if (added) {
            if (pathLength > 0) {
                std::wmemcpy(added, path, pathLength);
                added[pathLength] = L';';
            }
            std::wcscat(added, folder);
            HKEY note = nullptr;
            if (WriteText(environment, L"PATH", missing ? REG_EXPAND_SZ : type, added) && (note = OpenNote(true))) {
                WriteText(note, kNoteValue, REG_SZ, folder);
                RegCloseKey(note);
            }
        }
        DeleteText(added);
    }
    DeleteText(path);
    RegCloseKey(environment);
}

// The system PATH without the entry that the install added, if it added one.
void RemoveFromSystemPath() {
    HKEY note = OpenNote(false);
    if (!note) return;
    DWORD noteType = 0;
    wchar_t* folder = ReadText(note, kNoteValue, &noteType);
    HKEY environment = folder ? OpenEnvironment() : nullptr;
    if (environment) {
        DWORD type = 0;
        wchar_t* path = ReadText(environment, L"PATH", &type);
        if (path && RemoveEntry(path, folder)) WriteText(environment, L"PATH", type, path);
        DeleteText(path);
        RegCloseKey(environment);
    }
    DeleteText(folder);
    RegDeleteValueW(note, kNoteValue);
    RegCloseKey(note);
    DeleteNoteIfEmpty();
}

// The rollback's data: for PATH and then the note, "-" when the value is
// missing, or its type, ":" and its bytes in hexadecimal; a blank between.
constexpr wchar_t kHexDigits[] = L"0123456789abcdef";

wchar_t* AppendValue(wchar_t* to, HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD byteCount = 0;
    BYTE* bytes = key ? ReadValue(key, name, &type, &byteCount) : nullptr;
    if (!bytes) {
        *to++ = L'-';
        return to;
    }
    to += wsprintfW(to, L"%lu:", type);
    for (DWORD i = 0; i < byteCount; ++i) {
        *to++ = kHexDigits[bytes[i] >> 4];
        *to++ = kHexDigits[bytes[i] & 15];
    }
    HeapFree(GetProcessHeap(), 0, bytes);
    return to;
}

DWORD ValueSize(HKEY key, const wchar_t* name) {
    DWORD byteCount = 0;
    if (key) RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &byteCount);
    return byteCount;
}

// Puts one value back as the data describes it, and returns where the next
// description starts, or null when the data is not as AppendValue makes it.
const wchar_t* RestoreValue(const wchar_t* data, HKEY key, const wchar_t* name) {
    if (*data == L'-') {
        if (key) RegDeleteValueW(key, name);
        return data + 1;
    }
    wchar_t* afterType = nullptr;
    const auto type = static_cast<DWORD>(std::wcstoul(data, &afterType, 10));
    if (afterType == data || *afterType != L':') return nullptr;
    const wchar_t* hex = afterType + 1;
    std::size_t digits = 0;
    while (std::wcschr(kHexDigits, hex[digits]) && hex[digits] != L'\0') ++digits;
    if (digits % 2 != 0) return nullptr;
    auto* bytes = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, digits / 2 + 1));
    if (!bytes) return nullptr;
    for (std::size_t i = 0; i < digits / 2; ++i) {
        bytes[i] = static_cast<BYTE>((std::wcschr(kHexDigits, hex[2 * i]) - kHexDigits) * 16 +
                                     (std::wcschr(kHexDigits, hex[2 * i + 1]) - kHexDigits));
    }
    if (key) RegSetValueExW(key, name, 0, type, bytes, static_cast<DWORD>(digits / 2));
    HeapFree(GetProcessHeap(), 0, bytes);
    return hex + digits;
}

}  // namespace

// Whatever it finds, the install and the uninstall go on: a PATH that
// cannot be read or written is no reason to leave Lullwait half installed.
extern "C" __declspec(dllexport) UINT __stdcall AddPathEntry(MSIHANDLE install) {
    wchar_t* folder = Property(install, L"CustomActionData");
    if (folder) AddToSystemPath(folder);
    DeleteText(folder);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemovePathEntry(MSIHANDLE /*install*/) {
    RemoveFromSystemPath();
    return ERROR_SUCCESS;
}

// Immediate, before the script runs: PATH and the note as they are, for
// RestorePath.
extern "C" __declspec(dllexport) UINT __stdcall NotePathForRollback(MSIHANDLE install) {
    HKEY environment = OpenEnvironment();
    HKEY note = OpenNote(false);
    // Each byte takes two digits; the type at most ten and its colon.
    const DWORD length = 2 * (ValueSize(environment, L"PATH") + ValueSize(note, kNoteValue)) + 2 * 12 + 1;
    wchar_t* data = NewText(length);
    if (data) {
        wchar_t* to = AppendValue(data, environment, L"PATH");
        *to++ = L' ';
        AppendValue(to, note, kNoteValue);
        MsiSetPropertyW(install, L"RestorePath", data);
    }
    DeleteText(data);
    if (note) RegCloseKey(note);
    if (environment) RegCloseKey(environment);
    return ERROR_SUCCESS;
}

// Rollback: PATH and the note back to their bytes before the script.
extern "C" __declspec(dllexport) UINT __stdcall RestorePath(MSIHANDLE install) {
    wchar_t* data = Property(install, L"CustomActionData");
    HKEY environment = data ? OpenEnvironment() : nullptr;
    if (environment) {
        const wchar_t* next = RestoreValue(data, environment, L"PATH");
        if (next && *next == L' ') {
            ++next;
            HKEY note = OpenNote(*next != L'-');
            RestoreValue(next, note, kNoteValue);
            if (note) RegCloseKey(note);
            DeleteNoteIfEmpty();
        }
        RegCloseKey(environment);
    }
    DeleteText(data);
    return ERROR_SUCCESS;
}

// Immediate, once the install or uninstall is done, in the user's session:
// tells the programs that watch for it, Explorer first, of the new PATH, as
// Windows Installer does after its own Environment table.
extern "C" __declspec(dllexport) UINT __stdcall AnnouncePath(MSIHANDLE /*install*/) {
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, nullptr);
    return ERROR_SUCCESS;
}
