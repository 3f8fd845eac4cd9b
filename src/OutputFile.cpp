#include "OutputFile.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OutputFile::OutputFile(std::string name)
    : target(std::move(name)), existed(false), mode(0), kept(false) {}

OutputFile::~OutputFile() {
    if (!temp.empty()) unlink(temp.c_str());
}

FILE* OutputFile::open() {
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        // Like an ordinary open for writing, a link is written through.
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(target.c_str(), resolved) == nullptr) return nullptr;
            target = resolved;
            if (stat(target.c_str(), &st) != 0) return nullptr;
        }
        if (S_ISDIR(st.st_mode)) return nullptr;
        // A pipe or a device has nothing to keep and cannot be replaced: write to it.
        if (!S_ISREG(st.st_mode)) return std::fopen(target.c_str(), "wb");
        existed = true;
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + base + ".kelv-XXXXXX";

    int fd = mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    temp = pattern;
    fchmod(fd, mode);
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(temp.c_str());
        temp.clear();
    }
    return stream;
}

bool OutputFile::finish(bool success) {
    if (temp.empty()) {
        // Nothing was ever written, so nothing failed to be put in place.
        kept = existed && !success;
        return true;
    }
    if (!success && existed) {
        unlink(temp.c_str());
        temp.clear();
        kept = true;
        return true;
    }
    // The data must be on the disk before it takes the old file's place.
    int fd = ::open(temp.c_str(), O_RDONLY);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        temp.clear();
        kept = existed;
        return false;
    }
    temp.clear();
    return true;
}
