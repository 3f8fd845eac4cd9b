/*
 * The C library grows the heap buffer behind the stream and updates its address and size on flush
 * or close.
 */
#include "MemoryImage.h"

#include <cstdlib>

MemoryImage::~MemoryImage() { std::free(buffer); }

FILE* MemoryImage::open() { return open_memstream(&buffer, &size); }

std::vector<uint8_t> MemoryImage::bytes() const {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer);
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}
