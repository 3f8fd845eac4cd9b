/*
 * Computes a file's size, CRC32 and SHA-1 in one pass, feeding blocks of up to 64 KiB to a
 * Digester, which fills in the digest only once its hasher has finished without error.
 */
#include "engine/Digest.h"
#include "platform/api/files.h"

#include <cstdio>
#include <memory>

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
    std::unique_ptr<FILE, int (*)(FILE*)> file(platform::open_regular_input(path), std::fclose);
    if (!file) return false;
    Digester digester;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file.get())) > 0)
        digester.update(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells the two apart, so a partly
    // read file gets no digest.
    if (std::ferror(file.get())) return false;
    return digester.finish(digest);
}
