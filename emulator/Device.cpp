#include "Device.h"
#include "protocol/Geometry.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace emu {

namespace {

const uint8_t DATA = 0x55, ACK = 0xAA, NAK = 0xF0, END = 0x0F;
const uint8_t PKT_CONFIG = 0, PKT_DATA = 1, PKT_LAST_DATA = 2, PKT_ERASE = 3, PKT_STATUS = 4;
const size_t PACKET = PACKET_SIZE;

uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; k++)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t next_random(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint8_t size_code(int kb) {
    int code = 0;
    while ((32 << code) < kb)
        code++;
    return static_cast<uint8_t>(code);
}

} // namespace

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

std::vector<uint8_t> generate_rom(int kb, uint32_t seed) {
    std::vector<uint8_t> rom(static_cast<size_t>(kb) * 1024);
    uint32_t state = seed ? seed : 1;
    for (auto& b : rom)
        b = static_cast<uint8_t>(next_random(state));
    if (rom.size() < 0x150) return rom;
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(&rom[0x100], entry, sizeof(entry));
    const char title[] = "KELV DEMO";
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
    seal_header(rom, true, true);
    return rom;
}

void seal_header(std::vector<uint8_t>& rom, bool header, bool global) {
    if (rom.size() < 0x150) return;
    if (header) {
        uint8_t x = 0;
        for (int i = 0x134; i <= 0x14C; i++)
            x = static_cast<uint8_t>(x - rom[i] - 1);
        rom[0x14D] = x;
    }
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

void Device::emit(const std::vector<uint8_t>& bytes, int64_t at) {
    if (send) send(bytes, at);
}

Fault* Device::find(Trigger t, int bank, int slice) {
    for (Fault& f : faults) {
        if (f.count <= 0 || f.trigger != t) continue;
        if (t == Trigger::slice && (f.bank != bank || f.slice != slice)) continue;
        f.count--;
        return &f;
    }
    return nullptr;
}

std::vector<uint8_t>& Device::memory() {
    return operation == 0 || operation == 2 ? cart.flash : cart.ram;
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
        for (const ReadFlip& f : read_flips)
            if (f.pass == read_transfers && f.offset == addr) p[6 + i] ^= f.mask;
    }
    seal(p);
    return p;
}

void Device::receive(uint8_t byte, int64_t now) {
    if (incoming.empty()) {
        if (mode == Mode::read_stream && byte != DATA) {
            handle_control(byte, now);
            return;
        }
        if (byte != DATA) return; // stray byte between packets
    }
    incoming.push_back(byte);
    if (incoming.size() == PACKET) handle_packet(now);
}

void Device::handle_packet(int64_t now) {
    std::vector<uint8_t> packet;
    packet.swap(incoming);
    if (!sealed(packet.data())) {
        bad_packets++;
        emit({NAK}, now);
        return;
    }
    switch (packet[1]) {
    case PKT_CONFIG: start_transfer(packet.data(), now); break;
    case PKT_DATA:
    case PKT_LAST_DATA:
        if (mode == Mode::write_stream) handle_write_data(packet.data(), now);
        break;
    case PKT_STATUS: reply_status(now); break;
    case PKT_ERASE: erase(packet.data(), now); break;
    default: emit({NAK}, now); break;
    }
}

// Actions that any trigger can carry. Returns true when the normal answer is
// replaced by what was sent here.
bool Device::apply_common(Fault* f, int64_t& now) {
    switch (f->action) {
    case Action::ack: emit({ACK}, now); return true;
    case Action::nak: emit({NAK}, now); return true;
    case Action::byte: emit({static_cast<uint8_t>(f->a)}, now); return true;
    case Action::end: emit({END}, now); return true;
    case Action::silence: return true;
    case Action::delay: now += f->a; return false;
    case Action::signal:
        for (int64_t i = 0; i < (f->b > 0 ? f->b : 1); i++)
            raise(static_cast<int>(f->a));
        return false;
    case Action::remove:
        // The next status exchange finds the slot empty, whatever comes after.
        slot_empty = true;
        plan_left = 1;
        return false;
    case Action::shrink:
        // A scenario whose file does not shrink tests nothing: say so where the test sees it.
        if (truncate(f->path.c_str(), static_cast<off_t>(f->a)) != 0) std::perror(f->path.c_str());
        return false;
    default: return false;
    }
}

