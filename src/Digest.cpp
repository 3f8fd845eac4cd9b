/*
 * Reads a plain file once, in pieces, feeding both checksums and the size count from the same
 * buffer. `digest` is filled only at the end, so a failure leaves it as it was.
 */
#include "Digest.h"
#include "RomImage.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

bool digest_file(const std::string& path, digest_t& digest) {
    // Not blocking in open: a FIFO without a writer would wait forever.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the file tested is the very one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), std::fclose);
    // Without a stream the descriptor is still ours to close; afterwards fclose does it on every
    // return.
    if (!file) {
        close(fd);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha1(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha1 || EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1) return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    long long size = 0;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file.get())) > 0) {
        crc = crc32(crc, buf, static_cast<uInt>(n));
        if (EVP_DigestUpdate(sha1.get(), buf, n) != 1) return false;
        size += static_cast<long long>(n);
    }
    // fread gives 0 at the end and on an error alike.
    if (std::ferror(file.get())) return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_DigestFinal_ex(sha1.get(), md, &md_len) != 1) return false;
    // Highest byte first, keeping leading zeros: 0xABCD gives 00 00 AB CD.
    unsigned char crc_bytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    digest.size = size;
    digest.crc32 = RomImage::hex(crc_bytes, 4);
    digest.sha1 = RomImage::hex(md, md_len);
    return true;
}
