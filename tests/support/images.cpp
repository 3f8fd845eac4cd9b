/*
 * Converts the emulator's generated ROM and save images to strings by way of `bytes`.
 */
#include "support/images.h"

#include "Device.h"
#include "support/files.h"

namespace harness {

std::string rom(int kb, uint32_t seed) { return bytes(emu::generate_rom(kb, seed)); }

std::string ram(int kb, uint32_t seed) { return bytes(emu::generate_ram(kb, seed)); }

} // namespace harness