void Device::start_transfer(const uint8_t* packet, int64_t now) {
    start_packets++;
    mode = Mode::idle;
    operation = packet[2];
    banks = packet[6] * 256 + packet[7] + 1;
    slices_per_bank = (operation == 0 || operation == 2) ? ROM_SLICES : RAM_SLICES;
    position = 0;
    sent_current = false;
    bool reading = operation == 0 || operation == 1;
    if (reading) read_transfers++;

    Fault* f = find(Trigger::start);
    if (f != nullptr) {
        if (apply_common(f, now)) {
            if (f->action == Action::end) mode = Mode::idle;
            return;
        }
        if (reading && f->action != Action::delay && f->action != Action::signal &&
            f->action != Action::shrink && f->action != Action::remove) {
            // Answers that a host must refuse as the first packet.
            std::vector<uint8_t> p = slice_packet(0, PKT_DATA);
            if (f->action == Action::damage) p[70] ^= 0xFF;
            if (f->action == Action::type || f->action == Action::last) {
                p[1] = f->action == Action::last ? PKT_LAST_DATA : static_cast<uint8_t>(f->a);
                seal(p);
            }
            emit(p, now);
            return;
        }
    }
    if (reading) {
        mode = Mode::read_stream;
        send_slice(now);
    } else {
        mode = Mode::write_stream;
        emit({ACK}, now);
    }
}

void Device::send_slice(int64_t now) {
    long long total = static_cast<long long>(banks) * slices_per_bank;
    int bank = static_cast<int>(position / slices_per_bank);
    int slice = static_cast<int>(position % slices_per_bank);
    uint8_t type = position == total - 1 ? PKT_LAST_DATA : PKT_DATA;
    std::vector<uint8_t> p = slice_packet(position, type);
    sent_current = true;

    Fault* f = find(Trigger::slice, bank, slice);
    if (f == nullptr) f = random_fault(true);
    if (f != nullptr) {
        if (apply_common(f, now)) {
            sent_current = false;
            if (f->action == Action::end) mode = Mode::idle;
            return;
        }
        switch (f->action) {
        case Action::damage:
            // One flipped bit anywhere after the marker, as a noisy line would.
            if (f->a > 0)
                p[static_cast<size_t>(f->a)] ^= static_cast<uint8_t>(f->b);
            else
                p[70] ^= 0xFF;
            sent_current = false;
            break;
        case Action::repeat:
            if (position > 0) p = slice_packet(position - 1, PKT_DATA);
            sent_current = false;
            break;
        case Action::wrong:
            p[3] = static_cast<uint8_t>(f->b);
            p[4] = static_cast<uint8_t>(f->a >> 8);
            p[5] = static_cast<uint8_t>(f->a & 0xFF);
            seal(p);
            sent_current = false;
            break;
        case Action::last:
            p[1] = PKT_LAST_DATA;
            seal(p);
            break;
        case Action::type:
            p[1] = static_cast<uint8_t>(f->a);
            seal(p);
            sent_current = false;
            break;
        case Action::split: {
            size_t piece = f->a > 0 ? static_cast<size_t>(f->a) : 1;
            for (size_t at = 0; at < p.size(); at += piece) {
                std::vector<uint8_t> part(p.begin() + at,
                                          p.begin() + std::min(p.size(), at + piece));
                emit(part, now + static_cast<int64_t>(at / piece) * f->b);
            }
            last_sent = p;
            return;
        }
        default: break;
        }
    }
    last_sent = p;
    emit(p, now);
}

uint32_t Device::random_value() { return next_random(random_state); }

bool Device::random_hit() {
    return random_per_mille > 0 && static_cast<int>(random_value() % 1000) < random_per_mille;
}

Fault* Device::random_fault(bool reading) {
    if (!random_hit()) return nullptr;
    injected++;
    random_slot = Fault();
    uint32_t pick = random_value() % (reading ? 5 : 2);
    if (!reading) {
        random_slot.action = pick == 0 ? Action::nak : Action::byte;
        random_slot.a = 0x33;
        return &random_slot;
    }
    switch (pick) {
    case 0:
        random_slot.action = Action::damage;
        random_slot.a = 1 + random_value() % (PACKET_SIZE - 1);
        random_slot.b = 1u << (random_value() % 8);
        break;
    case 1:
        random_slot.action = Action::byte;
        random_slot.a = 0x33;
        break;
    case 2:
        // At a bank's first slice a repeat looks like a wrong slice, which ends a transfer.
        random_slot.action = position % slices_per_bank ? Action::repeat : Action::nak;
        break;
    case 3:
        random_slot.action = Action::split;
        random_slot.a = 1 + random_value() % 40;
        random_slot.b = random_value() % 1500000;
        break;
    default:
        random_slot.action = Action::delay;
        random_slot.a = random_value() % 2000000;
        break;
    }
    return &random_slot;
}

