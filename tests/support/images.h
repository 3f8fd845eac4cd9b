// The emulator's generated images as text, for files and comparisons: with
// the default seeds, the default cartridge's ROM (a `kb` KB game) and save.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

std::string rom(int kb, uint32_t seed = 1);
std::string ram(int kb, uint32_t seed = 2);

} // namespace harness
