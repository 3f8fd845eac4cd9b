/*
 * Runs bytes through zlib's CRC32 and, when digests are asked for, through one libgcrypt handle
 * that computes them together. Pieces go in by `update`, in order; `finish` then reads the results
 * as hex and ends the hasher, while `so_far` reads them from a copy of the handle. A failure in
 * libgcrypt is kept in `ok` and shows when the results are asked for.
 */
#include "image/Hash.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>

namespace hash {

namespace {

struct Digest {
    int algorithm;
    std::string hashes_t::*field;
};
// The order must be that of the `bits` arrays in the constructor and `read_out`, which use the
// same index for both.
const Digest digests[3] = {{GCRY_MD_MD5, &hashes_t::md5},
                           {GCRY_MD_SHA1, &hashes_t::sha1},
                           {GCRY_MD_SHA256, &hashes_t::sha256}};

// libgcrypt wants its version checked once before any other call; hashing
// needs no secure memory, so that is switched off rather than warned about.
bool library_ready() {
    // A static local is initialised once even when threads race for it, and a failed version check
    // is remembered for later hashers.
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

} // namespace

struct Hasher::State {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    long long size = 0;
    bool ok = true;
    gcry_md_hd_t handle = nullptr; // one handle computes every digest asked for
    unsigned which = 0;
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
    // Going byte by byte keeps leading zeros: 0x1F gives "0000001f".
    const unsigned char be[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return hex(be, 4);
}

Hasher::Hasher(unsigned which) : state(new State) {
    const unsigned bits[3] = {md5, sha1, sha256};
    for (int i = 0; i < 3; i++)
        if (which & bits[i]) state->which |= bits[i];
    // For CRC32 alone libgcrypt is not touched: the handle stays null and `ok` true, so `finish`
    // still succeeds.
    if (state->which == 0) return;
    if (!library_ready() || gcry_md_open(&state->handle, 0, 0) != 0) {
        state->handle = nullptr;
        state->ok = false;
        return;
    }
    for (int i = 0; i < 3; i++)
        if ((state->which & bits[i]) && gcry_md_enable(state->handle, digests[i].algorithm) != 0)
            state->ok = false;
}

Hasher::~Hasher() {
    if (state->handle) gcry_md_close(state->handle);
}

long long Hasher::size() const { return state->size; }

void Hasher::update(const uint8_t* data, size_t n) {
    // zlib takes at most 4 GB a call.
    for (size_t done = 0; done < n;) {
        size_t piece = std::min<size_t>(n - done, 1u << 30);
        state->crc = ::crc32(state->crc, data + done, static_cast<uInt>(piece));
        done += piece;
    }
    if (state->handle && state->ok) gcry_md_write(state->handle, data, n);
    state->size += static_cast<long long>(n);
}

namespace {

bool read_out(gcry_md_hd_t handle, unsigned which, uLong crc, hashes_t& out) {
    hashes_t h;
    const unsigned bits[3] = {md5, sha1, sha256};
    for (int i = 0; i < 3; i++) {
        if ((which & bits[i]) == 0) continue;
        // gcry_md_read finalises the handle, after which it can take no more data.
        const unsigned char* value = gcry_md_read(handle, digests[i].algorithm);
        if (!value) return false;
        h.*digests[i].field = hex(value, gcry_md_get_algo_dlen(digests[i].algorithm));
    }
    h.crc32 = crc_hex(static_cast<uint32_t>(crc));
    // `out` is set only once all digests were read, so a failure leaves it unchanged.
    out = h;
    return true;
}

} // namespace

bool Hasher::finish(hashes_t& out) {
    if (!state->ok) return false;
    // Makes a second `finish` or a later `so_far` fail, and keeps `update` from writing to the
    // finalised handle.
    state->ok = false;
    return read_out(state->handle, state->which, state->crc, out);
}

bool Hasher::so_far(hashes_t& out) const {
    if (!state->ok) return false;
    if (state->handle == nullptr) return read_out(nullptr, 0, state->crc, out);
    // Reading the live handle would finalise it and end the stream, so the copy is finalised in
    // its place.
    gcry_md_hd_t copy = nullptr;
    if (gcry_md_copy(&copy, state->handle) != 0) return false;
    bool read = read_out(copy, state->which, state->crc, out);
    gcry_md_close(copy);
    return read;
}

bool of(const uint8_t* data, size_t n, hashes_t& out, unsigned which) {
    Hasher hasher(which);
    hasher.update(data, n);
    return hasher.finish(out);
}

} // namespace hash
