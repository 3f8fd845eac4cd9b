// The serial line between the chip and the device, shared by the simulated
// chip and the device program. With timing on, each byte takes ten bit times
// at the baud rate. What the device sends is held in the chip, as an FT232R
// holds it: a full USB packet (62 bytes) or the event character goes to the
// host at once; anything less waits for the latency timer, which runs from
// the chip's last packet (from the first held byte when the chip was idle
// longer than a period).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// Bytes on their way to the host, in the order the host may take them.
using Arrivals = std::deque<std::pair<uint8_t, int64_t>>;

void add_arrival(Arrivals& queue, uint8_t byte, int64_t at);

class Wire {
public:
    bool timing = false;
    uint32_t baud = 9600;
    int latency_ms = 16;
    int event_char = -1; // -1: none

    void reset() {
        host_free = device_free = 0;
        held = 0;
        held_until = last_packet = 0;
    }

    // `n` bytes the host wrote at `now`: calls each(i, when the device has byte i).
    template <class Each> void to_device(size_t n, int64_t now, Each each) {
        if (!timing) {
            for (size_t i = 0; i < n; i++)
                each(i, now);
            return;
        }
        int64_t start = std::max(now, host_free);
        for (size_t i = 0; i < n; i++)
            each(i, start + line_us(i + 1));
        host_free = start + line_us(n);
    }

    // Queues `bytes` that the device has ready at `ready`; gives the time the
    // host may see the first of them.
    int64_t to_host(const std::vector<uint8_t>& bytes, int64_t ready, Arrivals& queue);

private:
    int64_t host_free = 0;   // when the line towards the device is idle again
    int64_t device_free = 0; // when the line towards the host is idle again
    size_t held = 0;         // bytes in the chip that wait for the latency timer
    int64_t held_until = 0;  // when they go
    int64_t last_packet = 0; // when the chip last sent a packet

    static const size_t kPacketPayload = 62; // 64-byte USB packet less 2 status bytes

    // Sends the held bytes at `at` instead of when the timer would have.
    void send_held(Arrivals& queue, int64_t at);

    // The end of the n-th byte on the line, from the start of a burst.
    int64_t line_us(size_t n) const {
        return baud == 0 ? 0
                         : static_cast<int64_t>(
                               (static_cast<long long>(n) * 10000000LL + baud - 1) / baud);
    }
};

// One transcript line: `<us> <kind>[ text][ hex bytes]`.
void write_event(std::FILE* out, int64_t at_us, char kind, const std::string& text,
                 const uint8_t* bytes, size_t n);

} // namespace emu
