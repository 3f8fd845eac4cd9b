// Programs the cartridge flash from an image in memory, bank by bank.
#pragma once

#include "jobs/Progress.h"
#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class WriteRomJob {
public:
    // Ends with the port closed; gives the result code.
    int run();

    // The image: `banks` banks of it are written.
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t mbc = 0;
    uint8_t algorithm = 0;
    int32_t banks = 0;
    AbstractPort* port = nullptr;
    // Set from anywhere: the slice in hand becomes the last. Never cleared here.
    const std::atomic<bool>* cancel = nullptr;
    jobs::Progress progress;
};
