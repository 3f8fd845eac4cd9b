#include "SimLink.h"

#include "State.h"

#include "platform/api/clock.h"
#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "platform/api/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace emu {

namespace {

SimLink* configured() {
    static SimLink* instance = [] {
        SimLink* l = new SimLink;
        Scenario s = default_scenario();
        if (const char* path = std::getenv("KELV_EMU_SCENARIO")) {
            std::string error;
            if (!load_scenario(path, s, error)) {
                std::fprintf(stderr, "kelv-emu: %s\n", error.c_str());
                std::exit(70);
            }
        }
        // A kept cartridge comes after the scenario, whose cartridge it
        // replaces once the state holds one.
        const char* state = std::getenv("KELV_EMU_STATE");
        if (state != nullptr && *state != '\0') {
            std::string error;
            if (!load_state(state, s.device.cart, error)) {
                std::fprintf(stderr, "kelv-emu: %s\n", error.c_str());
                std::exit(70);
            }
            l->state_dir = state;
        }
        l->reset(std::move(s));
        // A run without a transcript keeps no events either, so memory stays flat.
        l->keep_events = false;
        if (const char* path = std::getenv("KELV_EMU_TRANSCRIPT")) l->set_transcript(path);
        std::atexit([] {
            // A run that ends with the port still open keeps what it did too.
            if (link().opened) link().save_memories();
            link().flush();
            if (const char* stats = std::getenv("KELV_EMU_STATS")) link().write_stats(stats);
        });
        return l;
    }();
    return instance;
}

} // namespace

SimLink& link() { return *configured(); }

void SimLink::reset(Scenario s) {
    scenario = std::move(s);
    now_us = CLOCK_START_US;
    wire = Wire();
    wire.timing = scenario.wire_timing;
    opened = false;
    reader_gone = false;
    back_us = -1;
    handle_dead = false;
    write_calls = 0;
    events.clear();
    rx.clear();
    scenario.device.set_sender(
        [this](const std::vector<uint8_t>& bytes, int64_t ready) { device_send(bytes, ready); });
}

bool SimLink::away() {
    Device& d = scenario.device;
    if (d.pulled) {
        d.pulled = false;
        reader_gone = true;
        back_us = d.replug_after_us < 0 ? -1 : now_us + d.replug_after_us;
        if (opened) handle_dead = true;
        // What the chip held goes with it.
        rx.clear();
        record('C', {}, "unplugged");
    }
    if (reader_gone && back_us >= 0 && now_us >= back_us) {
        reader_gone = false;
        record('C', {}, "plugged in");
    }
    return reader_gone;
}

void SimLink::set_transcript(const std::string& path) {
    if (transcript) std::fclose(transcript);
    transcript = std::fopen(path.c_str(), "w");
    keep_events = transcript == nullptr;
}

void SimLink::set_trace(std::FILE* file) {
    if (trace) std::fclose(trace);
    trace = file;
}

void SimLink::flush() {
    if (transcript) std::fflush(transcript);
    if (trace) std::fflush(trace);
}

void SimLink::record(char kind, const std::vector<uint8_t>& bytes, const std::string& text) {
    record_at(now_us, kind, bytes, text);
}

void SimLink::record_at(int64_t at_us, char kind, const std::vector<uint8_t>& bytes,
                        const std::string& text) {
    if (trace) write_event(trace, at_us - CLOCK_START_US, kind, text, bytes.data(), bytes.size());
    if (transcript)
        write_event(transcript, at_us - CLOCK_START_US, kind, text, bytes.data(), bytes.size());
    else if (keep_events)
        events.push_back({at_us, kind, bytes, text});
}

void SimLink::inject(const std::vector<uint8_t>& bytes, int64_t visible) {
    for (uint8_t b : bytes)
        add_arrival(rx, b, visible);
}

void SimLink::device_send(const std::vector<uint8_t>& bytes, int64_t ready) {
    if (bytes.empty()) return;
    record_at(wire.to_host(bytes, ready, rx), 'D', bytes);
}

void SimLink::host_write(const uint8_t* data, uint32_t n) {
    record('H', std::vector<uint8_t>(data, data + n));
    wire.to_device(n, now_us, [&](size_t i, int64_t at) { scenario.device.receive(data[i], at); });
}

