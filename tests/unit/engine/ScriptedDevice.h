// A device played from a script, in-process: the read's data packets as the
// test lays them out, and the write's answers from a rule over what it was
// sent. It records every byte the host sends.
#pragma once

#include "protocol/AbstractPort.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace scripted {

using Packet = std::array<uint8_t, PACKET_SIZE>;

// What the device does at one receive of the host.
struct Turn {
    enum Kind { data, last_data, damaged, end, silence } kind = data;
    int bank = 0;
    int slice = 0;
};

// The byte at `offset` of the image the scripts serve, seeded so that two
// devices serve different images.
inline uint8_t byte_at(size_t offset, uint8_t seed) {
    return static_cast<uint8_t>(offset * 31 + offset / 251 + seed);
}

inline std::vector<uint8_t> image(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; i++)
        out[i] = byte_at(i, seed);
    return out;
}

class Device : public AbstractPort {
public:
    // Reads: the turns, one per receive_packet after the start packet.
    std::deque<Turn> turns;
    int bank_slices = ROM_SLICES;
    uint8_t seed = 0;
    // Writes: the answer to each packet sent (the start packet included),
    // given the packet and how often the same slice was sent before.
    std::function<int(const Packet&, int repeats)> answer = [](const Packet&, int) { return ACK; };

    std::vector<uint8_t> chars; // control bytes from the host
    std::vector<Packet> sent;   // packets from the host
    bool open = true;
    // Told of the close, for a test that no longer holds the device.
    bool* closed = nullptr;

    bool open_port() override { return open = true; }
    bool close_port() override {
        open = false;
        if (closed != nullptr) *closed = true;
        return true;
    }
    bool isOpen() override { return open; }
    bool send_char(unsigned char c) override {
        chars.push_back(c);
        return true;
    }
    int send_packet(unsigned char* p) override {
        Packet got;
        std::copy(p, p + PACKET_SIZE, got.begin());
        int repeats = 0;
        for (const Packet& before : sent)
            if (before[1] == got[1] && before[3] == got[3] && before[4] == got[4] &&
                before[5] == got[5])
                repeats++;
        sent.push_back(got);
        pending.push_back(answer(got, repeats));
        return PACKET_SIZE;
    }
    int receive_char() override {
        if (pending.empty()) return -1;
        int a = pending.front();
        pending.pop_front();
        return a;
    }
    int receive_packet(unsigned char* buffer) override {
        if (turns.empty()) return -1;
        Turn t = turns.front();
        turns.pop_front();
        if (t.kind == Turn::end) return END;
        if (t.kind == Turn::silence) return -1;
        unsigned char data[SLICE_SIZE];
        size_t at = (static_cast<size_t>(t.bank) * bank_slices + t.slice) * SLICE_SIZE;
        for (int i = 0; i < SLICE_SIZE; i++)
            data[i] = byte_at(at + i, seed);
        Logic::fill_data_packet(buffer, data, t.kind == Turn::last_data ? PKT_LAST_DATA : PKT_DATA,
                                static_cast<unsigned char>(t.slice), t.bank);
        if (t.kind == Turn::damaged) buffer[PACKET_SIZE - 1] ^= 1;
        return DATA;
    }

    int count(uint8_t c) const {
        int n = 0;
        for (uint8_t x : chars)
            n += x == c;
        return n;
    }

private:
    std::deque<int> pending;
};

// Every slice of `banks` banks in order, the last one marked as the last.
inline std::deque<Turn> whole(int banks, int bank_slices) {
    std::deque<Turn> out;
    for (int b = 0; b < banks; b++)
        for (int s = 0; s < bank_slices; s++)
            out.push_back({Turn::data, b, s});
    out.back().kind = Turn::last_data;
    return out;
}

} // namespace scripted
