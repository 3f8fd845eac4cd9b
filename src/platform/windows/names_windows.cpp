// Names in the file system on Windows: unique temporary names, renames,
// folders made, and what a name is.
#define _CRT_RAND_S
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "platform/windows/win_files.h"
#include "platform/windows/win_paths.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>

namespace platform {

namespace win {

namespace {

// Puts six random letters and digits in place of the pattern's XXXXXX.
bool fill_pattern(std::string& pattern) {
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return false;
    }
    for (size_t i = pattern.size() - 6; i < pattern.size(); i++) {
        unsigned int r = 0;
        if (rand_s(&r) != 0) r = static_cast<unsigned int>(GetTickCount64() * 2654435761u + i);
        pattern[i] = letters[r % (sizeof(letters) - 1)];
    }
    return true;
}

bool write_all(HANDLE h, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(h, data, piece, &done, nullptr)) {
            errno = win::errno_of(GetLastError());
            return false;
        }
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

} // namespace

// A new file from `pattern`, tried under fresh names while they are taken;
// `pattern` keeps its XXXXXX when none is made.
HANDLE create_new(std::string& pattern, DWORD access) {
    const std::string given = pattern;
    for (int attempt = 0; attempt < 100; attempt++) {
        pattern = given;
        if (!fill_pattern(pattern)) break;
        HANDLE h = open_path(pattern, access, CREATE_NEW);
        if (h != INVALID_HANDLE_VALUE) return h;
        if (errno != EEXIST) break;
    }
    int error = errno;
    pattern = given;
    errno = error;
    return INVALID_HANDLE_VALUE;
}

} // namespace win

using namespace win;

std::FILE* create_unique(std::string& pattern, bool) {
    // A new file takes the permissions its folder hands down, as every new
    // file on Windows does.
    HANDLE h = create_new(pattern, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::FILE* file = stream_owning(h, _O_WRONLY, "wb");
    if (file == nullptr) {
        int error = errno;
        delete_path(pattern);
        errno = error;
    }
    return file;
}

int make_directories(const std::string& path) {
    std::string unix = win::forward(path);
    for (size_t at = win::root_length(unix) + 1; at <= unix.size(); at++) {
        if (at < unix.size() && unix[at] != '/') continue;
        if (unix[at - 1] == '/') continue;
        std::string part = unix.substr(0, at);
        std::wstring wide;
        if (!win::widen(part, wide)) return errno;
        if (CreateDirectoryW(wide.c_str(), nullptr)) continue;
        int error = win::errno_of(GetLastError());
        DWORD why;
        DWORD attributes = attributes_of(part, why);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            return ENOTDIR;
        }
        return error;
    }
    return 0;
}

int write_unique(std::string& pattern, const std::vector<uint8_t>& data) {
    HANDLE h = create_new(pattern, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return errno;
    bool ok = write_all(h, data.data(), data.size());
    if (ok && !FlushFileBuffers(h)) {
        ok = false;
        errno = win::errno_of(GetLastError());
    }
    int error = errno;
    if (!CloseHandle(h) && ok) {
        ok = false;
        error = win::errno_of(GetLastError());
    }
    if (ok) return 0;
    delete_path(pattern);
    return error;
}

int rename_noreplace(const char* from, const char* to) {
    std::wstring wide_from, wide_to;
    if (!win::widen(from, wide_from) || !win::widen(to, wide_to)) return -1;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    errno = win::errno_of(GetLastError());
    return -1;
}

int replace_file(const char* from, const char* to) {
    std::wstring wide_from, wide_to;
    if (!win::widen(from, wide_from) || !win::widen(to, wide_to)) return -1;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = win::errno_of(GetLastError());
    return -1;
}

void remove_now(const char* path) {
    // On Windows this runs in the console's control thread, not in a signal
    // handler: it may allocate.
    delete_path(path);
}

int directory_error(const std::string& path) {
    DWORD error;
    DWORD attributes = attributes_of(path, error);
    if (attributes == INVALID_FILE_ATTRIBUTES) return win::errno_of(error);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

bool name_taken(const std::string& path) {
    DWORD error;
    return attributes_of(path, error) != INVALID_FILE_ATTRIBUTES || !not_found(error);
}

bool free_name(std::string& pattern) {
    HANDLE h = create_new(pattern, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    delete_path(pattern);
    return true;
}

bool is_directory(const std::string& path) { return file_facts(path).kind == Kind::directory; }

long long file_size(const std::string& path) {
    FileFacts facts = file_facts(path);
    return facts.kind == Kind::none ? -1 : facts.size;
}

bool is_absolute(const char* path) {
    if (path == nullptr) return false;
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    if (letter) return path[1] == ':' && slash(path[2]);
    return slash(path[0]) && slash(path[1]);
}

PathStyle path_style() { return PathStyle::windows; }

std::string temporary_directory() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::string dir = win::narrow(std::wstring(buffer, n));
    while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') &&
           dir[dir.size() - 2] != ':')
        dir.pop_back();
    return dir;
}

} // namespace platform
