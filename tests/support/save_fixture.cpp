/*
 * Builds save images by filling 32 KB with repeatable noise, planting the markers, names or
 * prefixes a game looks for, and computing checksums over the result. The sums come after the
 * bytes they cover, since a later change inside a range would make its sum wrong. Ranges are
 * half-open: the end offset is not summed.
 */
#include "support/save_fixture.h"

#include <cstring>

namespace fixture {

namespace {

uint8_t sum8(const Bytes& s, size_t from, size_t to) {
    uint8_t sum = 0;
    for (size_t i = from; i < to; i++)
        sum = static_cast<uint8_t>(sum + s[i]);
    return sum;
}

uint16_t sum16(const Bytes& s, size_t from, size_t to) {
    uint16_t sum = 0;
    for (size_t i = from; i < to; i++)
        sum = static_cast<uint16_t>(sum + s[i]);
    return sum;
}

void put16(Bytes& s, size_t at, uint16_t value) {
    s[at] = static_cast<uint8_t>(value & 0xFF); // low byte first
    s[at + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

// Steps a linear congruential generator and keeps bits 16 to 23, as its low bits repeat quickly.
// Seed 0 counts as 1, whose first byte is 0xC6.
Bytes noise(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed ? seed : 1;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

Bytes gen1_save(bool boxes_changed, bool name_ends, uint32_t seed) {
    Bytes s = noise(0x8000, seed);
    for (size_t i = 0; i < 11; i++)
        s[0x2598 + i] = static_cast<uint8_t>(0x80 + i); // "ABCDEFGHIJK"
    if (name_ends) s[0x2598 + 3] = 0x50;                // "ABC" and the terminator
    if (boxes_changed)
        s[0x284C] = 0x80 | 3;
    else
        s[0x284C] = 0x03;
    for (int bank = 2; bank <= 3; bank++) {
        size_t base = static_cast<size_t>(bank) * 0x2000;
        // Six boxes of 0x462 bytes end at 0x1A4C, where the bank's complemented sum lies, followed
        // by one sum per box.
        s[base + 0x1A4C] = static_cast<uint8_t>(~sum8(s, base, base + 6 * 0x462));
        for (size_t i = 0; i < 6; i++)
            s[base + 0x1A4D + i] =
                static_cast<uint8_t>(~sum8(s, base + i * 0x462, base + (i + 1) * 0x462));
    }
    s[0x3523] = static_cast<uint8_t>(~sum8(s, 0x2598, 0x3523));
    return s;
}

Bytes gold_silver_save(uint32_t seed) {
    Bytes s = noise(0x8000, seed);
    s[0x2008] = 0x63;
    s[0x2D6B] = 0x7F;
    s[0x7E38] = 0x63;
    s[0x7E6F] = 0x7F;
    put16(s, 0x2D69, sum16(s, 0x2009, 0x2D69));
    // The backup is scattered over three ranges, whose sums add up modulo 65536.
    put16(s, 0x7E6D,
          static_cast<uint16_t>(sum16(s, 0x0C6B, 0x17ED) + sum16(s, 0x3D96, 0x3F40) +
                                sum16(s, 0x7E39, 0x7E6D)));
    return s;
}

Bytes crystal_save(uint32_t seed) {
    Bytes s = noise(0x8000, seed);
    s[0x2008] = 0x63;
    s[0x2D0F] = 0x7F;
    s[0x1208] = 0x63;
    s[0x1F0F] = 0x7F;
    put16(s, 0x2D0D, sum16(s, 0x2009, 0x2B83));
    put16(s, 0x1F0D, sum16(s, 0x1209, 0x1D83));
    return s;
}

Bytes ladx_save(std::vector<int> slots, uint32_t seed) {
    Bytes s = noise(0x8000, seed);
    const size_t at[] = {0x0100, 0x04AD, 0x085A};
    for (size_t a : at)
        s[a] = 0x00; // no prefix by chance
    // Slots count from 1; other values than 1 to 3 would index outside `at`.
    for (int slot : slots) {
        const uint8_t prefix[] = {1, 3, 5, 7, 9};
        std::memcpy(&s[at[slot - 1]], prefix, sizeof(prefix));
    }
    return s;
}

Bytes header(const char (&title16)[17], uint8_t cart_type, uint8_t ram_code) {
    Bytes h(0x150 - 0x134, 0);
    std::memcpy(h.data(), title16, 16);
    h[0x147 - 0x134] = cart_type;
    h[0x149 - 0x134] = ram_code;
    return h;
}

} // namespace fixture
