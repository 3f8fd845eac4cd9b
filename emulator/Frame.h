// What the device's own files share: the bytes and packet types of the frame,
// and the generator behind generated images and random faults.
#pragma once

#include "protocol/Geometry.h"

#include <cstddef>
#include <cstdint>

namespace emu {

const uint8_t DATA = 0x55, ACK = 0xAA, NAK = 0xF0, END = 0x0F;
const uint8_t PKT_CONFIG = 0, PKT_DATA = 1, PKT_LAST_DATA = 2, PKT_ERASE = 3, PKT_STATUS = 4;
const size_t PACKET = PACKET_SIZE;

// xorshift32: the same sequence for the same seed on every host.
inline uint32_t next_random(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace emu
