// Has the device clear the flash or the save RAM, and waits for it to finish.
#pragma once

#include "protocol/AbstractPort.h"

#include <cstdint>
#include <ctime>

class EraseJob {
public:
    EraseJob() {}
    virtual ~EraseJob() {}
    virtual void run();
    void set_progress(int done, int total);
    void error(int code);

    uint8_t target;
    uint8_t mbc;
    uint8_t param;
    AbstractPort* port;
    // The code the job finished with, for the exit status.
    int result = 0;

private:
    int erase();
    // When the request went out: the closing figure says how long it took.
    time_t started = 0;
};
