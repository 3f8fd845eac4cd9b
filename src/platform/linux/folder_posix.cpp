#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileFacts facts_of(const struct stat& st);

namespace {

int fd_of(const Handle& h) { return static_cast<int>(h.raw()); }

int opened_directory(int fd, Handle& handle) {
    if (fd < 0) return errno;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
    if (error != 0) {
        close(fd);
        return error;
    }
    handle = Handle::adopt(fd);
    return 0;
}

// Six letters and digits in place of the last XXXXXX; false when there is none.
bool fill(std::string& name, size_t at) {
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (at == std::string::npos || getrandom(random, sizeof(random), 0) != sizeof(random))
        return false;
    for (size_t i = 0; i < 6; i++)
        name[at + i] = letters[random[i] % (sizeof(letters) - 1)];
    return true;
}

} // namespace

namespace {

// Opens `name` relative to `at` as a folder; a link, where none may be
// followed, is told apart from other files that are no directory.
int open_at(int at, const std::string& name, bool follow_links, Handle& handle) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    int fd = openat(at, name.c_str(), flags);
    // A folder one may write into but not list is still a place for new names.
    if (fd < 0 && errno == EACCES) fd = openat(at, name.c_str(), flags | O_PATH);
    int error = opened_directory(fd, handle);
    struct stat st;
    if (error == ENOTDIR && !follow_links &&
        fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
    return error;
}

} // namespace

int Folder::open(const std::string& path, bool follow_links) {
    where = path;
    return open_at(AT_FDCWD, path, follow_links, handle);
}

int Folder::open_child(const std::string& name, Folder& child) const {
    child.where = path_of(name);
    return open_at(fd_of(handle), name, false, child.handle);
}

std::string Folder::path_of(const std::string& name) const { return join_path(where, name); }

bool Folder::ownership(Ownership& found) const {
    struct stat st;
    if (fstat(fd_of(handle), &st) != 0) return false;
    found.mine = st.st_uid == geteuid();
    found.others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return true;
}

FileId Folder::id() const {
    struct stat st;
    FileId id;
    if (fstat(fd_of(handle), &st) == 0) id = facts_of(st).id;
    return id;
}

int Folder::list(std::vector<std::string>& names) const {
    // The listing moves the descriptor it reads, so it gets one of its own.
    int fd = openat(fd_of(handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        int error = errno;
        if (fd >= 0) close(fd);
        return error;
    }
    while (dirent* de = readdir(d))
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.emplace_back(de->d_name);
    closedir(d);
    return 0;
}

FileFacts Folder::facts(const std::string& name) const {
    struct stat st;
    if (fstatat(fd_of(handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return facts_of(st);
}

Handle Folder::create(const std::string& name) const {
    return Handle::adopt(openat(fd_of(handle), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666));
}

Handle Folder::create_unique(std::string& pattern) const {
    size_t at = pattern.rfind("XXXXXX");
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = pattern;
        if (!fill(name, at)) {
            errno = EINVAL;
            return Handle();
        }
        Handle made = create(name);
        if (made.valid()) {
            pattern = name;
            return made;
        }
        if (errno != EEXIST) return made;
    }
    return Handle();
}

std::FILE* Folder::open_regular(const std::string& name) const {
    int fd = openat(fd_of(handle), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    std::FILE* file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

int Folder::write_unique(std::string& pattern, const std::vector<uint8_t>& data) const {
    std::string name = pattern;
    Handle made = create_unique(name);
    if (!made.valid()) return errno;
    // Readable by its owner alone, as mkstemp makes it.
    int fd = fd_of(made);
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int error = errno;
    if (::close(static_cast<int>(made.release())) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        pattern = name;
        return 0;
    }
    remove(name);
    return error;
}

int Folder::rename_noreplace(const std::string& from, const std::string& to) const {
    int fd = fd_of(handle);
    if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without it: a second name, then the first goes.
    if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return -1;
    unlinkat(fd, from.c_str(), 0);
    return 0;
}

void Folder::remove(const std::string& name) const { unlinkat(fd_of(handle), name.c_str(), 0); }

void Folder::sync() const { fsync(fd_of(handle)); }

} // namespace platform
