// The simulated chips: the D2XX-style calls of the platform layer and the
// whole-second clock, over the device model, in virtual time. Each reader on
// the emulated bus is a SimLink of its own (cartridge, faults, wire, clock,
// transcript, kept state), so two handles of two readers share nothing. The
// clock calls go to the reader the calling thread used last (the first
// reader's until then): one thread drives one reader, as a session of the
// engine does. Everything runs on the caller's thread, deterministically: a
// queue poll that finds nothing due moves that reader's clock on by at most a
// millisecond; clock_sleep moves it on at once, or sleeps in real time once
// the scenario can change nothing more.
//
// The emulator-backed executable configures it from the environment:
// KELV_EMU_SCENARIO names a scenario file (without one, the default cartridge
// is served), KELV_EMU_TRANSCRIPT a file for the transcript, and KELV_EMU_STATS
// a file that gets the process's peak memory and the virtual time at exit.
// KELV_EMU_STATE names a directory that keeps the cartridge between runs
// (State.h): loaded after the scenario, saved whenever the port closes. With
// several readers on the bus, each reader's cartridge is kept in STATE/TAG
// (file_tag below); a TRANSCRIPT that names a folder gets each reader's
// transcript in a file of its own there.
#pragma once

#include "Scenario.h"
#include "Wire.h"
#include "platform/api/ftd2xx.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace emu {

struct Event {
    int64_t time_us;
    char kind; // 'H' host to device, 'D' device to host, 'C' a configuration call
    std::vector<uint8_t> bytes;
    std::string text;
};

class Bus;

class SimLink {
public:
    Scenario scenario;
    int64_t now_us = 0;
    Wire wire; // its baud rate and latency are the ones the host set
    bool opened = false;
    int write_calls = 0;
    std::vector<Event> events; // kept when the bus has no transcript file
    bool keep_events = true;
    std::string state_dir; // where the cartridge is kept between runs; empty: nowhere

    // The reader pulled out by a fault: no reader on the bus until `back_us`
    // (negative: never), and the handle open at the pull dead for good.
    bool reader_gone = false;
    int64_t back_us = -1;
    bool handle_dead = false;

    // Held by every call on this reader, so that a thread looking at the bus
    // does not meet another thread's reader half-changed.
    std::mutex mutex;

    SimLink() = default;
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;
    ~SimLink();

    void reset(Scenario s);
    // Takes a pull the device model asked for; true while the reader is away.
    bool away();
    // Whether away() would find the reader on the bus now, without taking anything.
    bool present() const {
        return !scenario.device.pulled && !(reader_gone && !(back_us >= 0 && now_us >= back_us));
    }
    // Bytes the host will see at `visible_us`, bypassing the device model.
    void inject(const std::vector<uint8_t>& bytes, int64_t visible_us);
    // This reader's own transcript, beside the bus's (none when `path` is empty).
    void set_transcript(const std::string& path);
    void flush();

    // Used by the simulated calls.
    void host_write(const uint8_t* data, uint32_t n);
    uint32_t poll();
    uint32_t take(uint8_t* into, uint32_t n);
    void record(char kind, const std::vector<uint8_t>& bytes, const std::string& text = "");
    void record_at(int64_t at_us, char kind, const std::vector<uint8_t>& bytes,
                   const std::string& text = "");
    void save_memories();

private:
    friend class Bus;
    Bus* bus = nullptr;
    Arrivals rx;
    std::FILE* transcript = nullptr;
    std::string transcript_path; // opened at this reader's first line

    void device_send(const std::vector<uint8_t>& bytes, int64_t ready);
};

// The emulated USB bus: what discovery sees, and one SimLink per reader on it
// (at least one, whose clock serves a bus without readers). Links are made
// once and reused by every later play, so a reference to one stays good.
class Bus {
public:
    // Plays `s` from now on: each reader serves its own section of `s`, or
    // what the lines before the first section describe. What the readers did
    // before is gone; the calling thread's clock is the first reader's again.
    void play(Scenario s);
    // How many readers (links) the bus has now, at least one.
    size_t size() const { return in_use; }
    SimLink& at(size_t index) { return *links[index]; }
    // The first link of that serial number, or null.
    SimLink* find(const std::string& serial);
    // The link a handle names (opened or not), or null.
    SimLink* of(FT_HANDLE handle);
    bool absent() const { return is_absent; }
    const readers::Survey& listed() const { return survey; }

    // The transcript of every reader at `path` (none when empty), in the
    // order things happen; or, when `path` is a folder, each reader's in
    // `path`/TAG and the open calls that name no reader in `path`/bus.
    void set_transcript(const std::string& path);
    void set_trace(std::FILE* file);
    // A line of the trace and of the bus's transcript (`of_reader`: a line
    // of one reader's); false when no transcript took it.
    bool write(int64_t at_us, char kind, const std::string& text, const uint8_t* bytes, size_t n,
               bool of_reader);
    void flush();
    // The name of reader `index`'s own files: its serial, or `reader-N` (from
    // 1) when the serial is empty, repeated, `bus`, begins with `reader-` or
    // is not a plain file name.
    std::string file_tag(size_t index) const;

private:
    size_t find_index(const std::string& serial) const;

    std::vector<std::unique_ptr<SimLink>> links;
    size_t in_use = 0;
    readers::Survey survey;
    bool is_absent = false;
    std::mutex sinks; // the transcript and the trace, which every reader writes
    std::FILE* transcript = nullptr;
    bool split = false;   // each reader has a transcript of its own
    std::string bus_path; // the bus's own, until its first line
    std::FILE* trace = nullptr;
};

// The process's bus, configured from the environment on first use.
Bus& bus();
// The first reader's link: for a test that plays one reader.
SimLink& link();
// The link the calling thread's clock reads.
SimLink& current_link();

// Makes `l` the link of the calling thread's clock, moved on first to the
// latest time the thread has read if it is behind.
void take_up(SimLink& l);

// The open link a handle names, held for one call and made the calling
// thread's; false when the handle names no open link.
class Using {
public:
    explicit Using(FT_HANDLE handle);
    explicit operator bool() const { return link != nullptr; }
    SimLink* operator->() const { return link; }
    SimLink& operator*() const { return *link; }

private:
    SimLink* link = nullptr;
    std::unique_lock<std::mutex> lock;
};

// For in-process tests, before any thread uses the bus: `s` on the bus, as a
// scenario file would set it.
void play(Scenario s);
// A bus of one reader per entry, each free to open, serving its scenario
// (their bus lines are not looked at): the serial and what it serves.
void play(std::vector<std::pair<std::string, Scenario>> readers);

// The figures a benchmark wants: peak memory, the latest reader's clock, and
// the sums of writes and injected faults over the readers.
void write_stats(const char* path);

// Where the virtual clock starts: mid-second, as a real clock would be.
const int64_t CLOCK_START_US = 1700000000LL * 1000000 + 250000;

} // namespace emu
