#include "files/OutputFile.h"

#include "files/Interrupt.h"
#include "protocol/Result.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

int (*OutputFile::rename_file)(const char*, const char*) = ::rename;

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path under which the opened file can be replaced, or empty.
std::string own_path(int fd, const struct stat& st, const std::string& given) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    struct stat found;
    if (n > 0 && buf[0] == '/') {
        std::string path(buf, static_cast<size_t>(n));
        if (stat(path.c_str(), &found) == 0 && same_file(found, st)) return path;
    }
    if (lstat(given.c_str(), &found) == 0 && S_ISREG(found.st_mode) && same_file(found, st))
        return given;
    return "";
}

void split(const std::string& path, std::string& dir, std::string& base) {
    std::string::size_type slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_directory(const std::string& path) {
    std::string dir, base;
    split(path, dir, base);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

OutputFile::OutputFile(std::string name) : target(std::move(name)) {}

OutputFile::~OutputFile() {
    interrupt::Hold hold;
    if (target_fd >= 0) close(target_fd);
    drop_temp();
    interrupt::remove_when_killed(0, nullptr);
}

FILE* OutputFile::open() {
    interrupt::Hold hold;
    // As a write would open it, without emptying it: links are followed only
    // where the kernel allows, and a FIFO without a reader fails at once.
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    target_fd = ::open(target.c_str(), flags | O_EXCL, 0666);
    if (target_fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        struct stat named;
        created = stat(target.c_str(), &named) != 0 && errno == ENOENT; // a dangling link
        target_fd = ::open(target.c_str(), flags, 0666);
    }
    if (target_fd < 0) return nullptr;
    fcntl(target_fd, F_SETFL, fcntl(target_fd, F_GETFL) & ~O_NONBLOCK);

    struct stat st;
    if (fstat(target_fd, &st) != 0) {
        close(target_fd);
        target_fd = -1;
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) real = own_path(target_fd, st, target);
    created_dev = st.st_dev;
    created_ino = st.st_ino;

    // A new file holds nothing to keep, and a pipe or a device cannot be replaced.
    if (created || !S_ISREG(st.st_mode)) {
        mode = Mode::direct;
        if (created && !real.empty()) interrupt::remove_when_killed(0, real.c_str());
        FILE* stream = fdopen(target_fd, "wb");
        if (stream != nullptr) target_fd = -1;
        return stream;
    }

    if (!real.empty() && st.st_nlink == 1) {
        std::string dir, base;
        split(real, dir, base);
        // The replacement must look like the file it replaces, minus setuid and setgid.
        if (make_temp(dir, base) && fchown(temp_fd, st.st_uid, st.st_gid) == 0 &&
            fchmod(temp_fd, st.st_mode & 0777) == 0)
            mode = Mode::replace;
        else
            drop_temp();
    }
    if (mode == Mode::none) {
        std::string dir, base;
        split(real.empty() ? target : real, dir, base);
        const char* tmp = std::getenv("TMPDIR");
        if (!make_temp(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", base)) {
            close(target_fd);
            target_fd = -1;
            return nullptr;
        }
        mode = Mode::in_place;
    }
    interrupt::remove_when_killed(0, temp.c_str());
    int fd = dup(temp_fd);
    FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (stream == nullptr) {
        if (fd >= 0) close(fd);
        drop_temp();
        close(target_fd);
        target_fd = -1;
        mode = Mode::none;
    }
    return stream;
}

bool OutputFile::abandon() {
    interrupt::Hold hold;
    bool freed = false;
    struct stat st;
    if (fresh() && lstat(real.c_str(), &st) == 0 && st.st_dev == created_dev &&
        st.st_ino == created_ino && unlink(real.c_str()) == 0) {
        sync_directory(real);
        freed = true;
    }
    interrupt::remove_when_killed(0, nullptr);
    mode = Mode::none;
    return freed;
}

bool OutputFile::make_temp(const std::string& dir, const std::string& base) {
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    const std::string suffix = ".kelv-XXXXXX";
    // The target's own name may use the whole limit; the temporary one is cut to fit.
    std::string shown = base;
    size_t room = static_cast<size_t>(name_max) - suffix.size() - 1;
    if (shown.size() > room) shown.resize(room);
    std::string pattern = (dir == "/" ? "" : dir) + "/." + shown + suffix;
    temp_fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (temp_fd < 0) return false;
    temp = pattern;
    return true;
}

void OutputFile::drop_temp() {
    if (temp_fd >= 0) close(temp_fd);
    temp_fd = -1;
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
}

bool OutputFile::copy_into_target() {
    char buf[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(temp_fd, buf, sizeof(buf), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(target_fd, buf + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return ftruncate(target_fd, at) == 0 && fsync(target_fd) == 0;
}

int OutputFile::commit(int result) {
    interrupt::Hold hold;
    bool success = result == RES_SUCCESS;
    switch (mode) {
    case Mode::none: break;
    case Mode::direct:
        if (created && !real.empty()) sync_directory(real);
        break;
    case Mode::replace:
    case Mode::in_place:
        if (!success) {
            drop_temp();
            kept = true;
            break;
        }
        if (mode == Mode::replace) {
            if (rename_file(temp.c_str(), real.c_str()) != 0) {
                kept = true;
                result = RES_FILE_WRITE;
            } else {
                temp.clear();
                sync_directory(real);
            }
        } else if (!copy_into_target()) {
            result = RES_FILE_WRITE;
        }
        if (result == RES_FILE_WRITE) {
            // The whole dump is there and must outlive the failure.
            left = temp;
            temp.clear();
        }
        drop_temp();
        break;
    }
    interrupt::remove_when_killed(0, nullptr);
    mode = Mode::none;
    return result;
}
