// Which reader a port opens and how it sets up the link: values, so that each
// port carries its own and two ports never share a choice.
#pragma once

#include <string>

struct LinkOptions {
    // By serial number when one is set, else by its index among the FTDI devices.
    std::string serial;
    int index = 0;
    // 0: 125000, 1: 185000, 2: 375000 baud; any other value leaves the chip's rate.
    int speed = 1;
    // The chip's latency timer at 2 ms and no event character, for a chip or
    // driver that misbehaves with the quick link.
    bool slowlink = false;
};
