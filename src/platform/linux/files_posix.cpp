#include "platform/api/files.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileId id_of(const struct stat& st) {
    FileId id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return id;
}

bool blocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0; }

std::FILE* stream(int fd, const char* mode) {
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

} // namespace

bool file_id(const std::string& path, FileId& id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id = id_of(st);
    return true;
}

bool file_id(std::FILE* file, FileId& id) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return false;
    id = id_of(st);
    return true;
}

std::FILE* open_input(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    struct pollfd ready = {fd, POLLIN, 0};
    if (fstat(fd, &st) != 0 || (S_ISFIFO(st.st_mode) && poll(&ready, 1, 0) != 1) || !blocking(fd)) {
        close(fd);
        return nullptr;
    }
    return stream(fd, "rb");
}

std::FILE* open_regular_input(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return stream(fd, "rb");
}

std::FILE* open_for_append(const std::string& path, bool& created) {
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    created = true;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) return nullptr;
    blocking(fd);
    return stream(fd, "a");
}

WholeFile read_whole_file(const std::string& path, std::vector<uint8_t>& data,
                          const std::function<bool(size_t)>& accept) {
    WholeFile whole;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        whole.error = errno;
        return whole;
    }
    struct stat st;
    whole.error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (whole.error != 0 || !S_ISREG(st.st_mode)) {
        if (whole.error == 0) whole.outcome = WholeFile::not_regular;
        close(fd);
        return whole;
    }
    whole.size = static_cast<size_t>(st.st_size);
    if (accept && !accept(whole.size)) {
        whole.outcome = WholeFile::refused;
        close(fd);
        return whole;
    }
    data.resize(whole.size);
    size_t got = 0;
    while (got < whole.size) {
        ssize_t n = ::read(fd, data.data() + got, whole.size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole.error = n < 0 ? errno : EIO;
            close(fd);
            return whole;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    whole.outcome = WholeFile::ok;
    return whole;
}

FileFacts file_facts(const std::string& path, bool follow_links) {
    FileFacts facts;
    struct stat st;
    if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return facts;
    facts.kind = S_ISREG(st.st_mode)   ? Kind::regular
                 : S_ISDIR(st.st_mode) ? Kind::directory
                                       : Kind::other;
    facts.size = static_cast<long long>(st.st_size);
    return facts;
}

bool writable(std::FILE* file) {
    int flags = fcntl(fileno(file), F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool flush_and_sync(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0 || errno == EINVAL || errno == EROFS;
}

void sync_directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int rename_noreplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without it: a second name, then the first goes.
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

void remove_now(const char* path) { unlink(path); }

int directory_error(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
}

bool name_taken(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool free_name(std::string& pattern) {
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    unlink(pattern.c_str());
    return true;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace platform
