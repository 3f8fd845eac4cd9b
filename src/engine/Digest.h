// Size, CRC32 and SHA-1 of a file, as dump lists write them (lower-case hex).
#pragma once

#include "image/Hash.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct digest_t {
    long long size = 0;
    std::string crc32;
    std::string sha1;
};

// False when the file cannot be read to its end, or is no regular file: a
// read may have gone into a pipe or a device, which must not be read back.
bool digest_file(const std::string& path, digest_t& digest);

// The same figures for bytes as they are written, so that nothing is read back.
class Digester {
public:
    void update(const uint8_t* data, size_t n) { hasher.update(data, n); }
    // False when the hash could not be computed.
    bool finish(digest_t& digest);

private:
    hash::Hasher hasher{hash::sha1};
};
