// Has the device clear the flash or the save RAM, and waits for it to finish.
#pragma once

#include "jobs/Progress.h"
#include "protocol/AbstractPort.h"

#include <cstdint>

class EraseJob {
public:
    // Ends with the port closed; gives the result code.
    int run();

    uint8_t target = 0;
    uint8_t mbc = 0;
    uint8_t param = 0;
    uint8_t dap = 3;
    AbstractPort* port = nullptr;
    // The seconds waited against the limit; the closing step after the
    // device is done or the limit passed.
    jobs::Progress progress;
};
