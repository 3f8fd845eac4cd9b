// What a run printed under -json: one document per line, in order; a line
// that is not JSON is a discarded value (`is_discarded()`), so it fails the
// checks on it rather than the whole test.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace harness {

std::vector<nlohmann::json> json_lines(const std::string& text);

} // namespace harness
