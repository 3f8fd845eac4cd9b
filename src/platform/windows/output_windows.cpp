// The output file's own services on Windows: the open target, its facts and
// own name, and the temporary file that replaces it.
#include "platform/api/files.h"
#include "platform/windows/win_files.h"
#include "platform/windows/win_paths.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <vector>

namespace platform {

using namespace win;

void Handle::close() {
    if (value >= 0) CloseHandle(handle_of(*this));
    value = -1;
}

Handle open_output(const std::string& path, bool exclusive) {
    HANDLE h = open_path(path, GENERIC_WRITE, exclusive ? CREATE_NEW : OPEN_ALWAYS);
    // A read-only file is refused as Windows itself refuses it, whoever runs
    // this (Wine's administrator may write through the attribute).
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        CloseHandle(h);
        errno = EACCES;
        return Handle();
    }
    return adopt(h);
}

Handle create_new(const std::string& path) { return open_output(path, true); }

bool open_facts(const Handle& file, OpenFacts& found) {
    return facts_of(handle_of(file), found.facts, &found.links);
}

bool missing(const std::string& path) {
    DWORD error;
    return lookup(path, true, error).kind == Kind::none && not_found(error);
}

std::string own_path(const Handle& file, const std::string& given) {
    FileFacts mine;
    if (!facts_of(handle_of(file), mine) || mine.kind != Kind::regular) return "";
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n =
        GetFinalPathNameByHandleW(handle_of(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(handle_of(file), buffer.data(),
                                      static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n > 0 && n < buffer.size()) {
        std::string path = win::without_device_prefix(win::narrow(std::wstring(buffer.data(), n)));
        FileFacts found = file_facts(path);
        if (found.kind == Kind::regular && found.id == mine.id) return path;
    }
    FileFacts found = file_facts(given, false);
    if (found.kind == Kind::regular && found.id == mine.id) return given;
    return "";
}

Handle create_unique(std::string& pattern) {
    return adopt(create_new(pattern, GENERIC_READ | GENERIC_WRITE));
}

// Windows keeps who may do what in ACLs, which a new file inherits from its
// folder: only the read-only attribute is the old file's to hand on.
bool take_owner_and_mode(const Handle& file, const Handle& like) {
    BY_HANDLE_FILE_INFORMATION old_info, new_info;
    if (!GetFileInformationByHandle(handle_of(like), &old_info) ||
        !GetFileInformationByHandle(handle_of(file), &new_info))
        return true;
    if (!(old_info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = new_info.dwFileAttributes | FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof(basic));
    return true;
}

std::FILE* stream_over(Handle& file, bool share) {
    std::FILE* stream = stream_of_copy(handle_of(file), _O_WRONLY, "wb");
    if (stream != nullptr && !share) file.close();
    return stream;
}

bool copy_over(const Handle& from, const Handle& to) {
    HANDLE in = handle_of(from), out = handle_of(to);
    std::vector<char> buffer(65536);
    unsigned long long at = 0;
    for (;;) {
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return false;
        }
        if (n == 0) break;
        for (DWORD done = 0; done < n;) {
            OVERLAPPED place = {};
            unsigned long long target = at + done;
            place.Offset = static_cast<DWORD>(target);
            place.OffsetHigh = static_cast<DWORD>(target >> 32);
            DWORD w = 0;
            if (!WriteFile(out, buffer.data() + done, n - done, &w, &place) || w == 0) return false;
            done += w;
        }
        at += n;
    }
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(out, end, nullptr, FILE_BEGIN) && SetEndOfFile(out) &&
           FlushFileBuffers(out);
}

} // namespace platform
