// Copies the cartridge's save RAM into a file, 2 KB at a time.
#pragma once

#include "jobs/Transfer.h"
#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class ReadRamThread {
public:
    ReadRamThread() {}
    virtual ~ReadRamThread() {}
    virtual void run();
    void canceled() { cancel_flag = true; }
    void set_progress(int done, int total);
    void error(int code);

    std::atomic<bool> cancel_flag{false};
    FILE* file;
    // Sees each piece as it goes to the file, when set.
    transfer::Written written;
    bool ram2k;
    uint8_t mbc;
    uint8_t algorythm;
    int banks;
    AbstractPort* port;
    // The code the job finished with, for the exit status.
    int result = 0;

private:
    int transfer();
};
