// The shapes the link moves data in, and (from the image layer) where the
// cartridge header's fields lie.
#pragma once

#include "image/Header.h"

// Every packet either way: DATA, type, payload, and its CRC-16 in the last two bytes.
const int PACKET_SIZE = 72;
const int PACKET_CRC_AT = PACKET_SIZE - 2;
// The payload of one data packet.
const int SLICE_SIZE = 64;

const int ROM_BANK_SIZE = 16 * 1024;
const int ROM_SLICES = ROM_BANK_SIZE / SLICE_SIZE;
const int RAM_BANK_SIZE = 8 * 1024;
const int RAM_SLICES = RAM_BANK_SIZE / SLICE_SIZE;
// MBC2's RAM, which the reader moves as one piece.
const int RAM_2K_SIZE = 2 * 1024;
const int RAM_2K_SLICES = RAM_2K_SIZE / SLICE_SIZE;

// The banks a transfer of `kb` KB moves: whole 16 KB ROM banks; whole 8 KB RAM
// banks, except MBC2's 2 KB, which goes in one piece as a single bank.
constexpr int rom_banks(int kb) { return kb * 1024 / ROM_BANK_SIZE; }
constexpr bool ram_in_one_piece(int kb) { return kb * 1024 == RAM_2K_SIZE; }
constexpr int ram_banks(int kb) { return ram_in_one_piece(kb) ? 1 : kb * 1024 / RAM_BANK_SIZE; }

static_assert(ROM_SLICES == 256 && RAM_SLICES == 128 && RAM_2K_SLICES == 32,
              "the reader counts slices per bank");