void Device::handle_control(uint8_t byte, int64_t now) {
    if (byte == END) {
        mode = Mode::idle;
        return;
    }
    if (byte == NAK) {
        send_slice(now);
        return;
    }
    if (byte != ACK) return;
    if (sent_current) {
        if (last_sent.size() == PACKET && last_sent[1] == PKT_LAST_DATA) {
            mode = Mode::idle;
            return;
        }
        position++;
    }
    send_slice(now);
}

void Device::handle_write_data(const uint8_t* packet, int64_t now) {
    int bank = packet[4] * 256 + packet[5];
    int slice = packet[3];
    Fault* f = find(Trigger::slice, bank, slice);
    if (f == nullptr) f = random_fault(false);
    if (f != nullptr && apply_common(f, now)) {
        if (f->action == Action::end) mode = Mode::idle;
        return;
    }
    std::vector<uint8_t>& mem = memory();
    if (!mem.empty() && !slot_empty) {
        size_t base = (static_cast<size_t>(bank) * slices_per_bank + slice) * SLICE_SIZE;
        bool flash = operation == 2;
        for (int i = 0; i < SLICE_SIZE; i++) {
            uint8_t& cell = mem[(base + i) % mem.size()];
            // Flash can only clear bits until it is erased.
            cell = flash ? static_cast<uint8_t>(cell & packet[6 + i]) : packet[6 + i];
        }
        for (const BadCell& c : bad_cells)
            if (c.flash == flash && c.offset >= base && c.offset < base + SLICE_SIZE &&
                c.offset < mem.size())
                mem[c.offset] ^= c.mask;
    }
    emit({ACK}, now);
    if (packet[1] == PKT_LAST_DATA) mode = Mode::idle;
}

void Device::seat(const Seating& step) {
    slot_empty = !step.cartridge;
    if (!step.cartridge) return;
    cart = step.cart;
    faults = step.faults;
    bad_cells = step.bad_cells;
    read_flips = step.read_flips;
    read_transfers = 0; // a cartridge's read-flip passes count from its seating
}

void Device::next_status() {
    if (slot_plan.empty()) return;
    while (plan_left == 0) {
        if (plan_at > 0 && slot_plan[plan_at - 1].signal != 0) {
            int sig = slot_plan[plan_at - 1].signal;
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

void Device::reply_status(int64_t now) {
    next_status();
    std::vector<uint8_t> p(PACKET, 0);
    p[0] = DATA;
    p[1] = PKT_STATUS;
    p[2] = cart.version[0];
    p[3] = cart.version[1];
    p[4] = cart.manufacturer_id;
    p[5] = cart.chip_id;
    p[6] = cart.boot_block_locked ? 1 : 0;
    p[8] = slot_empty ? 0 : cart.logo;
    for (size_t i = 0; i < header::COPY_SIZE; i++) {
        size_t addr = header::COPY_FROM + i;
        p[9 + i] = slot_empty ? 0xFF : addr < cart.flash.size() ? cart.flash[addr] : 0;
    }
    seal(p);
    Fault* f = find(Trigger::status);
    if (f != nullptr) {
        if (apply_common(f, now)) return;
        if (f->action == Action::damage) {
            p[1] = 0;
            p[70] ^= 0xFF;
        }
        if (f->action == Action::split) {
            size_t piece = f->a > 0 ? static_cast<size_t>(f->a) : 1;
            for (size_t at = 0; at < p.size(); at += piece)
                emit(std::vector<uint8_t>(p.begin() + at,
                                          p.begin() + std::min(p.size(), at + piece)),
                     now + static_cast<int64_t>(at / piece) * f->b);
            return;
        }
    }
    emit(p, now);
}

void Device::erase(const uint8_t* packet, int64_t now) {
    erase_packets++;
    mode = Mode::idle;
    Fault* f = find(Trigger::erase);
    if (f != nullptr && apply_common(f, now)) return;
    if (packet[2] == 0) {
        std::fill(cart.flash.begin(), cart.flash.end(), 0xFF);
    } else {
        size_t bytes =
            std::min(cart.ram.size(), static_cast<size_t>(packet[4] + 1) * RAM_BANK_SIZE);
        std::fill(cart.ram.begin(), cart.ram.begin() + static_cast<long>(bytes), 0x00);
    }
    for (const auto& noise : erase_noise)
        emit({noise.first}, now + noise.second);
    if (erase_delay_us >= 0) emit({ACK}, now + erase_delay_us);
}

} // namespace emu
