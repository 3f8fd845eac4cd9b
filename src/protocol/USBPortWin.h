// The device link over the FTDI chip, written against the D2XX-style calls of
// the platform layer only.
#pragma once

#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "protocol/AbstractPort.h"

#include <memory>

class USBPort : public AbstractPort {
public:
    USBPort() : handle(nullptr), opened(false) {}

    bool open_port(std::string name) override;
    bool close_port() override;
    int receive_char() override;
    bool send_char(unsigned char c) override;
    int receive_packet(unsigned char* buffer) override;
    int send_packet(unsigned char* packet) override;
    bool isOpen() override { return opened; }
    [[noreturn]] void error(int code) override;
    // What was on the bus when the last open failed; null after a good open.
    const readers::Survey* open_failure() const { return failure.get(); }

private:
    bool configure();

    FT_HANDLE handle;
    bool opened;
    std::unique_ptr<readers::Survey> failure;
};
