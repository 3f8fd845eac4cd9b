#include "frontend/Digest.h"
#include "image/RomImage.h"
#include "platform/api/files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <zlib.h>

struct Digester::State {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha1{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    uLong crc = crc32(0L, Z_NULL, 0);
    long long size = 0;
    bool ok = false;
};

Digester::Digester() : state(new State) {
    state->ok = state->sha1 && EVP_DigestInit_ex(state->sha1.get(), EVP_sha1(), nullptr) == 1;
}

Digester::~Digester() = default;

void Digester::update(const uint8_t* data, size_t n) {
    // zlib takes at most 4 GB a call.
    for (size_t done = 0; done < n;) {
        size_t piece = std::min<size_t>(n - done, 1u << 30);
        state->crc = crc32(state->crc, data + done, static_cast<uInt>(piece));
        done += piece;
    }
    if (state->ok && EVP_DigestUpdate(state->sha1.get(), data, n) != 1) state->ok = false;
    state->size += static_cast<long long>(n);
}

bool Digester::finish(digest_t& digest) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (!state->ok || EVP_DigestFinal_ex(state->sha1.get(), md, &md_len) != 1) return false;
    state->ok = false;
    uLong crc = state->crc;
    unsigned char crc_bytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    digest.size = state->size;
    digest.crc32 = RomImage::hex(crc_bytes, 4);
    digest.sha1 = RomImage::hex(md, md_len);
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
    if (std::ferror(file.get())) return false;
    return digester.finish(digest);
}
