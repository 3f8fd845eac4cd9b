/*
 * Backs stdio streams with callbacks that either append each written piece to a vector or compare
 * it with a reference on arrival. Opening resets the results and hands out the stream, and the
 * callbacks then advance them. `data` and `difference` collect the stream before reading those
 * results, so they belong after the job has closed it.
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

const uint8_t* ComparingImage::reference(size_t n, size_t& got) {
    got = 0;
    if (held != nullptr) {
        got = n;
        return held->data() + written;
    }
    // Once the file falls short, none of the rest can be compared.
    if (lost) return nullptr;
    try {
        piece.resize(n);
    } catch (const std::bad_alloc&) {
        lost = true;
        return nullptr;
    }
    got = std::fread(piece.data(), 1, n, file);
    lost = got < n;
    return piece.data();
}

size_t ComparingImage::write(void* self, const char* data, size_t n) {
    auto* c = static_cast<ComparingImage*>(self);
    // Only the overlap is compared: with 10 reference bytes and 8 written, a piece of 4 gives 2.
    // `difference` counts the excess.
    size_t common =
        c->written < c->reference_size ? std::min(n, c->reference_size - c->written) : 0;
    size_t have = 0;
    const uint8_t* ref = common > 0 ? c->reference(common, have) : nullptr;
    for (size_t i = 0; i < common; i++) {
        // Bytes the reference could not supply, from `have` on, count as differing.
        if (i < have && static_cast<uint8_t>(data[i]) == ref[i]) continue;
        if (!c->found) c->first = c->written + i;
        c->found = true;
        c->differing++;
    }
    c->written += n;
    return n;
}

RomImage::difference_t ComparingImage::difference() const {
    stream.collect();
    size_t common = std::min(written, reference_size);
    // Missing or surplus bytes differ too: 6 matching bytes written against 8 give `first` 6 and 2
    // differing.
    RomImage::difference_t d{true, found ? first : common,
                             differing + std::max(written, reference_size) - common};
    d.equal = d.differing == 0;
    return d;
}
