// Battery saves built from the games' own rules (offsets, sums, check values,
// markers), never taken from a game: each with its checks right, and the ways
// to break one part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

// 32 KB of seeded noise, the ground every save below is built on.
Bytes noise(size_t size, uint32_t seed);

// Pokémon Red/Blue/Yellow: a player name ended by 0x50 and the main checksum
// right; with `boxes_changed`, bit 7 of the box number and every box checksum right.
// Without `name_ends` the name has no terminator (the main checksum is still right).
Bytes gen1_save(bool boxes_changed = false, bool name_ends = true, uint32_t seed = 11);
// Gold/Silver or Crystal: both copies' check values and checksums right.
Bytes gold_silver_save(uint32_t seed = 12);
Bytes crystal_save(uint32_t seed = 13);
// Link's Awakening DX: the valid-slot prefix in the slots named (1 to 3).
Bytes ladx_save(std::vector<int> slots, uint32_t seed = 14);

// Where each part's checksum (or check value) lies, to break it.
const size_t GEN1_MAIN_SUM = 0x3523;
const size_t GEN1_BOX5_SUM = 0x4000 + 0x1A4D + 4; // box 5, bank 2
const size_t GS_PRIMARY_SUM = 0x2D69, GS_BACKUP_SUM = 0x7E6D;
const size_t CRYSTAL_PRIMARY_SUM = 0x2D0D, CRYSTAL_BACKUP_SUM = 0x1F0D;

// A cartridge header from 0x134 (22 bytes): the 16 title bytes, then 0x147 and 0x149.
Bytes header(const char (&title16)[17], uint8_t cart_type, uint8_t ram_code);

} // namespace fixture
