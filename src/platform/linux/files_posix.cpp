#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Undoes the O_NONBLOCK that served only the open, so that later reads and writes wait as usual.
bool blocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0; }

// Takes the descriptor over: the stream owns it after a success, and a failure closes it here.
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
    // A non-blocking open of a FIFO succeeds even without a writer, so a poll with zero wait
    // decides: a FIFO with nothing to report at that moment is refused.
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
    // The exclusive open comes first because only O_EXCL tells whether this call made the file.
    // EEXIST leads to the second open without O_CREAT, which fails if the file has vanished in
    // between.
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

namespace {

// The regular file a whole read reads, its size accepted; -1 with `whole` saying why not.
int open_whole(const std::string& path, const std::function<bool(size_t)>& accept,
               WholeFile& whole) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        whole.error = errno;
        return -1;
    }
    struct stat st;
    whole.error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (whole.error != 0 || !S_ISREG(st.st_mode)) {
        if (whole.error == 0) whole.outcome = WholeFile::not_regular;
        close(fd);
        return -1;
    }
    whole.size = static_cast<size_t>(st.st_size);
    if (accept && !accept(whole.size)) {
        whole.outcome = WholeFile::refused;
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `n` bytes; false with `whole.error` set at an error or an early end.
bool read_some(int fd, uint8_t* into, size_t n, size_t& got, WholeFile& whole) {
    for (;;) {
        ssize_t r = ::read(fd, into, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            whole.error = r < 0 ? errno : EIO;
            return false;
        }
        got = static_cast<size_t>(r);
        return true;
    }
}

} // namespace

WholeFile read_whole_file(const std::string& path, std::vector<uint8_t>& data,
                          const std::function<bool(size_t)>& accept) {
    WholeFile whole;
    int fd = open_whole(path, accept, whole);
    if (fd < 0) return whole;
    data.resize(whole.size);
    for (size_t got = 0, n = 0; got < whole.size; got += n)
        if (!read_some(fd, data.data() + got, whole.size - got, n, whole)) {
            close(fd);
            return whole;
        }
    close(fd);
    whole.outcome = WholeFile::ok;
    return whole;
}

WholeFile read_file_in_pieces(const std::string& path,
                              const std::function<void(const uint8_t*, size_t)>& piece,
                              const std::function<bool(size_t)>& accept) {
    WholeFile whole;
    int fd = open_whole(path, accept, whole);
    if (fd < 0) return whole;
    struct Closing {
        int fd;
        ~Closing() { close(fd); }
    } closing{fd}; // `piece` may throw
    std::vector<uint8_t> buffer(std::min<size_t>(whole.size, 1 << 16));
    for (size_t got = 0, n = 0; got < whole.size; got += n) {
        if (!read_some(fd, buffer.data(), std::min(buffer.size(), whole.size - got), n, whole))
            return whole;
        piece(buffer.data(), n);
    }
    whole.outcome = WholeFile::ok;
    return whole;
}

FileFacts facts_of(const struct stat& st) {
    FileFacts facts;
    facts.kind = S_ISREG(st.st_mode)   ? Kind::regular
                 : S_ISDIR(st.st_mode) ? Kind::directory
                                       : Kind::other;
    facts.size = static_cast<long long>(st.st_size);
    facts.id = id_of(st);
    facts.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return facts;
}

FileFacts file_facts(const std::string& path, bool follow_links) {
    struct stat st;
    // Each stat failure, not just a missing name, yields the defaults: kind none and size -1.
    if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return {};
    return facts_of(st);
}

int probe_input(const std::string& path, FileFacts& facts) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int got = fstat(fd, &st);
    int error = errno;
    close(fd);
    if (got != 0) return error;
    facts = facts_of(st);
    return 0;
}

