// The emulator's generated images as text, for files and comparisons: with
// the default seeds, the default cartridge's ROM (a `kb` KB game) and save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

std::string rom(int kb, uint32_t seed = 1);
std::string ram(int kb, uint32_t seed = 2);

// `rom` with the logo the boot ROM compares at 0x104 and both checksums made
// right again: a game a Game Boy starts, whatever the generator put there.
std::vector<uint8_t> with_logo(std::vector<uint8_t> rom);

} // namespace harness
