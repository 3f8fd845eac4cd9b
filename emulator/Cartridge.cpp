// The cartridge image: generated games and saves, the header's checksums, and
// the box of cartridges that come and go in the slot.
#include "Device.h"
#include "Frame.h"

#include <csignal>
#include <cstring>

namespace emu {

namespace {

// The smallest code for which 32 KB shifted left by it reaches `kb`: 1024 gives 5 and 8192 gives
// 8. A size in between rounds up, so 48 gives 1, and anything up to 32 gives 0.
uint8_t size_code(int kb) {
    int code = 0;
    while ((32 << code) < kb)
        code++;
    return static_cast<uint8_t>(code);
}

} // namespace

// The device's own copy, so that kelv's check is tried against it and not against itself.
const uint8_t NINTENDO_LOGO[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

// A `logo` of 0 or more overrides the comparison. The size is tested before the bytes, so an empty
// or short flash reports 0 instead of being read past its end.
uint8_t logo_flag(const Cartridge& cart) {
    if (cart.logo >= 0) return static_cast<uint8_t>(cart.logo);
    const std::vector<uint8_t>& rom = cart.flash;
    return rom.size() >= header::LOGO + sizeof(NINTENDO_LOGO) &&
                   std::memcmp(&rom[header::LOGO], NINTENDO_LOGO, sizeof(NINTENDO_LOGO)) == 0
               ? 1
               : 0;
}

std::vector<uint8_t> generate_rom(int kb, uint32_t seed) {
    std::vector<uint8_t> rom(static_cast<size_t>(kb) * 1024);
    // Seed 0 is replaced by 1, so both give the same image.
    uint32_t state = seed ? seed : 1;
    for (auto& b : rom)
        b = static_cast<uint8_t>(next_random(state));
    // Too small to hold a header; the image stays plain generated bytes.
    if (rom.size() < 0x150) return rom;
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(&rom[0x100], entry, sizeof(entry));
    std::memcpy(&rom[header::LOGO], NINTENDO_LOGO, sizeof(NINTENDO_LOGO));
    const char title[] = "KELV DEMO";
    // Clears the random filler first, so the bytes after the short title are zero. The copy leaves
    // out the string's terminator.
    std::memset(&rom[0x134], 0, 16);
    std::memcpy(&rom[0x134], title, sizeof(title) - 1);
    rom[0x143] = 0x80; // colour
    rom[0x144] = rom[0x145] = 0;
    rom[0x146] = 0x03; // super
    rom[0x147] = 0x1B; // MBC5 with battery-backed RAM
    rom[0x148] = size_code(kb);
    rom[0x149] = 0x03; // 32 KB of RAM
    rom[0x14A] = 0x01;
    rom[0x14B] = 0x33;
    rom[0x14C] = 0x00;
    // Has to come last, as the checksums cover the fields set above.
    seal_header(rom, true, true);
    return rom;
}

void seal_header(std::vector<uint8_t>& rom, bool header, bool global) {
    if (rom.size() < 0x150) return;
    if (header) {
        uint8_t x = 0;
        // Runs over 25 bytes, modulo 256. If they were all zero the result would be 0 - 25, that
        // is 0xE7.
        for (int i = 0x134; i <= 0x14C; i++)
            x = static_cast<uint8_t>(x - rom[i] - 1);
        rom[0x14D] = x;
    }
    // Comes after the header checksum because byte 0x14D is part of this sum. The two bytes that
    // hold the result are left out, and the high byte is stored first.
    if (global) {
        uint16_t sum = 0;
        for (size_t i = 0; i < rom.size(); i++)
            if (i != 0x14E && i != 0x14F) sum = static_cast<uint16_t>(sum + rom[i]);
        rom[0x14E] = static_cast<uint8_t>(sum >> 8);
        rom[0x14F] = static_cast<uint8_t>(sum & 0xFF);
    }
}

std::vector<uint8_t> generate_ram(int kb, uint32_t seed) {
    std::vector<uint8_t> ram(static_cast<size_t>(kb) * 1024);
    uint32_t state = seed ? seed : 2;
    for (auto& b : ram)
        b = static_cast<uint8_t>(next_random(state));
    return ram;
}

std::vector<uint8_t>& Device::memory() {
    // Operations 0 and 2 read and write the flash; the others work on the save RAM.
    return operation == 0 || operation == 2 ? cart.flash : cart.ram;
}

void Device::seat(const Seating& step) {
    slot_empty = !step.cartridge;
    // An empty step changes only the slot flag; the previous cartridge's data and faults stay in
    // place until another one is seated.
    if (!step.cartridge) return;
    cart = step.cart;
    faults = step.faults;
    bad_cells = step.bad_cells;
    read_flips = step.read_flips;
    read_transfers = 0; // a cartridge's read-flip passes count from its seating
}

bool Device::settled() const {
    if (slot_plan.empty()) return true;
    // The signal counts because next_status() clears it on raising it: a nonzero one is still to
    // come.
    return plan_at == slot_plan.size() && plan_left == 0 && slot_empty &&
           slot_plan.back().signal == 0;
}

// Uses up one status exchange of the plan. With a cartridge for 2 and an empty step for 1, calls
// one and two find the cartridge, and later calls find the slot empty. A step with 0 statuses is
// seated and passed over within the same call.
void Device::next_status() {
    if (slot_plan.empty()) return;
    while (plan_left == 0) {
        if (plan_at > 0 && slot_plan[plan_at - 1].signal != 0) {
            int sig = slot_plan[plan_at - 1].signal;
            // Cleared before raising, so that a later call at the end of the plan does not raise
            // it again.
            slot_plan[plan_at - 1].signal = 0;
            raise(sig);
        }
        if (plan_at == slot_plan.size()) {
            slot_empty = true;
            return;
        }
        seat(slot_plan[plan_at]);
        plan_left = slot_plan[plan_at].statuses;
        plan_at++;
    }
    plan_left--;
}

} // namespace emu
