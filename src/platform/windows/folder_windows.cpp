// Windows has no calls relative to an open folder; instead the folder is held
// open without FILE_SHARE_DELETE, so that neither it nor a folder above it can
// be renamed or removed while its names are used by path.
#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include "platform/windows/win_paths.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

HANDLE handle_of(const Handle& h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h.raw()));
}

int held(const std::string& path, bool follow_links, Handle& handle) {
    std::wstring wide;
    if (!win::widen(path, wide)) return errno;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win::errno_of(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    int error = 0;
    if (!GetFileInformationByHandle(h, &info))
        error = win::errno_of(GetLastError());
    else if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        error = ELOOP;
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        error = ENOTDIR;
    if (error != 0) {
        CloseHandle(h);
        return error;
    }
    handle = Handle::adopt(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
    return 0;
}

} // namespace

int Folder::open(const std::string& path, bool follow_links) {
    where = path;
    return held(path, follow_links, handle);
}

int Folder::open_child(const std::string& name, Folder& child) const {
    child.where = path_of(name);
    return held(child.where, false, child.handle);
}

std::string Folder::path_of(const std::string& name) const { return join_path(where, name); }

bool Folder::ownership(Ownership& found) const { return platform::ownership(where, found); }

FileId Folder::id() const {
    BY_HANDLE_FILE_INFORMATION info;
    FileId id;
    if (GetFileInformationByHandle(handle_of(handle), &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.inode =
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return id;
}

int Folder::list(std::vector<std::string>& names) const { return list_directory(where, names); }

FileFacts Folder::facts(const std::string& name) const { return file_facts(path_of(name), false); }

Handle Folder::create(const std::string& name) const { return open_output(path_of(name), true); }

Handle Folder::create_unique(std::string& pattern) const {
    size_t at = pattern.rfind("XXXXXX");
    if (at == std::string::npos) {
        errno = EINVAL;
        return Handle();
    }
    // The platform's own unique names take the XXXXXX at the end.
    std::string head = path_of(pattern.substr(0, at + 6)), tail = pattern.substr(at + 6);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = head;
        if (!free_name(name)) return Handle();
        Handle made = open_output(name + tail, true);
        if (made.valid()) {
            pattern = name.substr(name.size() - (at + 6)) + tail;
            return made;
        }
        if (errno != EEXIST) return made;
    }
    return Handle();
}

std::FILE* Folder::open_regular(const std::string& name) const {
    if (facts(name).kind != Kind::regular) return nullptr;
    return open_regular_input(path_of(name));
}

int Folder::write_unique(std::string& pattern, const std::vector<uint8_t>& data) const {
    std::string path = path_of(pattern);
    int error = platform::write_unique(path, data);
    if (error == 0) pattern = path.substr(path.size() - pattern.size());
    return error;
}

int Folder::rename_noreplace(const std::string& from, const std::string& to) const {
    return platform::rename_noreplace(path_of(from).c_str(), path_of(to).c_str());
}

void Folder::remove(const std::string& name) const { remove_now(path_of(name).c_str()); }

void Folder::sync() const {}

} // namespace platform
