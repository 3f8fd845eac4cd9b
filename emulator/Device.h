// A model of the reader/writer's side of every exchange: a virtual cartridge,
// the device's answers to status, transfer and erase requests, and a script of
// faults. It is driven by the bytes the host sends and answers with bytes that
// become ready at given times; the link that carries them adds wire timing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

struct Cartridge {
    std::vector<uint8_t> flash; // the ROM as the device reads and programs it
    std::vector<uint8_t> ram;   // the battery-backed save RAM
    uint8_t version[2] = {0x01, 0x23};
    uint8_t manufacturer_id = 0x01; // an Am29F080: 1 MB, as large as the default game
    uint8_t chip_id = 0xD5;
    bool boot_block_locked = false;
    // The logo flag the device reports; -1: its check of the logo the flash holds.
    int logo = -1;
};

// The 48 bytes at 0x104 a Game Boy's boot ROM compares before it starts a game.
extern const uint8_t NINTENDO_LOGO[48];
// The flag a status exchange reports for this cartridge when it is seated.
uint8_t logo_flag(const Cartridge& cart);

// A cartridge image of `kb` KB that a Game Boy starts: the logo, a header with
// title, type, sizes and both checksums, the rest filled from a seeded generator.
std::vector<uint8_t> generate_rom(int kb, uint32_t seed = 1);
std::vector<uint8_t> generate_ram(int kb, uint32_t seed = 2);
// Makes the header checksum (0x14D) and the global one (0x14E..0x14F) right.
void seal_header(std::vector<uint8_t>& rom, bool header, bool global);

enum class Trigger { start, slice, status, erase };

enum class Action {
    ack,     // the byte ACK
    nak,     // the byte NAK
    byte,    // the byte `a`
    end,     // the byte END
    silence, // no answer at all
    damage,  // the packet with a broken CRC
    repeat,  // the slice before instead of this one
    wrong,   // this slice numbered as bank `a`, slice `b`
    last,    // this slice as the last packet of the transfer
    type,    // this slice with packet type `a`
    split,   // this packet in pieces of `a` bytes, `b` microseconds apart
    delay,   // the normal answer, `a` microseconds late
    signal,  // raise signal `a`, `b` times, then answer normally
    shrink,  // cut the file `path` to `a` bytes, then answer normally
    remove,  // the cartridge is pulled out here: the slot is empty from now on
    pause,   // wait `a` microseconds of real time, then answer normally (for a signal
             // sent from outside, such as Ctrl-C under Wine)
    unplug,  // the reader is pulled out here, without an answer; back after `a`
             // microseconds (replug), or never (-1)
};

// A byte that the memory stores wrongly although its slice was acknowledged.
struct BadCell {
    bool flash = false; // else the save RAM
    size_t offset = 0;
    uint8_t mask = 0; // XORed into what was written
};

// A byte that goes out wrong, in a correctly sealed packet, in one read
// transfer only: a loose contact rather than a noisy line.
struct ReadFlip {
    int pass = 0; // the read transfer it happens in, from 1
    size_t offset = 0;
    uint8_t mask = 0;
};

struct Fault {
    Trigger trigger = Trigger::slice;
    int bank = 0;
    int slice = 0;
    int count = 1; // how many times it fires before it is used up
    Action action = Action::damage;
    int64_t a = 0;
    int64_t b = 0;
    std::string path;
};

// One step of a box of cartridges that come and go: a cartridge with its own
// faults, seated for `statuses` status exchanges, or the slot empty for as
// many; an empty step may end with a signal, as a user's Ctrl-C would.
struct Seating {
    bool cartridge = true;
    int statuses = 1;
    int signal = 0;
    Cartridge cart;
    std::vector<Fault> faults;
    std::vector<BadCell> bad_cells;
    std::vector<ReadFlip> read_flips;
};

// What the device sends: bytes that are ready at `ready_us`.
using Sender = std::function<void(const std::vector<uint8_t>& bytes, int64_t ready_us)>;

class Device {
public:
    Cartridge cart;
    std::vector<Fault> faults;
    int64_t erase_delay_us = 2000000;                     // negative: the erase never finishes
    std::vector<std::pair<uint8_t, int64_t>> erase_noise; // bytes sent during an erase
    std::vector<BadCell> bad_cells;
    std::vector<ReadFlip> read_flips;
    // Cartridges that come and go; empty: the one cartridge stays seated. After
    // the last step the slot stays empty.
    std::vector<Seating> slot_plan;
    // No cartridge in the slot: the logo check fails and every byte reads 0xFF.
    bool slot_empty = false;
    // Set by an unplug fault, for the link to take: the reader is gone, and
    // comes back after `replug_after_us` (negative: never).
    bool pulled = false;
    int64_t replug_after_us = -1;
    // No status exchange to come can change the slot: the one cartridge stays,
    // or the box is done and the slot stays empty.
    bool settled() const;

    void set_sender(Sender s) { send = std::move(s); }
    // One byte from the host, arriving at `now_us`.
    void receive(uint8_t byte, int64_t now_us);

    // Counters for tests and the device program's summary.
    int start_packets = 0;
    int erase_packets = 0;
    int bad_packets = 0;
    int read_transfers = 0;

    // Seeded random faults for soak runs: each data packet the device sends,
    // and each answer it gives to one, goes wrong with this chance (per mille),
    // in ways a host can recover from. `injected` counts what was done.
    void set_random_faults(uint32_t seed, int per_mille) {
        random_state = seed ? seed : 1;
        random_per_mille = per_mille;
    }
    int injected = 0;

private:
    enum class Mode { idle, read_stream, write_stream };
    Mode mode = Mode::idle;
    std::vector<uint8_t> incoming;
    Sender send;

    // The transfer in progress.
    uint8_t operation = 0;
    int banks = 0;
    int slices_per_bank = 256;
    long long position = 0;    // the slice the device sends or expects next
    bool sent_current = false; // the last packet sent was `position` itself
    std::vector<uint8_t> last_sent;

    uint32_t random_state = 1;
    int random_per_mille = 0;
    bool random_hit();
    uint32_t random_value();
    // A random fault in place of a scripted one, or null.
    Fault* random_fault(bool reading);
    Fault random_slot;

    void handle_packet(int64_t now);
    void handle_control(uint8_t byte, int64_t now);
    void handle_write_data(const uint8_t* packet, int64_t now);
    void start_transfer(const uint8_t* packet, int64_t now);
    void send_slice(int64_t now);
    void reply_status(int64_t now);
    // The slot as the next status exchange finds it.
    void next_status();
    void seat(const Seating& step);
    size_t plan_at = 0;
    int plan_left = 0;
    void erase(const uint8_t* packet, int64_t now);

    Fault* find(Trigger t, int bank = 0, int slice = 0);
    std::vector<uint8_t> slice_packet(long long pos, uint8_t type) const;
    std::vector<uint8_t>& memory();
    void emit(const std::vector<uint8_t>& bytes, int64_t at);
    // Runs the actions shared by every trigger; true when the answer was replaced.
    bool apply_common(Fault* f, int64_t& now);
};

void seal(std::vector<uint8_t>& packet);
bool sealed(const uint8_t* packet);

} // namespace emu
