// Restores the cartridge's save RAM from a file, bank by bank.
#pragma once

#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdio>

class WriteRamJob {
public:
    WriteRamJob() {}
    virtual ~WriteRamJob() {}
    virtual void run();
    void canceled() { cancel_flag = true; }
    void set_progress(int done, int total);
    void error(int code);

    FILE* file;
    unsigned char mbc;
    int banks;
    std::atomic<bool> cancel_flag{false};
    AbstractPort* port;
    bool ram2k;
    // The code the job finished with, for the exit status.
    int result = 0;

private:
    int transfer();
};
