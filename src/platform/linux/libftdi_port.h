// A libftdi handle as the D2XX-style calls keep it, and the USB reads that
// fill its queue.
#pragma once

#include "platform/api/ftd2xx.h"

#include <ftdi.h>

#include <cstddef>
#include <vector>

namespace libftdi_port {

// Bytes we keep for a caller that polls without reading. Past this the chip's
// own FIFO holds what comes, and nothing is dropped.
constexpr size_t kQueueLimit = 64 * 1024;

constexpr unsigned kChipDefaultLatencyMs = 16;

struct Port {
    ftdi_context* ctx = nullptr;
    std::vector<unsigned char> queue; // received bytes from queue_head on
    size_t queue_head = 0;
    std::vector<unsigned char> transfer; // one raw bulk read, status bytes included
    ULONG read_timeout_ms = 5000;
    ULONG write_timeout_ms = 5000;
    unsigned latency_ms = kChipDefaultLatencyMs;

    size_t queued() const { return queue.size() - queue_head; }
};

// The chip's modem status, asked with a control request of its own, so that
// libusb's code is kept: FT_DEVICE_NOT_FOUND when the device is gone.
FT_STATUS modem_status(Port& p, ULONG* status);
// What a failed transfer means: FT_DEVICE_NOT_FOUND when the device is gone
// (libftdi keeps no libusb code, so the chip is asked), else FT_IO_ERROR.
FT_STATUS failure(Port& p);

// Drops the bytes already handed out from the front of the queue.
void compact(Port& p);
// One USB read into the queue, or none while it holds `limit` bytes; a
// time-out means "nothing new". Out of memory is FT_INSUFFICIENT_RESOURCES.
FT_STATUS guarded_top_up(Port& p, size_t limit);

} // namespace libftdi_port
