// Two images of the same memory, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImageDifference {
    bool same = true;
    size_t first = 0; // the first offset that differs
    size_t count = 0; // bytes that differ; a length difference counts as that many
};

ImageDifference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
