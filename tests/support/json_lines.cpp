/*
 * Parses text row by row with exceptions off, so a malformed or empty row still gets its entry.
 */
#include "support/json_lines.h"

#include <sstream>

namespace harness {

std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> docs;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);)
        docs.push_back(nlohmann::json::parse(row, nullptr, false));
    return docs;
}

} // namespace harness
