// The state machine: packets from the host, transfers slice by slice, status
// replies and erases.
#include "Device.h"
#include "Frame.h"

#include <algorithm>

namespace emu {

void Device::emit(const std::vector<uint8_t>& bytes, int64_t at) {
    // Without a sender the answer is dropped.
    if (send) send(bytes, at);
}

// Collects bytes until a packet is full. Between packets the DATA marker opens a new one, and
// during a read the other values are control bytes. Inside a packet the value no longer matters,
// so payload that looks like ACK or END is not mistaken for control.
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
    // Empties `incoming` before anything is answered, so the next byte starts a new packet
    // whichever way this returns.
    packet.swap(incoming);
    // A bad seal leaves the mode and position as they were; the host can send the packet again.
    if (!sealed(packet.data())) {
        bad_packets++;
        emit({NAK}, now);
        return;
    }
    switch (packet[1]) {
    case PKT_CONFIG: start_transfer(packet.data(), now); break;
    case PKT_DATA:
    case PKT_LAST_DATA:
        // Data outside a write transfer gets no answer.
        if (mode == Mode::write_stream) handle_write_data(packet.data(), now);
        break;
    case PKT_STATUS: reply_status(now); break;
    case PKT_ERASE: erase(packet.data(), now); break;
    default: emit({NAK}, now); break;
    }
}

void Device::start_transfer(const uint8_t* packet, int64_t now) {
    start_packets++;
    // A new start packet abandons whatever transfer was running.
    mode = Mode::idle;
    operation = packet[2];
    // The packet holds the last bank number, high byte first: 0x01 0xFF means 511, so 512 banks.
    banks = packet[6] * 256 + packet[7] + 1;
    slices_per_bank = (operation == 0 || operation == 2) ? ROM_SLICES : RAM_SLICES;
    position = 0;
    sent_current = false;
    bool reading = operation == 0 || operation == 1;
    if (reading) read_transfers++;

    Fault* f = find(Trigger::start);
    if (f != nullptr) {
        // `now` is passed by reference, so a delay fault can move the normal answer that follows.
        if (apply_common(f, now)) {
            if (f->action == Action::end) mode = Mode::idle;
            return;
        }
        // The excluded actions go on to the normal start. With the others the mode stays idle, so
        // the host's control bytes after this packet are ignored.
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
        // Set before the first slice goes out, because a fault in send_slice() may end the
        // transfer and its idle mode must last.
        mode = Mode::read_stream;
        send_slice(now);
    } else {
        mode = Mode::write_stream;
        emit({ACK}, now);
    }
}

// Sends the slice at `position`, or what a fault makes of it, without moving on; handle_control()
// does that. With 256 slices per bank, position 257 is bank 1, slice 1. `sent_current` records
// whether an ACK may advance.
void Device::send_slice(int64_t now) {
    long long total = static_cast<long long>(banks) * slices_per_bank;
    int bank = static_cast<int>(position / slices_per_bank);
    int slice = static_cast<int>(position % slices_per_bank);
    uint8_t type = position == total - 1 ? PKT_LAST_DATA : PKT_DATA;
    std::vector<uint8_t> p = slice_packet(position, type);
    sent_current = true;

    Fault* f = find(Trigger::slice, bank, slice);
    // Random faults get a turn only where no scripted one applies.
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
            // An ACK for this packet then brings the same slice again instead of skipping it.
            sent_current = false;
            break;
        case Action::repeat:
            // Slice 0 has no predecessor and goes out unchanged.
            if (position > 0) p = slice_packet(position - 1, PKT_DATA);
            sent_current = false;
            break;
        case Action::wrong:
            p[3] = static_cast<uint8_t>(f->b);
            p[4] = static_cast<uint8_t>(f->a >> 8);
            p[5] = static_cast<uint8_t>(f->a & 0xFF);
            // Sealed again so that the CRC is right and only the numbering is wrong.
            seal(p);
            sent_current = false;
            break;
        // `sent_current` stays true here, so an ACK for this packet ends the transfer early.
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
            // A piece of 0 would never finish the loop, so the least is 1. Pieces of 30 with 500
            // us between them send 30, 30 and 12 bytes at 0, 500 and 1000 us.
            size_t piece = f->a > 0 ? static_cast<size_t>(f->a) : 1;
            for (size_t at = 0; at < p.size(); at += piece) {
                std::vector<uint8_t> part(p.begin() + at,
                                          p.begin() + std::min(p.size(), at + piece));
                emit(part, now + static_cast<int64_t>(at / piece) * f->b);
            }
            // Kept whole, as handle_control() reads the packet type from it.
            last_sent = p;
            return;
        }
        default: break;
        }
    }
    last_sent = p;
    emit(p, now);
}

// Drives a read: END stops it, NAK repeats the current slice and ACK moves to the next. Other
// bytes are ignored.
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
    // Advances only if the slice really went out. An ACK after the last packet ends the transfer
    // without an answer.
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
    // The address comes from the packet and not from `position`, so a slice sent twice lands in
    // the same place.
    int bank = packet[4] * 256 + packet[5];
    int slice = packet[3];
    Fault* f = find(Trigger::slice, bank, slice);
    if (f == nullptr) f = random_fault(false);
    if (f != nullptr && apply_common(f, now)) {
        if (f->action == Action::end) mode = Mode::idle;
        return;
    }
    std::vector<uint8_t>& mem = memory();
    // With no cartridge or no memory nothing is stored, yet the slice is still acknowledged. The
    // test also keeps the modulo below from dividing by zero.
    if (!mem.empty() && !slot_empty) {
        // With 256 slices of 64 bytes per bank, bank 2, slice 3 starts at 515 * 64 = 32960.
        size_t base = (static_cast<size_t>(bank) * slices_per_bank + slice) * SLICE_SIZE;
        bool flash = operation == 2;
        for (int i = 0; i < SLICE_SIZE; i++) {
            // Addresses past the end wrap around. In flash, 0xF0 overwritten with 0x3C leaves
            // 0x30.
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

void Device::reply_status(int64_t now) {
    // Must come first, since the reply describes the slot after this step of the plan.
    next_status();
    std::vector<uint8_t> p(PACKET, 0);
    p[0] = DATA;
    p[1] = PKT_STATUS;
    p[2] = cart.version[0];
    p[3] = cart.version[1];
    p[4] = cart.manufacturer_id;
    p[5] = cart.chip_id;
    p[6] = cart.boot_block_locked ? 1 : 0;
    p[8] = slot_empty ? 0 : logo_flag(cart);
    for (size_t i = 0; i < header::COPY_SIZE; i++) {
        size_t addr = header::COPY_FROM + i;
        // An empty slot reads as 0xFF, while addresses beyond a small flash read as 0.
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
    // Flash is erased to 0xFF, the state from which a write can set any value; RAM is cleared to
    // 0.
    if (packet[2] == 0) {
        std::fill(cart.flash.begin(), cart.flash.end(), 0xFF);
    } else {
        // Byte 4 is the last bank to clear, so 3 clears four banks, but no more than the RAM
        // holds.
        size_t bytes =
            std::min(cart.ram.size(), static_cast<size_t>(packet[4] + 1) * RAM_BANK_SIZE);
        std::fill(cart.ram.begin(), cart.ram.begin() + static_cast<long>(bytes), 0x00);
    }
    // The noise times count from the request, as the final ACK does, so they decide which arrives
    // first.
    for (const auto& noise : erase_noise)
        emit({noise.first}, now + noise.second);
    if (erase_delay_us >= 0) emit({ACK}, now + erase_delay_us);
}

} // namespace emu
