// The faults: scripted ones found by their trigger, the actions every trigger
// shares, and the seeded random ones of soak runs.
#include "Device.h"
#include "Frame.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace emu {

Fault* Device::find(Trigger t, int bank, int slice) {
    for (Fault& f : faults) {
        if (f.count <= 0 || f.trigger != t) continue;
        if (t == Trigger::slice && (f.bank != bank || f.slice != slice)) continue;
        f.count--;
        return &f;
    }
    return nullptr;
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
    case Action::pause: std::this_thread::sleep_for(std::chrono::microseconds(f->a)); return false;
    case Action::signal:
        for (int64_t i = 0; i < (f->b > 0 ? f->b : 1); i++)
            raise(static_cast<int>(f->a));
        return false;
    case Action::remove:
        // The next status exchange finds the slot empty, whatever comes after.
        slot_empty = true;
        plan_left = 1;
        return false;
    case Action::unplug:
        // The reader goes with whatever it was about to send.
        pulled = true;
        replug_after_us = f->a;
        mode = Mode::idle;
        return true;
    case Action::shrink:
        // A scenario whose file does not shrink tests nothing: say so where the test sees it.
        if (truncate(f->path.c_str(), static_cast<off_t>(f->a)) != 0) std::perror(f->path.c_str());
        return false;
    default: return false;
    }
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

} // namespace emu
