// The device link over the FTDI chip, written against the D2XX-style calls of
// the platform layer only.
#pragma once

#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "protocol/AbstractPort.h"
#include "protocol/Link.h"

#include <memory>
#include <utility>

class USBPort : public AbstractPort {
public:
    explicit USBPort(LinkOptions options = LinkOptions())
        : link(std::move(options)), handle(nullptr), opened(false), lost(false) {}

    bool open_port() override;
    bool close_port() override;
    int receive_char() override;
    bool send_char(unsigned char c) override;
    int receive_packet(unsigned char* buffer) override;
    int send_packet(unsigned char* packet) override;
    bool isOpen() override { return opened; }
    // Once a call found the reader gone, every later one fails at once.
    bool gone() const override { return lost; }
    // What was on the bus when the last open failed; null after a good open.
    const readers::Survey* open_failure() const { return failure.get(); }

private:
    bool configure();
    DWORD queued();
    DWORD read_bytes(unsigned char* into, DWORD wanted);
    // Notes a status that says the device is gone; true while it is there.
    bool still_there(FT_STATUS status);
    // Asks the chip after a window with nothing in it: silence alone cannot
    // tell a busy device from one that went away.
    bool answers();

    LinkOptions link;
    FT_HANDLE handle;
    bool opened;
    bool lost;
    std::unique_ptr<readers::Survey> failure;
};
