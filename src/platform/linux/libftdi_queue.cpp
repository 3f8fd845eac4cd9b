// The read side of a libftdi handle: raw bulk reads into the handle's queue,
// with the chip's modem-status bytes taken out.
#include "platform/api/wire_trace.h"
#include "platform/linux/libftdi_port.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace libftdi_port {

namespace {

// A real chip answers every latency period even when idle; some (QEMU's
// emulation) never answer then. There a poll that finds nothing lasts its
// whole time-out, and the port makes three such polls for every packet it
// receives: two latency periods, not the port's 5 s nor tens of ms.
constexpr int kMinPollTimeoutMs = 4;
// libusb's shortest time-out (0 would mean none at all).
constexpr int kBusyPollTimeoutMs = 1;

constexpr unsigned kStatusBytes = 2;

// Appends the payload of a raw bulk read: every max_packet_size piece starts
// with two modem-status bytes.
void append_payload(Port& p, const unsigned char* raw, size_t length) {
    size_t before = p.queue.size();
    size_t packet = p.ctx->max_packet_size > kStatusBytes ? p.ctx->max_packet_size : 64;
    for (size_t off = 0; off < length; off += packet) {
        size_t piece = std::min(packet, length - off);
        if (piece > kStatusBytes)
            p.queue.insert(p.queue.end(), raw + off + kStatusBytes, raw + off + piece);
    }
    if (wire_trace::tracing() && p.queue.size() > before)
        wire_trace::line('D', "", p.queue.data() + before, p.queue.size() - before);
}

// One USB read into the queue. Returns when one bulk transfer has come back,
// which a real chip does within a latency period; asking libftdi to fill a
// large buffer instead would cost an extra latency period per reply.
// A time-out means "nothing new"; whatever it brought is kept.
FT_STATUS top_up(Port& p, size_t limit) {
    ftdi_context* ctx = p.ctx;
    compact(p);

    // Bytes libftdi already holds come out of its buffer with no USB I/O, so
    // asking for exactly that many can never time out and lose them.
    if (ctx->readbuffer_remaining > 0) {
        size_t old = p.queue.size();
        size_t want = ctx->readbuffer_remaining;
        p.queue.resize(old + want);
        int r = ftdi_read_data(ctx, p.queue.data() + old, static_cast<int>(want));
        p.queue.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
        if (r > 0 && wire_trace::tracing())
            wire_trace::line('D', "", p.queue.data() + old, static_cast<size_t>(r));
        if (r < 0) return r == -666 ? FT_INVALID_HANDLE : failure(p);
    }

    if (p.queued() + p.transfer.size() > limit) {
        // No room: leave the data in the chip, but keep a caller's tight
        // poll loop from spinning where a USB read would have blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(p.latency_ms));
        return FT_OK;
    }

    // While the caller has bytes to take, a poll only looks for more: waiting
    // here would cost every packet the port receives a latency period or two.
    int poll_ms = p.queued() > 0 ? kBusyPollTimeoutMs
                                 : std::max(kMinPollTimeoutMs, 2 * static_cast<int>(p.latency_ms));
    int got = 0;
    int r = libusb_bulk_transfer(ctx->usb_dev, static_cast<unsigned char>(ctx->out_ep),
                                 p.transfer.data(), static_cast<int>(p.transfer.size()), &got,
                                 static_cast<unsigned>(poll_ms));
    if (got > 0) append_payload(p, p.transfer.data(), static_cast<size_t>(got));
    if (r == 0 || r == LIBUSB_ERROR_TIMEOUT) return FT_OK;
    return r == LIBUSB_ERROR_NO_DEVICE ? FT_DEVICE_NOT_FOUND : failure(p);
}

// Short: a chip that is there answers a control request at once.
constexpr unsigned kProbeTimeoutMs = 500;

} // namespace

FT_STATUS modem_status(Port& p, ULONG* status) {
    unsigned char reply[2] = {};
    int r = libusb_control_transfer(
        p.ctx->usb_dev, FTDI_DEVICE_IN_REQTYPE, SIO_POLL_MODEM_STATUS_REQUEST, 0,
        static_cast<uint16_t>(p.ctx->index), reply, sizeof(reply), kProbeTimeoutMs);
    if (r == LIBUSB_ERROR_NO_DEVICE) return FT_DEVICE_NOT_FOUND;
    if (r != static_cast<int>(sizeof(reply))) return FT_IO_ERROR;
    *status = static_cast<ULONG>(reply[0]) | static_cast<ULONG>(reply[1]) << 8;
    return FT_OK;
}

FT_STATUS failure(Port& p) {
    ULONG ignored = 0;
    return modem_status(p, &ignored) == FT_DEVICE_NOT_FOUND ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
}

void compact(Port& p) {
    if (p.queue_head == 0) return;
    p.queue.erase(p.queue.begin(), p.queue.begin() + static_cast<std::ptrdiff_t>(p.queue_head));
    p.queue_head = 0;
}

FT_STATUS guarded_top_up(Port& p, size_t limit) {
    try {
        return top_up(p, limit);
    } catch (const std::bad_alloc&) {
        return FT_INSUFFICIENT_RESOURCES;
    }
}

} // namespace libftdi_port