uint32_t SimLink::poll() {
    uint32_t due = 0;
    for (const auto& e : rx) {
        if (e.second > now_us) break;
        due++;
    }
    if (due == 0) {
        int64_t step = 1000;
        if (!rx.empty() && rx.front().second - now_us < step) step = rx.front().second - now_us;
        now_us += std::max<int64_t>(step, 1);
    }
    return due;
}

uint32_t SimLink::take(uint8_t* into, uint32_t n) {
    uint32_t got = 0;
    while (got < n && !rx.empty() && rx.front().second <= now_us) {
        into[got++] = rx.front().first;
        rx.pop_front();
    }
    return got;
}

// The figures a benchmark wants from inside the process: peak memory of this
// process image only, and where the virtual clock stands.
void SimLink::write_stats(const char* path) {
    long peak_kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "VmHWM: %ld kB", &peak_kb) == 1) break;
        std::fclose(status);
    }
    if (std::FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "peak_rss_kb %ld\nvirtual_us %lld\nwrites %d\ninjected %d\n", peak_kb,
                     static_cast<long long>(now_us - CLOCK_START_US), write_calls,
                     scenario.device.injected);
        std::fclose(out);
    }
}

void SimLink::save_memories() {
    emu::save_memories(scenario);
    std::string error;
    if (!state_dir.empty() && !save_state(state_dir, scenario.device.cart, error))
        std::fprintf(stderr, "kelv-emu: the cartridge is not kept: %s\n", error.c_str());
}

} // namespace emu

using emu::link;

time_t clock_seconds() { return static_cast<time_t>(link().now_us / 1000000); }

int64_t clock_microseconds() { return link().now_us; }

void clock_sleep(int64_t microseconds) {
    if (microseconds <= 0) return;
    // While the scenario has more to come (a box, a reader that comes back),
    // virtual time runs on at once. Once nothing it holds can change, only a
    // signal from outside can end the wait: it is slept in real time, ended
    // early by that signal, instead of spinning.
    emu::SimLink& l = link();
    bool replug_to_come = l.reader_gone && l.back_us >= 0;
    if (l.scenario.device.settled() && !replug_to_come) {
        struct timespec wait = {static_cast<time_t>(microseconds / 1000000),
                                static_cast<long>(microseconds % 1000000) * 1000};
        struct timespec left = {0, 0};
        if (nanosleep(&wait, &left) != 0)
            microseconds -= static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_nsec / 1000;
    }
    l.now_us += microseconds;
}

namespace {

emu::SimLink* from(FT_HANDLE handle) {
    return handle == &link() && link().opened ? static_cast<emu::SimLink*>(handle) : nullptr;
}

// A handle whose reader was pulled out: every call on it fails, as the
// platform layers report it.
bool dead(emu::SimLink& l) {
    l.away();
    return l.handle_dead;
}

} // namespace

namespace {

// Opens reader `index` of the scenario's bus; every one that opens serves
// the same device.
FT_STATUS open_reader(emu::SimLink& l, int index, FT_HANDLE* handle) {
    const std::vector<readers::Reader>& bus = l.scenario.bus.readers;
    if (l.scenario.absent || l.away() || index < 0 || static_cast<size_t>(index) >= bus.size())
        return FT_DEVICE_NOT_FOUND;
    if (l.opened || bus[static_cast<size_t>(index)].access != readers::Access::yes)
        return FT_DEVICE_NOT_OPENED;
    l.opened = true;
    *handle = &l;
    return FT_OK;
}

} // namespace

FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
    emu::SimLink& l = link();
    l.record('C', {}, "FT_Open " + std::to_string(device));
    return open_reader(l, device, handle);
}

FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    emu::SimLink& l = link();
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg == nullptr) return FT_INVALID_PARAMETER;
    const std::string serial = static_cast<const char*>(arg);
    l.record('C', {}, "FT_OpenEx " + serial);
    const std::vector<readers::Reader>& bus = l.scenario.bus.readers;
    for (size_t i = 0; i < bus.size(); i++)
        if (bus[i].serial == serial) return open_reader(l, static_cast<int>(i), handle);
    return FT_DEVICE_NOT_FOUND;
}

