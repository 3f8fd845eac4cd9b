#include "image/Hash.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

namespace hash {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

struct Digest {
    const EVP_MD* md;
    std::string hashes_t::*field;
    Context context{nullptr, EVP_MD_CTX_free};
};

} // namespace

struct Hasher::State {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    long long size = 0;
    bool ok = true;
    Digest digests[3] = {{EVP_md5(), &hashes_t::md5},
                         {EVP_sha1(), &hashes_t::sha1},
                         {EVP_sha256(), &hashes_t::sha256}};
};

std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    return s;
}

std::string crc_hex(uint32_t crc) {
    const unsigned char be[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return hex(be, 4);
}

Hasher::Hasher(unsigned which) : state(new State) {
    const unsigned bits[3] = {md5, sha1, sha256};
    for (int i = 0; i < 3; i++) {
        if ((which & bits[i]) == 0) continue;
        Digest& d = state->digests[i];
        d.context.reset(EVP_MD_CTX_new());
        if (!d.md || !d.context || EVP_DigestInit_ex(d.context.get(), d.md, nullptr) != 1)
            state->ok = false;
    }
}

Hasher::~Hasher() = default;

long long Hasher::size() const { return state->size; }

void Hasher::update(const uint8_t* data, size_t n) {
    // zlib takes at most 4 GB a call.
    for (size_t done = 0; done < n;) {
        size_t piece = std::min<size_t>(n - done, 1u << 30);
        state->crc = ::crc32(state->crc, data + done, static_cast<uInt>(piece));
        done += piece;
    }
    for (Digest& d : state->digests)
        if (d.context && state->ok && EVP_DigestUpdate(d.context.get(), data, n) != 1)
            state->ok = false;
    state->size += static_cast<long long>(n);
}

bool Hasher::finish(hashes_t& out) {
    if (!state->ok) return false;
    state->ok = false;
    hashes_t h;
    for (Digest& d : state->digests) {
        if (!d.context) continue;
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(d.context.get(), value, &length) != 1) return false;
        h.*d.field = hex(value, length);
    }
    h.crc32 = crc_hex(static_cast<uint32_t>(state->crc));
    out = h;
    return true;
}

bool of(const uint8_t* data, size_t n, hashes_t& out, unsigned which) {
    Hasher hasher(which);
    hasher.update(data, n);
    return hasher.finish(out);
}

} // namespace hash
