// Restores the cartridge's save RAM from an image in memory, bank by bank.
#pragma once

#include "jobs/Progress.h"
#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class WriteRamJob {
public:
    // Ends with the port closed; gives the result code.
    int run();

    // The image: `banks` banks of it (2 KB for a 2 KB RAM) are written.
    const uint8_t* data = nullptr;
    size_t size = 0;
    unsigned char mbc = 0;
    uint8_t dap = 3;
    int banks = 0;
    bool ram2k = false;
    AbstractPort* port = nullptr;
    // Set from anywhere: the slice in hand becomes the last. Never cleared here.
    const std::atomic<bool>* cancel = nullptr;
    jobs::Progress progress;
};
