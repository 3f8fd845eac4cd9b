#include "platform/api/dirs.h"

#include "platform/api/files.h"
#include "platform/windows/win_paths.h"

#include <windows.h>

namespace platform {

namespace {

// An environment variable's folder as UTF-8, as Windows writes it; empty
// when it is unset or not absolute.
std::string folder_from(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return "";
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, &value[0], n);
    value.resize(n);
    std::string folder = win::narrow(value);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return is_absolute(folder.c_str()) ? folder : "";
}

} // namespace

std::string account_home() { return folder_from(L"USERPROFILE"); }

std::string user_place(Place which) {
    return folder_from(which == Place::data ? L"APPDATA" : L"LOCALAPPDATA");
}

int list_directory(const std::string& dir, std::vector<std::string>& names) {
    std::wstring pattern;
    if (dir.empty()) return ENOENT;
    if (!win::widen(dir, pattern)) return errno;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        int why = directory_error(dir);
        // A drive's root holds no . and .., so an empty one finds nothing at all.
        if (why == 0 && error == ERROR_FILE_NOT_FOUND) return 0;
        return why != 0 ? why : win::errno_of(error);
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(win::narrow(name));
    } while (FindNextFileW(h, &found));
    DWORD error = GetLastError();
    FindClose(h);
    return error == ERROR_NO_MORE_FILES ? 0 : win::errno_of(error);
}

// A new folder takes the permissions its parent hands down, the Windows
// convention, whoever it is for.
int make_directory(const std::string& path, Access) {
    std::wstring wide;
    if (!win::widen(path, wide)) return errno;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : win::errno_of(GetLastError());
}

int remove_directory(const std::string& path) {
    std::wstring wide;
    if (!win::widen(path, wide)) return errno;
    return RemoveDirectoryW(wide.c_str()) ? 0 : win::errno_of(GetLastError());
}

// Who may write into a folder is in its ACL, which is not examined here: a
// folder that exists counts as the user's own and closed to others.
bool ownership(const std::string& path, Ownership& found) {
    if (file_facts(path).kind == Kind::none) return false;
    found.mine = true;
    found.others_write = false;
    return true;
}

} // namespace platform
