// Copies the cartridge ROM into an image file, bank by bank.
#pragma once

#include "jobs/Transfer.h"
#include "protocol/AbstractPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class ReadFlashThread {
public:
    ReadFlashThread() {}
    virtual ~ReadFlashThread() {}
    virtual void run();
    void canceled() { cancel_flag = true; }
    void set_progress(int done, int total);
    void error(int code);

    std::atomic<bool> cancel_flag{false};
    FILE* file;
    // Sees each piece as it goes to the file, when set.
    transfer::Written written;
    uint8_t mbc;
    uint8_t algorythm;
    int32_t banks;
    AbstractPort* port;
    // The code the job finished with, for the exit status.
    int result = 0;

private:
    int transfer();
};
