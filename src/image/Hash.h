// The one hasher: CRC32 (zlib) and MD5, SHA-1, SHA-256 (libgcrypt) over bytes
// that come in pieces, so a file, a buffer and a stream being written are
// hashed the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hash {

// Which hashes to compute; CRC32 comes with every one.
enum Which : unsigned { crc32 = 0, md5 = 1, sha1 = 2, sha256 = 4, all = md5 | sha1 | sha256 };

struct hashes_t {
    std::string crc32; // 8 lower-case hex digits
    std::string md5;   // lower-case hex, as md5sum prints; empty where not asked for
    std::string sha1;
    std::string sha256;
};

// Bytes as lower-case hex, as the hash tools and dump lists write them.
std::string hex(const unsigned char* bytes, size_t n);

// A CRC32 as the dump lists and crc32(1) write it: big-endian, 8 digits.
std::string crc_hex(uint32_t crc);

class Hasher {
public:
    explicit Hasher(unsigned which = all);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const uint8_t* data, size_t n);
    long long size() const;
    // False when the crypto library failed; a hasher is finished once.
    bool finish(hashes_t& out);
    // The hashes of what came so far, the hasher going on as before.
    bool so_far(hashes_t& out) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// All of them over a buffer.
bool of(const uint8_t* data, size_t n, hashes_t& out, unsigned which = all);

} // namespace hash
