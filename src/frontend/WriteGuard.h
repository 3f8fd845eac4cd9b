// The checks before a write as the user sees them: one line for a refusal,
// which says how to go on, a line for each warning.
#pragma once

#include "protocol/Logic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace WriteGuard {

// False after the refusal was told: the write must not start.
bool ram_write(const status_t& status, size_t image_size);
bool rom_write(const status_t& status, const std::vector<uint8_t>& image);

// The same findings as words, each a refusal or a warning, told nowhere.
struct Said {
    bool refusal;
    std::string text;
};
std::vector<Said> rom_findings(const status_t& status, const std::vector<uint8_t>& image);

} // namespace WriteGuard
