// The simulated chip: the D2XX-style calls of the platform layer and the
// whole-second clock, over the device model, in virtual time. Everything runs
// on the caller's thread, deterministically: a queue poll that finds nothing
// due moves the clock on by at most a millisecond; clock_sleep moves it on at
// once, or sleeps in real time once the scenario can change nothing more.
//
// The emulator-backed executable configures it from the environment:
// KELV_EMU_SCENARIO names a scenario file (without one, the default cartridge
// is served), KELV_EMU_TRANSCRIPT a file for the transcript, and KELV_EMU_STATS
// a file that gets the process's peak memory and the virtual time at exit.
// KELV_EMU_STATE names a directory that keeps the cartridge between runs
// (State.h): loaded after the scenario, saved whenever the port closes.
#pragma once

#include "Scenario.h"
#include "Wire.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace emu {

struct Event {
    int64_t time_us;
    char kind; // 'H' host to device, 'D' device to host, 'C' a configuration call
    std::vector<uint8_t> bytes;
    std::string text;
};

class SimLink {
public:
    Scenario scenario;
    int64_t now_us = 0;
    Wire wire; // its baud rate and latency are the ones the host set
    bool opened = false;
    int write_calls = 0;
    std::vector<Event> events; // kept when no transcript file is named
    bool keep_events = true;
    std::string state_dir; // where the cartridge is kept between runs; empty: nowhere

    // The reader pulled out by a fault: no reader on the bus until `back_us`
    // (negative: never), and the handle open at the pull dead for good.
    bool reader_gone = false;
    int64_t back_us = -1;
    bool handle_dead = false;

    void reset(Scenario s);
    // Takes a pull the device model asked for; true while the reader is away.
    bool away();
    // Bytes the host will see at `visible_us`, bypassing the device model.
    void inject(const std::vector<uint8_t>& bytes, int64_t visible_us);
    void set_transcript(const std::string& path);
    // A second copy of every event, as the real build's wire trace.
    void set_trace(std::FILE* file);
    void flush();

    // Used by the simulated calls.
    void host_write(const uint8_t* data, uint32_t n);
    uint32_t poll();
    uint32_t take(uint8_t* into, uint32_t n);
    void record(char kind, const std::vector<uint8_t>& bytes, const std::string& text = "");
    void record_at(int64_t at_us, char kind, const std::vector<uint8_t>& bytes,
                   const std::string& text = "");
    void save_memories();
    void write_stats(const char* path);

private:
    Arrivals rx;
    std::FILE* transcript = nullptr;
    std::FILE* trace = nullptr;

    void device_send(const std::vector<uint8_t>& bytes, int64_t ready);
};

// The one simulated chip of the process.
SimLink& link();
// Where the virtual clock starts: mid-second, as a real clock would be.
const int64_t CLOCK_START_US = 1700000000LL * 1000000 + 250000;

} // namespace emu
