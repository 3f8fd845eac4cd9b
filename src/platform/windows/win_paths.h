// UTF-8 names as the wide Windows calls take them, and Windows errors as
// errno values, for the files and directories of the Windows layer.
#pragma once

#include <windows.h>

#include <cerrno>
#include <string>

namespace platform {
namespace win {

// `path` in UTF-16 with backslashes (which \\?\ names need); false with
// errno when it is no UTF-8.
inline bool widen(const std::string& path, std::wstring& wide) {
    wide.clear();
    if (path.empty()) return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) {
        errno = EILSEQ;
        return false;
    }
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        &wide[0], n);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return true;
}

inline bool widen(const char* path, std::wstring& wide) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return widen(std::string(path), wide);
}

// Backslashes made slashes, for splitting a path here.
inline std::string forward(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// A name from Windows as UTF-8, with its backslashes: the paths kelv shows
// are pasted into cmd.
inline std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

// \\?\C:\dir as C:\dir, \\?\UNC\srv\share as \\srv\share.
inline std::string without_device_prefix(const std::string& path) {
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
    return path;
}

// How much of a slashed path is its root, which no mkdir makes: C:/, //srv/share/, /.
inline size_t root_length(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && path[2] == '/' ? 3 : 2;
    if (path.compare(0, 2, "//") == 0) {
        size_t server = path.find('/', 2);
        if (server == std::string::npos) return path.size();
        size_t share = path.find('/', server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    return path.compare(0, 1, "/") == 0 ? 1 : 0;
}

inline int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
    }
}

} // namespace win
} // namespace platform
