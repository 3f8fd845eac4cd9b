// A stream whose bytes stay in memory, so that a read job reads into it as it
// would into a file: the job writes to it and closes it, and the bytes stay here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class MemoryImage {
public:
    MemoryImage() {}
    ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    // The stream for the job, which closes it; null when there is no memory for it.
    FILE* open();
    // What the job wrote, once it has closed the stream.
    std::vector<uint8_t> bytes() const;

private:
    char* buffer = nullptr;
    size_t size = 0;
};
