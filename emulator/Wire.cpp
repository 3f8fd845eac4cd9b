#include "Wire.h"

#include "platform/transcript_line.h"

namespace emu {

void add_arrival(Arrivals& queue, uint8_t byte, int64_t at) {
    auto pos = std::upper_bound(
        queue.begin(), queue.end(), at,
        [](int64_t t, const std::pair<uint8_t, int64_t>& e) { return t < e.second; });
    queue.insert(pos, {byte, at});
}

int64_t Wire::to_host(const std::vector<uint8_t>& bytes, int64_t ready, Arrivals& queue) {
    if (!timing) {
        for (uint8_t b : bytes)
            add_arrival(queue, b, ready);
        return ready;
    }
    int64_t start = std::max(ready, device_free);
    int64_t latency = static_cast<int64_t>(latency_ms) * 1000;
    for (size_t i = 0; i < bytes.size(); i++)
        add_arrival(queue, bytes[i], start + line_us(i + 1) + latency);
    device_free = start + line_us(bytes.size());
    return start + line_us(1) + latency;
}

void write_event(std::FILE* out, int64_t at_us, char kind, const std::string& text,
                 const uint8_t* bytes, size_t n) {
    write_transcript_line(out, at_us, kind, text, bytes, n);
}

} // namespace emu
