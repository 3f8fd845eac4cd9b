// What a run against the emulator meets: the cartridge, the faults, and how the
// link behaves. Read from a small text file, one directive a line:
//
//   rom FILE | rom-generate KB | flash-erased KB   the flash contents
//   flash-size KB                                 pad or cut the flash to KB
//   header ADDR HH [HH ...]                       flash bytes from ADDR (hex) on; both
//                                                 checksums are then made right again,
//                                                 except bytes the directive set itself
//   checksum header|global wrong                  that checksum one off its right value
//   ram FILE | ram-generate KB | ram-fill KB BYTE  the save RAM
//   version HH HH | manufacturer HH | chip HH | boot-block 0|1
//   logo N                                        the logo flag the status reports; without
//                                                 it, the check of the logo the flash holds
//   absent                                        no device plugged in
//   no-usb-bus                                    no USB bus at all (a container, a VM)
//   no-driver                                     the system's FTDI driver is not installed
//   reader SERIAL yes|denied|busy|unknown         an FTDI device on the bus; the first
//                                                 replaces the default one
//   reader-node OWNER GROUP MODE                  the last reader's node (MODE octal)
//   holder PID NAME | holder hidden               a process that has the last reader
//   user-groups G... | session-groups G...        the user's groups, listed and in force
//   udev-rule installed|missing
//   wire-timing on|off                            bytes take their time on the wire
//   erase-delay MS | erase-delay never
//   erase-byte HH MS                              a byte sent MS after an erase request
//   short-write N                                 the Nth write reports one byte short
//   fail-call NAME                                that configuration call fails
//   refuse-call NAME [VALUE]                      that call is refused and takes no effect
//                                                 (with VALUE: only for that first argument)
//   random-faults SEED PER_MILLE                  seeded faults a host can recover from
//   save-flash FILE | save-ram FILE               where the memories go when the port closes
//   bad-cell flash|ram OFFSET HH                  stored XOR HH once its slice is acknowledged
//   read-flip PASS OFFSET HH                      sent XOR HH in the PASSth read transfer
//   fault start COUNT ACTION [ARGS]
//   fault slice BANK SLICE COUNT ACTION [ARGS]
//   fault status ACTION [ARGS] | fault erase ACTION [ARGS]
//   cartridge N                                   a box of cartridges that come and go:
//                                                 the lines after it describe a cartridge
//                                                 (starting as the lines before the first
//                                                 `cartridge` describe one) that stays
//                                                 seated for N status exchanges
//   empty N [INT|TERM|HUP]                        then the slot is empty (the logo check
//                                                 fails, bytes read 0xFF) for N status
//                                                 exchanges, then the signal is raised
//   for SERIAL                                    the lines after it, up to the next
//                                                 `for`, are reader SERIAL's own: its
//                                                 cartridge, faults, box and timing
//
// The box's first step begins at the first status exchange; after its last
// step the slot stays empty.
//
// Each reader on the bus is a chip of its own, with its own cartridge, clock
// and faults. A reader without a `for` section serves what the lines before
// the first `for` describe (every reader does, without sections); one with a
// section serves those lines followed by its section's, as if they were one
// scenario. The bus lines (`reader`, `reader-node`, `holder`, `serial-hidden`,
// the groups, `udev-rule`, `absent`, `no-usb-bus`, `no-driver`) come before
// the first `for`, which must name a serial on that bus.
//
// Actions: ack, nak, byte HH, end, silence, damage, repeat, wrong BANK SLICE,
// last, type N, split PIECE MS, delay MS, signal INT|TERM|HUP [TIMES],
// shrink FILE BYTES, remove (the cartridge is pulled out: the slot is empty),
// pause MS (real time, while a signal comes from outside), unplug (the reader
// is pulled out: every call on the open handle fails from then on, and no
// reader is on the bus), replug MS (the same, with the reader back on the bus
// MS milliseconds later; the handle from before stays dead).
#pragma once

#include "Device.h"
#include "platform/api/readers.h"

#include <string>
#include <utility>
#include <vector>

namespace emu {

struct Section;

struct Scenario {
    Device device;
    bool absent = false;
    // The bus as discovery sees it; every reader that opens serves `device`,
    // but for the readers with a section of their own.
    readers::Survey bus;
    bool wire_timing = false;
    std::vector<int> short_writes;
    std::string fail_call;
    // Calls a chip or driver refuses, each with the first argument refused (-1: any).
    std::vector<std::pair<std::string, long long>> refused_calls;
    std::string save_flash;
    std::string save_ram;
    // The readers that serve a setup of their own (`for SERIAL`).
    std::vector<Section> sections;
};

// What the reader of that serial number serves: the whole scenario as the
// lines before the first `for` and the lines of its own section make it.
struct Section {
    std::string serial;
    Scenario scenario;
};

// A free FTDI reader on the emulated bus, as a `reader SERIAL yes` line adds it.
readers::Reader emulated_reader(size_t index, const std::string& serial,
                                readers::Access access = readers::Access::yes);

// The cartridge a newcomer meets with no scenario: a 1 MB game a Game Boy starts, with 32 KB of
// save RAM, on a flash chip that holds it.
Scenario default_scenario();
// Reads a scenario file; on a mistake, `error` says which line and why.
bool load_scenario(const std::string& path, Scenario& scenario, std::string& error);
bool parse_scenario(const std::string& text, Scenario& scenario, std::string& error);

// Writes the memories to the files the scenario names; false when one failed.
bool save_memories(const Scenario& scenario);

bool read_file(const std::string& path, std::vector<uint8_t>& data);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);

} // namespace emu
