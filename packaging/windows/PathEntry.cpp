// The MSI's uninstall half of Lullwait's entry on the system PATH, a custom
// action in the installer's Binary table. The install appends ";<folder>"
// through the Environment table, whose standard removal takes the folder
// away with a separator. Wine's msiexec takes the separator after it, and
// an appended entry has none after it, so PATH was left ending in ";".
// This action runs just before that removal and takes the folder away with
// the separator in front of it, the exact inverse of the append; the
// standard removal then finds nothing left to take away.
//
// Deferred and run as the system, as the standard action is: the folder
// comes in CustomActionData, the property of the action's name, which an
// immediate action sets once the folders are known (msi.cmake).

#include <cwchar>

#include <windows.h>

#include <msiquery.h>

namespace {

constexpr wchar_t kEnvironmentKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";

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

// Takes the first entry of `path` that is `entry` out of it, in place, with
// the separator in front of it, or after it when it stands first: the
// exact inverse of appending it, or of setting it when PATH held nothing.
bool RemoveEntry(wchar_t* path, const wchar_t* entry) {
    const std::size_t entryLength = std::wcslen(entry);
    for (wchar_t* start = path;;) {
        wchar_t* end = std::wcschr(start, L';');
        if (!end) end = start + std::wcslen(start);
        if (static_cast<std::size_t>(end - start) == entryLength && std::wmemcmp(start, entry, entryLength) == 0) {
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
        if (*end == L'\0') return false;
        start = end + 1;
    }
}

// PATH's text and its registry type, or null when it holds no text.
wchar_t* ReadPath(HKEY environment, DWORD* type) {
    DWORD byteCount = 0;
    if (RegQueryValueExW(environment, L"PATH", nullptr, type, nullptr, &byteCount) != ERROR_SUCCESS ||
        (*type != REG_SZ && *type != REG_EXPAND_SZ)) {
        return nullptr;
    }
    // The text as stored, with or without its null: NewText's zeros end it.
    wchar_t* path = NewText(byteCount / sizeof(wchar_t));
    if (path && RegQueryValueExW(environment, L"PATH", nullptr, type, reinterpret_cast<BYTE*>(path), &byteCount) ==
                    ERROR_SUCCESS) {
        return path;
    }
    DeleteText(path);
    return nullptr;
}

void WritePath(HKEY environment, DWORD type, const wchar_t* path) {
    if (path[0] == L'\0') {
        RegDeleteValueW(environment, L"PATH");
        return;
    }
    const auto byteCount = static_cast<DWORD>((std::wcslen(path) + 1) * sizeof(wchar_t));
    RegSetValueExW(environment, L"PATH", 0, type, reinterpret_cast<const BYTE*>(path), byteCount);
}

// The system PATH without the folder.
void RemoveFromSystemPath(const wchar_t* folder) {
    HKEY environment = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &environment) !=
        ERROR_SUCCESS) {
        return;
    }
    DWORD type = 0;
    wchar_t* path = ReadPath(environment, &type);
    if (path && RemoveEntry(path, folder)) WritePath(environment, type, path);
    DeleteText(path);
    RegCloseKey(environment);
}

}  // namespace

// Whatever it finds, the uninstall goes on: where this action could take
// nothing away, the standard removal after it still takes the entry away.
// Windows Installer tells the system of the new environment once the
// uninstall is done, as after its own removal.
extern "C" __declspec(dllexport) UINT __stdcall RemovePathEntry(MSIHANDLE install) {
    wchar_t* folder = Property(install, L"CustomActionData");
    if (folder) RemoveFromSystemPath(folder);
    DeleteText(folder);
    return ERROR_SUCCESS;
}
