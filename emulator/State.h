// A cartridge kept between runs of kelv-emu: a directory (KELV_EMU_STATE)
// holding the ROM and the save RAM as plain files, so that what one run
// wrote the next one reads, and a user can look at them.
#pragma once

#include "Device.h"

#include <string>

namespace emu {

// The files in a state directory.
extern const char* const STATE_ROM; // "rom.gb"
extern const char* const STATE_RAM; // "ram.sav"

// Makes `dir` (and its parents) when it is missing, then puts each of its
// files that exists into `cart` in place of what the scenario gave; false,
// with `error` set, when the directory cannot be made or a file not read.
bool load_state(const std::string& dir, Cartridge& cart, std::string& error);

// Writes both memories beside their files, syncs them and renames them into
// place, so an interrupted save leaves the earlier files whole.
bool save_state(const std::string& dir, const Cartridge& cart, std::string& error);

} // namespace emu
