// Runs the emulator-backed program as a fresh process per case: argv and a
// scenario in; exit status, standard output, the transcript and files out.
#pragma once

// The protocol's bytes and sizes, as the program itself names them.
#include "protocol/Logic.h"
// What needs no program: files, scratch directories, images, the texts.
#include "support/files.h"
#include "support/images.h"
#include "support/texts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harness {

struct Line {
    int64_t time_us;            // virtual, from the start of the run
    char kind;                  // 'H' host to device, 'D' device to host, 'C' configuration call
    std::string call;           // for 'C': the call and its arguments
    std::vector<uint8_t> bytes; // for 'H' and 'D'
};

struct Run {
    int status = -1;        // exit status, or 128 + signal
    std::string out;        // standard output
    std::string err;        // standard error (the program writes none but a trace warning)
    double cpu_seconds = 0; // user and system time of the process
    // Real seconds from the start until the output held what Case::interrupt_once_shown waits for.
    double shown_after_s = -1;
    std::vector<Line> wire;
    std::string dir; // the working directory of the run, removed with the last copy
    std::shared_ptr<void> cleanup;

    // Packets and bytes the host sent, in order.
    std::vector<std::vector<uint8_t>> host_packets() const;
    std::vector<uint8_t> host_bytes() const; // single control bytes
    std::vector<std::string> calls() const;
    std::string file(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> files() const;
};

// A terminal reporting a width of 0, as some serial consoles do.
const int ZERO_COLUMNS = -1;

struct Case {
    std::vector<std::string> args;
    std::string scenario; // scenario text; empty: the default cartridge
    std::vector<std::pair<std::string, std::string>>
        files; // written into the run's directory first, with the directories on their way
    // Extra environment; "{dir}" (or "@DIR@") in a value stands for the run's
    // directory. Save backups go to {dir}/.state and XDG_DATA_HOME is {dir}/data
    // unless a case says otherwise.
    std::vector<std::pair<std::string, std::string>> env;
    std::string program;    // default: the emulator-backed executable
    bool transcript = true; // off for measurements: writing it costs time
    // Above 0: standard output (and error) is a terminal of this many columns,
    // passing bytes unchanged; ZERO_COLUMNS: a terminal that says it has none.
    int terminal_columns = 0;
    std::vector<std::string> unset = {}; // variables the program must not see
    std::string user = "";               // run as this user (under setpriv), not as the caller
    // On pipes only: SIGINT to the program, as a user's Ctrl-C from outside, this
    // many ms of real time after standard output first holds `interrupt_once_shown`
    // (from the start when it is empty; never when both are unset).
    int interrupt_after_ms = 0;
    std::string interrupt_once_shown = "";
    size_t interrupt_once_shown_times = 1; // as often as this (several readers' lines)
};

Run run(const Case& c);
// A run of `args` on the default cartridge or `scenario`, with `files` in its directory.
Run kelv(std::vector<std::string> args, std::string scenario = "",
         std::vector<std::pair<std::string, std::string>> files = {});

using Packet = std::vector<uint8_t>;
// The host's start packets, and its other packets, in order.
std::vector<Packet> start_packets(const Run& r);
std::vector<Packet> data_packets(const Run& r);
// Packets of `type` that the device sent.
size_t device_packets_of_type(const Run& r, uint8_t type);
size_t count(const std::vector<uint8_t>& bytes, uint8_t b);
// Bytes 2 to 7 of a start packet: operation, mbc, algorithm, dap, and the bank
// count less one, high byte first.
std::vector<uint8_t> start_fields(const Packet& start);
std::vector<uint8_t> start_fields(uint8_t operation, uint8_t mbc, uint8_t algorithm, uint8_t dap,
                                  int banks);

// What a run printed: `head` (when it came first), then the progress figures,
// each ended by "\r", then whatever follows them.
struct Screen {
    bool announced = false;
    std::vector<int> figures;
    std::string tail;
    std::string report; // what follows the "Success." of a read: the image's report
};
Screen screen_of(const std::string& out, const std::string& head);
// The same after the banner and `announcement`.
Screen screen_of(const Run& r, const std::string& announcement);

std::vector<Line> parse_transcript(const std::string& text);
// Whether the real kelv on this machine finds a USB bus to look at.
bool machine_has_usb_bus();

} // namespace harness
