// Streams whose bytes stay in memory, so that a read job reads into them as it
// would into a file: the job writes to the stream and closes it.
#pragma once

#include "image/RomImage.h"
#include "platform/api/streams.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

// Keeps what the job wrote.
class MemoryImage {
public:
    MemoryImage() {}
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    // The stream for the job, which closes it; null when there is no memory
    // for it. `expected` bytes are set aside at once, so an image of that size
    // costs no more than itself.
    FILE* open(size_t expected = 0);
    // What the job wrote, once it has closed the stream.
    const std::vector<uint8_t>& data() const;
    std::vector<uint8_t> bytes() const { return data(); }
    // The same, handed over: the image holds nothing after.
    std::vector<uint8_t> take() {
        data();
        return std::move(held);
    }

private:
    mutable std::vector<uint8_t> held;
    mutable platform::CallbackStream stream;
};

// Keeps nothing: compares what the job writes with `reference` as it comes,
// as RomImage::compare would compare the whole of both.
class ComparingImage {
public:
    explicit ComparingImage(const std::vector<uint8_t>& against)
        : held(&against), reference_size(against.size()) {}
    // Against the `size` bytes that `against` reads from where it stands, read
    // in step with the job's writes; bytes it fails to give count as differing.
    ComparingImage(FILE* against, size_t size) : file(against), reference_size(size) {}
    ComparingImage(const ComparingImage&) = delete;
    ComparingImage& operator=(const ComparingImage&) = delete;

    FILE* open();
    // The verdict, once the job has closed the stream.
    RomImage::difference_t difference() const;

private:
    const std::vector<uint8_t>* held = nullptr;
    FILE* file = nullptr;
    std::vector<uint8_t> piece; // of the file, for the write in hand
    bool lost = false;
    size_t reference_size;
    mutable platform::CallbackStream stream;
    size_t written = 0;
    size_t differing = 0;
    size_t first = 0;
    bool found = false;

    // The reference's `n` bytes from `written` on, of which `got` could be had.
    const uint8_t* reference(size_t n, size_t& got);
    static size_t write(void* self, const char* data, size_t n);
};
