// What RomImage::check and RomImage::hash find in an image, gathered from its
// bytes as they pass, in pieces of any size: a read that streams to its file
// is checked and hashed without holding the image or reading the file back.
// It keeps the header's bytes and a few figures for each 32 KB: the global
// sum so far, the SHA-256 of those 32 KB (which stand in for them when the
// mirror is looked for), and the hashes so far at each power of two.
#pragma once

#include "image/Hash.h"
#include "image/RomImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RomImage {

class Accumulator {
public:
    Accumulator();
    ~Accumulator();
    Accumulator(const Accumulator&) = delete;
    Accumulator& operator=(const Accumulator&) = delete;

    // The next bytes of the image; none may follow once the hashes were asked for.
    void update(const uint8_t* data, size_t n);

    size_t size() const { return total; }
    // The first bytes, up to HEADER_END.
    const std::vector<uint8_t>& head() const { return first; }
    bool has_header() const { return total >= HEADER_END; }

    // What check() gives for the whole image; needs has_header().
    check_t check() const;
    // What hash() gives for the whole image: false when the crypto library failed.
    bool hashes(hashes_t& out) const;
    // The hashes of the image's first `bytes`, a power of two times 32 KB
    // below its size, as hash() gives them: for the part a mirror repeats.
    bool part_hashes(size_t bytes, hashes_t& out) const;

private:
    void end_block();
    size_t mirror_period() const;
    uint16_t sum_over(size_t bytes) const;

    size_t total = 0;
    std::vector<uint8_t> first;
    uint16_t sum = 0;
    std::vector<uint16_t> sums;      // over the first 32 KB, 64 KB, 96 KB, ...
    std::vector<std::string> blocks; // each 32 KB's SHA-256
    bool blocks_ok = true;           // false: the crypto library failed for one
    std::vector<hashes_t> parts;     // over the first 32 KB, 64 KB, 128 KB, ...
    std::vector<bool> parts_ok;
    std::unique_ptr<hash::Hasher> block; // the 32 KB under way
    mutable hash::Hasher whole;
    mutable bool finished = false;
    mutable bool hashed = false;
    mutable hashes_t found;
};

} // namespace RomImage
