// The frame: the packet's CRC, and a slice of the cartridge as the device sends it.
#include "Frame.h"
#include "Device.h"

namespace emu {

namespace {

// Works bit by bit from the high end, with polynomial 0x1021 and a start value of 0: the lone byte
// 0x01 gives 0x1021, and no bytes give 0.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; k++)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace

// Stores the CRC high byte first, right behind the bytes it covers, so it has to run after the
// last change to those bytes.
void seal(std::vector<uint8_t>& packet) {
    uint16_t crc = crc16(packet.data(), PACKET_CRC_AT);
    packet[PACKET_CRC_AT] = static_cast<uint8_t>(crc >> 8);
    packet[PACKET_CRC_AT + 1] = static_cast<uint8_t>(crc & 0xFF);
}

bool sealed(const uint8_t* packet) {
    uint16_t crc = crc16(packet, PACKET_CRC_AT);
    return packet[0] == DATA && packet[PACKET_CRC_AT] == (crc >> 8) &&
           packet[PACKET_CRC_AT + 1] == (crc & 0xFF);
}

std::vector<uint8_t> Device::slice_packet(long long pos, uint8_t type) const {
    std::vector<uint8_t> p(PACKET, 0);
    const std::vector<uint8_t>& mem = (operation == 0 || operation == 2) ? cart.flash : cart.ram;
    long long bank = pos / slices_per_bank;
    p[0] = DATA;
    p[1] = type;
    p[3] = static_cast<uint8_t>(pos % slices_per_bank);
    p[4] = static_cast<uint8_t>(bank >> 8);
    p[5] = static_cast<uint8_t>(bank & 0xFF);
    for (int i = 0; i < SLICE_SIZE; i++) {
        // Addresses beyond the chip mirror its contents, as on a cartridge.
        size_t addr = static_cast<size_t>(pos * SLICE_SIZE + i);
        p[6 + i] = mem.empty() || slot_empty ? 0xFF : mem[addr % mem.size()];
        // A flip is matched against the address before it wraps: with 32 KB of RAM, a flip at
        // offset 0 leaves the mirrored read at 0x8000 alone. Flips come before the seal, so the
        // packet's CRC agrees with the flipped byte.
        for (const ReadFlip& f : read_flips)
            if (f.pass == read_transfers && f.offset == addr) p[6 + i] ^= f.mask;
    }
    seal(p);
    return p;
}

} // namespace emu
