/*
 * Backs stdio streams with callbacks: `append` collects the bytes in a vector, while
 * ComparingImage::write checks them against the reference and keeps only counters. Both readers of
 * the outcome call stream.collect() before they look at it, so the job must have closed the stream
 * by then.
 */
#include "files/MemoryImage.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

size_t append(void* self, const char* data, size_t n) {
    auto* held = static_cast<std::vector<uint8_t>*>(self);
    try {
        held->insert(held->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        return 0; // the stream reports a write error
    }
    return n;
}

} // namespace

FILE* MemoryImage::open(size_t expected) {
    // Reopening starts a new image; the reference from an earlier data() then shows the new bytes.
    held.clear();
    try {
        held.reserve(expected);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return stream.open(&held, append);
}

const std::vector<uint8_t>& MemoryImage::data() const {
    // A failed hand-over loses bytes, which every check after sees as a short image.
    stream.collect();
    return held;
}

FILE* ComparingImage::open() {
    written = differing = first = 0;
    found = false;
    return stream.open(this, write);
}

size_t ComparingImage::write(void* self, const char* data, size_t n) {
    auto* c = static_cast<ComparingImage*>(self);
    const std::vector<uint8_t>& ref = c->reference;
    // Only bytes that have a counterpart are compared: with 8 written, 5 arriving and a reference
    // of 10, that is 2. The rest still count in `written`.
    size_t common = c->written < ref.size() ? std::min(n, ref.size() - c->written) : 0;
    for (size_t i = 0; i < common; i++) {
        if (static_cast<uint8_t>(data[i]) == ref[c->written + i]) continue;
        if (!c->found) c->first = c->written + i;
        c->found = true;
        c->differing++;
    }
    c->written += n;
    return n;
}

RomImage::difference_t ComparingImage::difference() const {
    stream.collect();
    size_t common = std::min(written, reference.size());
    // Surplus or missing bytes each count as a difference: 12 written against 10 with one mismatch
    // gives 3. Without a mismatch, the first difference is where the shorter one ends.
    RomImage::difference_t d{true, found ? first : common,
                             differing + std::max(written, reference.size()) - common};
    d.equal = d.differing == 0;
    return d;
}
