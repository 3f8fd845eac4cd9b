/*
 * Cuts the incoming bytes at 32 KB boundaries and feeds each piece to the running sum, the current
 * block's hasher and the whole image's hasher. `end_block` stores the figures at each boundary,
 * and the checks made later work from these figures and the header's bytes alone.
 */
#include "image/RomAccumulator.h"
#include "image/Header.h"

#include <algorithm>

namespace RomImage {

namespace {

// Mirrors and the header's sizes are whole multiples of this.
const size_t BLOCK = 32 * 1024;

bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

Accumulator::Accumulator() : block(new hash::Hasher(hash::sha256)), whole(hash::all) {}

Accumulator::~Accumulator() {}

void Accumulator::update(const uint8_t* data, size_t n) {
    while (n > 0) {
        // No piece crosses a boundary: with 40000 bytes taken, the next is at most 25536, which
        // ends at 65536.
        size_t piece = std::min(n, BLOCK - total % BLOCK);
        if (total < HEADER_END) {
            size_t keep = std::min(piece, HEADER_END - total);
            first.insert(first.end(), data, data + keep);
        }
        for (size_t i = 0; i < piece; i++) {
            size_t at = total + i;
            // The global checksum leaves out its own two bytes, found by their place in the image
            // and not in the piece.
            if (at != header::GLOBAL_CHECKSUM && at != header::GLOBAL_CHECKSUM + 1)
                sum = static_cast<uint16_t>(sum + data[i]);
        }
        block->update(data, piece);
        whole.update(data, piece);
        total += piece;
        data += piece;
        n -= piece;
        if (total % BLOCK == 0) end_block();
    }
}

void Accumulator::end_block() {
    sums.push_back(sum);
    hashes_t h;
    // After one failure the later blocks have empty hashes, which would look equal; `blocks_ok`
    // keeps `mirror_period` from comparing them.
    blocks_ok = blocks_ok && block->finish(h);
    blocks.push_back(h.sha256);
    block.reset(new hash::Hasher(hash::sha256));
    // At 1, 2, 4, ... blocks, so `parts[k]` covers the first 2^k of them.
    if (power_of_two(total / BLOCK)) {
        parts.emplace_back();
        parts_ok.push_back(whole.so_far(parts.back()));
    }
}

// As RomImage::mirror_period: the image repeats with a period of 2^k blocks
// exactly when each block equals the one 2^k before it.
size_t Accumulator::mirror_period() const {
    if (total % BLOCK != 0 || !blocks_ok) return total;
    for (size_t m = 1; m * BLOCK < total; m *= 2) {
        if (total % (m * BLOCK) != 0) break;
        bool repeats = true;
        // For blocks A B A B, m = 1 fails at once and m = 2 holds, giving 64 KB.
        for (size_t j = m; j < blocks.size() && repeats; j++)
            repeats = blocks[j] == blocks[j - m];
        if (repeats) return m * BLOCK;
    }
    return total;
}

uint16_t Accumulator::sum_over(size_t bytes) const {
    if (bytes >= total || bytes % BLOCK != 0 || bytes == 0) return sum;
    // `sums[0]` covers one block, so 64 KB reads `sums[1]`.
    return sums[bytes / BLOCK - 1];
}

check_t Accumulator::check() const {
    header_t h = read_header(first.data(), HEADER_END);
    // `read_header` was given the header's bytes only, so the real size is set here and sums come
    // from `sum_over`.
    h.global_over = total;
    size_verdict_t v = size_verdict(total, h, [this] { return mirror_period(); });
    return checked(h, v, [this](size_t n) { return sum_over(n); });
}

bool Accumulator::hashes(hashes_t& out) const {
    // The hasher can be finished only once, so the result is kept for further calls.
    if (!finished) {
        finished = true;
        hashed = whole.finish(found);
    }
    if (hashed) out = found;
    return hashed;
}

bool Accumulator::part_hashes(size_t bytes, hashes_t& out) const {
    if (bytes % BLOCK != 0 || !power_of_two(bytes / BLOCK) || bytes >= total) return false;
    size_t k = 0;
    while ((BLOCK << k) < bytes)
        k++;
    if (k >= parts.size() || !parts_ok[k]) return false;
    out = parts[k];
    return true;
}

} // namespace RomImage
