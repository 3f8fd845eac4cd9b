// Where the fields of a Game Boy cartridge header lie, by address in the ROM.
// The reader's status reply carries a copy of 0x134..0x14F; `in_copy` turns an
// address into its place in that copy.
#pragma once

#include <cstddef>

namespace header {

constexpr size_t LOGO = 0x104;
constexpr size_t TITLE = 0x134;
constexpr size_t CGB_FLAG = 0x143;
constexpr size_t SGB_FLAG = 0x146;
constexpr size_t CART_TYPE = 0x147;
constexpr size_t ROM_SIZE = 0x148;
constexpr size_t RAM_SIZE = 0x149;
constexpr size_t VERSION = 0x14C;
constexpr size_t CHECKSUM = 0x14D;
constexpr size_t GLOBAL_CHECKSUM = 0x14E; // two bytes, high first
constexpr size_t END = 0x150;

constexpr size_t COPY_FROM = TITLE;
constexpr size_t COPY_SIZE = END - COPY_FROM;
constexpr size_t in_copy(size_t address) { return address - COPY_FROM; }

// The ROM sizes that double from 32 KB: the header's size codes 0 to 8, the
// values of --rom, and the sizes a ROM image to write may have (32 KB to 8 MB).
constexpr int ROM_STEPS = 9;
constexpr size_t rom_step_bytes(int step) { return size_t(32 * 1024) << step; }

// Cartridge types whose MBC2 holds 512 half-bytes, read and written as 2 KB.
constexpr bool mbc2(unsigned char type) { return type == 0x05 || type == 0x06; }

} // namespace header