bool writable(std::FILE* file) {
    int flags = fcntl(fileno(file), F_GETFL);
    // The access mode is a field, not a flag, and O_RDONLY is 0 on Linux, so the masked value has
    // to be compared.
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool flush_and_sync(std::FILE* file) {
    // The flush must come first: fsync covers only what has left stdio's buffer for the kernel.
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0 || errno == EINVAL || errno == EROFS;
}

void sync_directory_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    // "out.bin" gives ".", "/out.bin" gives "/" and "a/out.bin" gives "a".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

size_t name_max(const std::string& dir) {
    long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    return most <= 0 ? 255 : static_cast<size_t>(most);
}

std::FILE* create_unique(std::string& pattern, bool usual_mode) {
    // mkostemp writes the chosen name into the pattern and makes the file with mode 0600.
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool ok = true;
    if (usual_mode) {
        // As an open with 0666 would have made it.
        mode_t mask = umask(0);
        // The umask can be read only by setting it, so the old value goes straight back. With 022
        // the file gets 0644.
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    std::FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        int error = errno;
        close(fd);
        unlink(pattern.c_str());
        errno = error;
    }
    return file;
}

int make_directories(const std::string& path) {
    // Each prefix that ends before a slash or at the end of the path is made in turn, and repeated
    // slashes are skipped: "/a//b" makes "/a", then "/a//b". An empty path makes nothing and
    // returns 0.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/') continue;
        if (path[at - 1] == '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) == 0) continue;
        int error = errno;
        struct stat st;
        // Whatever error mkdir gave, a directory that is already there is good enough.
        if (stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return ENOTDIR;
        }
        return error;
    }
    return 0;
}

namespace {

bool write_all(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, yet the caller reports one.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int write_unique(std::string& pattern, const std::vector<uint8_t>& data) {
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return errno;
    bool ok = write_all(fd, data) && fsync(fd) == 0;
    int err = errno;
    // A file system may report a failed write only at close, so its result counts too; an earlier
    // error is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) return 0;
    unlink(pattern.c_str());
    return err;
}

int rename_noreplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These two errors are taken as lack of support and lead to the fallback; EEXIST returns here.
    // link also refuses a taken name, so neither way replaces a file.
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

namespace platform {

namespace {

int fd_of(const Handle& h) { return static_cast<int>(h.raw()); }

} // namespace

// Resetting the value makes a second close, or the destructor after it, do nothing.
void Handle::close() {
    if (value >= 0) ::close(static_cast<int>(value));
    value = -1;
}

// Without O_TRUNC an existing file keeps its content. A failed open gives -1, which adopt turns
// into an invalid Handle.
Handle open_output(const std::string& path, bool exclusive) {
    int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (exclusive) flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Handle::adopt(fd);
}

Handle create_new(const std::string& path) {
    return Handle::adopt(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
}

bool open_facts(const Handle& file, OpenFacts& found) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return false;
    found.facts = facts_of(st);
    found.links = static_cast<unsigned long long>(st.st_nlink);
    return true;
}

bool missing(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string own_path(const Handle& file, const std::string& given) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return "";
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd_of(file));
    char buf[4096];
    // readlink adds no terminating null, so the string below is built from the length.
    ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    struct stat found;
    if (n > 0 && buf[0] == '/') {
        std::string path(buf, static_cast<size_t>(n));
        // The kernel's text for a removed file ends in " (deleted)", so a path counts only if it
        // still leads to the same device and inode.
        if (stat(path.c_str(), &found) == 0 && id_of(found) == id_of(st)) return path;
    }
    // lstat rejects a symbolic link here: a rename onto it would replace the link, not the file it
    // leads to.
    if (lstat(given.c_str(), &found) == 0 && S_ISREG(found.st_mode) && id_of(found) == id_of(st))
        return given;
    return "";
}

Handle create_unique(std::string& pattern) {
    return Handle::adopt(mkostemp(&pattern[0], O_CLOEXEC));
}

bool take_owner_and_mode(const Handle& file, const Handle& like) {
    struct stat st;
    // The owner goes first: setting the mode earlier would grant the group bits to the file's
    // former group.
    return fstat(fd_of(like), &st) == 0 && fchown(fd_of(file), st.st_uid, st.st_gid) == 0 &&
           fchmod(fd_of(file), st.st_mode & 0777) == 0;
}

std::FILE* stream_over(Handle& file, bool share) {
    if (!share) {
        std::FILE* stream = fdopen(fd_of(file), "wb");
        // The stream now closes the descriptor, so the Handle must let go or it would be closed
        // twice. After a failure the Handle still owns it.
        if (stream != nullptr) file.release();
        return stream;
    }
    // The duplicate has its own lifetime, so closing the stream leaves the Handle open; both share
    // one file position.
    int fd = dup(fd_of(file));
    std::FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (stream == nullptr && fd >= 0) ::close(fd);
    return stream;
}

// Explicit offsets leave both file positions alone. With full reads, 70000 bytes go over as 65536
// and 4464; the final cut at 70000 removes any longer tail that the target had.
bool copy_over(const Handle& from, const Handle& to) {
    char buf[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd_of(from), buf, sizeof(buf), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(fd_of(to), buf + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return ftruncate(fd_of(to), at) == 0 && fsync(fd_of(to)) == 0;
}

} // namespace platform

namespace platform {

// rename works within one file system only; across two it fails with EXDEV.
int replace_file(const char* from, const char* to) { return std::rename(from, to); }

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

PathStyle path_style() { return PathStyle::posix; }

std::string temporary_directory() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp.
    return is_absolute(tmp) ? tmp : "/tmp";
}

} // namespace platform
