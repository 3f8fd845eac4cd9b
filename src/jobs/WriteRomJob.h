// Programs the cartridge flash from an image file, bank by bank.
#pragma once

#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class WriteRomJob {
public:
    WriteRomJob() {}
    virtual ~WriteRomJob() {}
    virtual void run();
    void canceled() { cancel_flag = true; }
    void set_progress(int done, int total);
    // Returns only after a success; any other code ends the process with status 1.
    void error(int code);

    FILE* file;
    uint8_t mbc;
    uint8_t algorithm;
    int32_t banks;
    std::atomic<bool> cancel_flag{false};
    AbstractPort* port;
    int32_t percent;
    int32_t last_percent;

private:
    int transfer();
};
