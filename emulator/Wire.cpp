/*
 * Works out when the host may see each byte from the device. A byte is first queued for the moment
 * the latency timer would release it; a full packet or the event character then moves the held
 * bytes forward. The held count and times outlast a call, so one burst can complete a packet that
 * an earlier one began.
 */
#include "Wire.h"

#include "platform/api/transcript_line.h"

namespace emu {

void add_arrival(Arrivals& queue, uint8_t byte, int64_t at) {
    // upper_bound inserts behind entries of equal time, so bytes that become visible together keep
    // their order.
    auto pos = std::upper_bound(
        queue.begin(), queue.end(), at,
        [](int64_t t, const std::pair<uint8_t, int64_t>& e) { return t < e.second; });
    queue.insert(pos, {byte, at});
}

void Wire::send_held(Arrivals& queue, int64_t at) {
    // The held bytes are the last ones queued, all at `held_until`.
    size_t moved = 0;
    for (auto e = queue.rbegin(); e != queue.rend() && moved < held; ++e)
        if (e->second == held_until) {
            e->second = at;
            moved++;
        }
    last_packet = at;
    held = 0;
}

int64_t Wire::to_host(const std::vector<uint8_t>& bytes, int64_t ready, Arrivals& queue) {
    if (!timing) {
        for (uint8_t b : bytes)
            add_arrival(queue, b, ready);
        return ready;
    }
    int64_t start = std::max(ready, device_free);
    int64_t latency = static_cast<int64_t>(latency_ms) * 1000;
    // Stays -1 when `bytes` is empty.
    int64_t first = -1;
    bool first_held = false;
    for (size_t i = 0; i < bytes.size(); i++) {
        int64_t in_chip = start + line_us(i + 1);
        if (held != 0 && held_until <= in_chip) {
            last_packet = held_until; // the timer ran out before this byte came
            held = 0;
            first_held = false;
        }
        // The first byte held sets the deadline for those that join it. With 16 ms latency and the
        // last packet at 0, a byte at 5000 us goes at 16000, one at 20000 at 36000.
        if (held == 0)
            held_until =
                in_chip < last_packet + latency ? last_packet + latency : in_chip + latency;
        add_arrival(queue, bytes[i], held_until);
        held++;
        if (i == 0) {
            first = held_until;
            first_held = true;
        }
        if (held == kPacketPayload || static_cast<int>(bytes[i]) == event_char) {
            send_held(queue, in_chip);
            // Only the packet that carries this call's first byte may change the result.
            if (first_held) first = in_chip;
            first_held = false;
        }
    }
    device_free = start + line_us(bytes.size());
    return first;
}

void write_event(std::FILE* out, int64_t at_us, char kind, const std::string& text,
                 const uint8_t* bytes, size_t n) {
    write_transcript_line(out, at_us, kind, text, bytes, n);
}

} // namespace emu
