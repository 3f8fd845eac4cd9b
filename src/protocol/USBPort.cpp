#include "protocol/USBPort.h"

#include "platform/api/clock.h"
#include "protocol/Logic.h"

#include <string>

namespace {

// A window has run out once the whole-second clock reads more than 2 s past
// its start: so it lasts more than 2 and at most 3 seconds.
bool window_over(time_t start) { return clock_seconds() - start > 2; }

} // namespace

bool USBPort::still_there(FT_STATUS status) {
    if (status == FT_DEVICE_NOT_FOUND) lost = true;
    return !lost;
}

bool USBPort::answers() {
    ULONG modem = 0;
    return still_there(FT_GetModemStatus(handle, &modem));
}

DWORD USBPort::queued() {
    DWORD count = 0;
    FT_STATUS status = FT_GetQueueStatus(handle, &count);
    if (!still_there(status) || status != FT_OK) return 0;
    return count;
}

DWORD USBPort::read_bytes(unsigned char* into, DWORD wanted) {
    DWORD got = 0;
    FT_STATUS status = FT_Read(handle, into, wanted, &got);
    if (!still_there(status) || status != FT_OK) return 0;
    return got > wanted ? wanted : got;
}

bool USBPort::open_port() {
    failure.reset();
    lost = false;
    const std::string& serial = link.serial;
    FT_STATUS status = serial.empty() ? FT_Open(link.index, &handle)
                                      : FT_OpenEx(const_cast<char*>(serial.c_str()),
                                                  FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status == FT_OK) {
        opened = true;
        if (configure()) return true;
        // Nobody closes a port that failed to open, so give the device back here.
        close_port();
    }
    // Looked at only now: a run whose open works never touches the bus twice.
    failure.reset(new readers::Survey(readers::survey()));
    return false;
}

bool USBPort::configure() {
    ULONG baud = 0;
    switch (link.speed) {
    case 0: baud = 125000; break;
    case 1: baud = 185000; break;
    case 2: baud = 375000; break;
    default: break; // leave the chip's rate as it is
    }
    if (baud != 0 && FT_SetBaudRate(handle, baud) != FT_OK) return false;
    // A short answer waits in the chip for its latency timer: 1 ms is the
    // least the chip takes, 2 ms what every chip and driver accepts.
    bool quick = !link.slowlink;
    if (!(quick && FT_SetLatencyTimer(handle, 1) == FT_OK) &&
        FT_SetLatencyTimer(handle, 2) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    if (FT_SetTimeouts(handle, 5000, 0) != FT_OK) return false;
    // With ACK as the event character, the answer to every written packet
    // comes back at once instead of after the latency timer. A chip that
    // refuses it still works, only slower.
    if (quick) FT_SetChars(handle, ACK, 1, 0, 0);
    return true;
}

bool USBPort::close_port() {
    FT_Close(handle);
    handle = nullptr;
    opened = false;
    return true;
}

int USBPort::send_packet(unsigned char* packet) {
    DWORD written = 0;
    if (lost || !still_there(FT_Write(handle, packet, PACKET_SIZE, &written))) return 0;
    return static_cast<int>(written);
}

bool USBPort::send_char(unsigned char c) {
    DWORD written = 0;
    if (lost || !still_there(FT_Write(handle, &c, 1, &written))) return false;
    return written >= 1;
}

int USBPort::receive_char() {
    unsigned char byte = 0;
    DWORD got = 0;
    if (lost) return -1;
    time_t start = clock_seconds();
    DWORD count = queued();
    for (;;) {
        if (count != 0) got = read_bytes(&byte, 1);
        if (got != 0 || lost) break;
        count = queued();
        if (window_over(start)) break;
    }
    if (got == 0 && !lost) answers();
    if (got == 0) return -1;
    if (byte == ACK || byte == END) return byte;
    return NAK;
}

int USBPort::receive_packet(unsigned char* buffer) {
    DWORD got = 0;
    if (lost) return -1;
    time_t start = clock_seconds();
    DWORD count = queued();
    for (;;) {
        if (count != 0) got = read_bytes(buffer, 1);
        // A queue count nobody uses is not asked for: over libftdi each one
        // can wait a latency period for the chip.
        if (got != 0 || lost) break;
        count = queued();
        if (window_over(start)) break;
    }
    if (got == 0 && !lost) answers();
    if (got == 0) return -1;
    if (buffer[0] == ACK || buffer[0] == END) return buffer[0];
    if (buffer[0] != DATA) return NAK;

    DWORD remaining = PACKET_SIZE - 1;
    unsigned char* next = buffer + 1;
    start = clock_seconds();
    count = queued();
    for (;;) {
        if (count != 0) {
            DWORD delivered = read_bytes(next, count < remaining ? count : remaining);
            next += delivered;
            remaining -= delivered;
            if (delivered != 0) start = clock_seconds();
        }
        if (remaining == 0 || lost) break;
        count = queued();
        if (window_over(start)) break;
    }
    if (remaining != 0 && !lost) answers();
    return remaining != 0 ? -1 : DATA;
}
