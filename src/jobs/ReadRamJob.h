// Copies the cartridge's save RAM into a file, 2 KB at a time.
#pragma once

#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class ReadRamJob {
public:
    ReadRamJob() {}
    virtual ~ReadRamJob() {}
    virtual void run();
    void canceled() { cancel_flag = true; }
    void set_progress(int done, int total);
    void error(int code);

    std::atomic<bool> cancel_flag{false};
    FILE* file;
    bool ram2k;
    uint8_t mbc;
    uint8_t algorithm;
    int banks;
    AbstractPort* port;
    // The code the job finished with, for the exit status.
    int result = 0;

private:
    int transfer();
};
