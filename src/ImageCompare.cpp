/*
 * Counts differing bytes and notes the first, using `same` to tell whether one was already found.
 */
#include "ImageCompare.h"

#include <algorithm>

ImageDifference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    ImageDifference d;
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        if (a[i] == b[i]) continue;
        if (d.same) d.first = i;
        d.same = false;
        d.count++;
    }
    // Sizes 4 and 6 with equal starts give first 4, count 2.
    if (a.size() != b.size()) {
        if (d.same) d.first = common;
        d.same = false;
        d.count += std::max(a.size(), b.size()) - common;
    }
    return d;
}
