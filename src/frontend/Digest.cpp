/*
 * Computes a regular file's size, CRC32 and SHA-1 by feeding it to the hasher in 64 KB pieces, so
 * memory use does not grow with the file.
 */
#include "frontend/Digest.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

bool Digester::finish(digest_t& digest) {
    hash::hashes_t h;
    if (!hasher.finish(h)) return false;
    digest.size = hasher.size();
    digest.crc32 = h.crc32;
    digest.sha1 = h.sha1;
    return true;
}

bool digest_file(const std::string& path, digest_t& digest) {
    // Not blocking in open: a FIFO without a writer would wait forever.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // From here the FILE owns fd and closes it on return; only a failed fdopen leaves fd to close
    // by hand.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        close(fd);
        return false;
    }
    Digester digester;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file.get())) > 0)
        digester.update(buf, n);
    // fread gives 0 at the end and on an error alike, so a half-read file is told apart here.
    if (std::ferror(file.get())) return false;
    return digester.finish(digest);
}
