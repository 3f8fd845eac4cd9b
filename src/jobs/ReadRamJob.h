// Copies the cartridge's save RAM into a file, 2 KB at a time.
#pragma once

#include "jobs/Progress.h"
#include "jobs/Transfer.h"
#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class ReadRamJob {
public:
    // Ends with the port and the file closed; gives the result code. The
    // caller reports it, once the file is in place.
    int run();

    FILE* file = nullptr;
    bool ram2k = false;
    uint8_t mbc = 0;
    uint8_t algorithm = 0;
    uint8_t dap = 3;
    int banks = 0;
    AbstractPort* port = nullptr;
    // Set from anywhere: the read stops at the next packet. Never cleared here.
    const std::atomic<bool>* cancel = nullptr;
    jobs::Progress progress;
    // Sees each piece as it goes to the file, when set.
    transfer::Written written;
};