void start_wire_trace(std::FILE* file) { link().set_trace(file); }

namespace readers {

Survey survey() {
    Survey bus = link().scenario.bus;
    if (link().away()) bus.readers.clear();
    return bus;
}

} // namespace readers

FT_STATUS FT_Close(FT_HANDLE handle) {
    emu::SimLink* l = from(handle);
    if (l == nullptr) return FT_INVALID_HANDLE;
    l->record('C', {}, "FT_Close");
    l->opened = false;
    l->handle_dead = false;
    l->save_memories();
    l->flush();
    return FT_OK;
}

namespace {

// A configuration call: recorded with its arguments, then failed where the
// scenario says so.
template <class Apply>
FT_STATUS configure(FT_HANDLE handle, const std::string& call, std::initializer_list<ULONG> args,
                    Apply apply) {
    emu::SimLink* l = from(handle);
    if (l == nullptr) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    std::string text = call;
    for (ULONG a : args)
        text += " " + std::to_string(a);
    l->record('C', {}, text);
    for (const auto& refused : l->scenario.refused_calls)
        if (refused.first == call &&
            (refused.second < 0 ||
             (args.size() != 0 && static_cast<long long>(*args.begin()) == refused.second))) {
            l->record('C', {}, call + " failed " + std::to_string(FT_INVALID_PARAMETER));
            return FT_INVALID_PARAMETER;
        }
    apply(*l);
    if (l->scenario.fail_call != call) return FT_OK;
    l->record('C', {}, call + " failed " + std::to_string(FT_IO_ERROR));
    return FT_IO_ERROR;
}

} // namespace

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
    return configure(handle, "FT_SetBaudRate", {baud},
                     [&](emu::SimLink& l) { l.wire.baud = static_cast<uint32_t>(baud); });
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR ms) {
    return configure(handle, "FT_SetLatencyTimer", {ms},
                     [&](emu::SimLink& l) { l.wire.latency_ms = ms; });
}

FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event_char, UCHAR event_enabled, UCHAR error_char,
                      UCHAR error_enabled) {
    return configure(handle, "FT_SetChars", {event_char, event_enabled, error_char, error_enabled},
                     [&](emu::SimLink& l) { l.wire.event_char = event_enabled ? event_char : -1; });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stop, UCHAR parity) {
    return configure(handle, "FT_SetDataCharacteristics", {bits, stop, parity},
                     [](emu::SimLink&) {});
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_timeout, ULONG write_timeout) {
    return configure(handle, "FT_SetTimeouts", {read_timeout, write_timeout}, [](emu::SimLink&) {});
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written) {
    emu::SimLink* l = from(handle);
    *written = 0;
    if (l == nullptr) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    l->write_calls++;
    const std::vector<int>& shorts = l->scenario.short_writes;
    bool short_write = std::find(shorts.begin(), shorts.end(), l->write_calls) != shorts.end();
    DWORD n = short_write && bytes > 0 ? bytes - 1 : bytes;
    l->host_write(static_cast<const uint8_t*>(buffer), n);
    // Pulled out as these bytes came in: the write never finished.
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    *written = n;
    return short_write ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued) {
    emu::SimLink* l = from(handle);
    *queued = 0;
    if (l == nullptr) return FT_INVALID_HANDLE;
    if (dead(*l)) {
        // A call on a pulled device fails at once, yet takes its moment.
        l->now_us += 1000;
        return FT_DEVICE_NOT_FOUND;
    }
    *queued = l->poll();
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read) {
    emu::SimLink* l = from(handle);
    *read = 0;
    if (l == nullptr) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    *read = l->take(static_cast<uint8_t*>(buffer), bytes);
    return FT_OK;
}

// Not in the transcript: a question, not a configuration or a byte.
FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    emu::SimLink* l = from(handle);
    if (status != nullptr) *status = 0;
    if (l == nullptr) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    if (status == nullptr) return FT_INVALID_PARAMETER;
    // Clear to send and data set ready, as an idle FT232R reports.
    *status = 0x30 | 0x60 << 8;
    return FT_OK;
}
