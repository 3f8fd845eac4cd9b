// What the protocol needs from a link to the device: whole packets, single
// control bytes, and bounded waits for either.
#pragma once

#include <string>

class AbstractPort {
public:
    virtual bool open_port() = 0;
    virtual bool close_port() = 0;
    virtual int receive_char() = 0;
    virtual bool send_char(unsigned char c) = 0;
    virtual int receive_packet(unsigned char* buffer) = 0;
    virtual int send_packet(unsigned char* packet) = 0;
    virtual ~AbstractPort() {}
    virtual bool isOpen() = 0;
    // The device went away while this port had it; stays so after the close.
    virtual bool gone() const { return false; }
};
