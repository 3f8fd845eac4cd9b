#include "SimLink.h"

#include "State.h"

#include "platform/api/clock.h"
#include "platform/api/ftd2xx.h"
#include "platform/api/readers.h"
#include "platform/api/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <sys/stat.h>

namespace emu {

namespace {

// The link whose clock this thread reads; null: the first reader's.
thread_local SimLink* thread_link = nullptr;
// The latest time this thread has read from its clock.
thread_local int64_t thread_seen = 0;

int64_t seen(int64_t now_us) {
    thread_seen = std::max(thread_seen, now_us);
    return now_us;
}

Bus* configured() {
    static Bus* instance = [] {
        Bus* b = new Bus;
        Scenario s = default_scenario();
        if (const char* path = std::getenv("KELV_EMU_SCENARIO")) {
            std::string error;
            if (!load_scenario(path, s, error)) {
                std::fprintf(stderr, "kelv-emu: %s\n", error.c_str());
                std::exit(70);
            }
        }
        b->play(std::move(s));
        // A kept cartridge comes after the scenario, whose cartridge it
        // replaces once the state holds one. Several readers keep theirs
        // apart, a folder each.
        const char* state = std::getenv("KELV_EMU_STATE");
        bool several = b->listed().readers.size() > 1;
        for (size_t i = 0; i < b->size(); i++) {
            SimLink& l = b->at(i);
            // A run without a transcript keeps no events either, so memory stays flat.
            l.keep_events = false;
            if (state == nullptr || *state == '\0') continue;
            std::string dir = several ? std::string(state) + "/" + b->file_tag(i) : state;
            std::string error;
            if (!load_state(dir, l.scenario.device.cart, error)) {
                std::fprintf(stderr, "kelv-emu: %s\n", error.c_str());
                std::exit(70);
            }
            l.state_dir = dir;
        }
        if (const char* path = std::getenv("KELV_EMU_TRANSCRIPT")) b->set_transcript(path);
        std::atexit([] {
            Bus& bus = *configured();
            // A run that ends with a port still open keeps what it did too.
            for (size_t i = 0; i < bus.size(); i++) {
                SimLink& l = bus.at(i);
                std::lock_guard<std::mutex> lock(l.mutex);
                if (l.opened) l.save_memories();
                l.flush();
            }
            if (const char* stats = std::getenv("KELV_EMU_STATS")) write_stats(stats);
        });
        return b;
    }();
    return instance;
}

} // namespace

Bus& bus() { return *configured(); }

SimLink& link() { return bus().at(0); }

SimLink& current_link() { return thread_link != nullptr ? *thread_link : link(); }

void play(Scenario s) { bus().play(std::move(s)); }

void play(std::vector<std::pair<std::string, Scenario>> readers) {
    Scenario s = readers.empty() ? default_scenario() : readers.front().second;
    s.sections.clear();
    s.absent = readers.empty();
    s.bus.usb_bus = true;
    s.bus.readers.clear();
    for (auto& r : readers) {
        s.bus.readers.push_back(emulated_reader(s.bus.readers.size(), r.first));
        r.second.sections.clear();
        s.sections.push_back({r.first, std::move(r.second)});
    }
    bus().play(std::move(s));
}

void Bus::play(Scenario s) {
    flush();
    survey = std::move(s.bus);
    is_absent = s.absent;
    std::vector<Section> own = std::move(s.sections);
    s.sections.clear();
    size_t n = std::max<size_t>(1, survey.readers.size());
    while (links.size() < n) {
        links.emplace_back(new SimLink);
        links.back()->bus = this;
    }
    in_use = n;
    // The readers without a section of their own serve the lines before the
    // first one: copies, and the last of them the scenario itself.
    std::vector<int> section_of(n, -1);
    size_t shared = 0;
    for (size_t i = 0; i < n; i++) {
        for (size_t k = 0; k < own.size() && i < survey.readers.size(); k++)
            if (own[k].serial == survey.readers[i].serial && find_index(own[k].serial) == i)
                section_of[i] = static_cast<int>(k);
        if (section_of[i] < 0) shared++;
    }
    for (size_t i = 0; i < n; i++) {
        SimLink& l = *links[i];
        std::lock_guard<std::mutex> lock(l.mutex);
        if (section_of[i] >= 0) {
            l.reset(std::move(own[static_cast<size_t>(section_of[i])].scenario));
        } else if (--shared == 0) {
            l.reset(std::move(s));
        } else {
            l.reset(s);
        }
        l.scenario.bus = survey;
        l.scenario.absent = is_absent;
    }
    thread_link = nullptr;
    thread_seen = 0;
}

size_t Bus::find_index(const std::string& serial) const {
    for (size_t i = 0; i < survey.readers.size(); i++)
        if (survey.readers[i].serial == serial) return i;
    return survey.readers.size();
}

SimLink* Bus::find(const std::string& serial) {
    size_t i = find_index(serial);
    return i < survey.readers.size() ? links[i].get() : nullptr;
}

SimLink* Bus::of(FT_HANDLE handle) {
    for (size_t i = 0; i < in_use; i++)
        if (handle == links[i].get()) return links[i].get();
    return nullptr;
}

std::string Bus::file_tag(size_t index) const {
    std::string serial = index < survey.readers.size() ? survey.readers[index].serial : "";
    bool plain =
        !serial.empty() && serial != "." && serial != ".." &&
        serial.compare(0, 7, "reader-") != 0 &&
        std::all_of(serial.begin(), serial.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    if (plain && serial != "bus" && find_index(serial) == index) return serial;
    return "reader-" + std::to_string(index + 1);
}

void Bus::set_transcript(const std::string& path) {
    struct stat st {};
    bool apart = !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    {
        std::lock_guard<std::mutex> lock(sinks);
        if (transcript) std::fclose(transcript);
        transcript = nullptr;
        bus_path.clear();
        split = apart;
        if (apart)
            bus_path = path + "/bus";
        else if (!path.empty())
            transcript = std::fopen(path.c_str(), "w");
    }
    for (size_t i = 0; i < in_use; i++) {
        std::lock_guard<std::mutex> lock(links[i]->mutex);
        links[i]->set_transcript(apart ? path + "/" + file_tag(i) : "");
    }
}

void Bus::set_trace(std::FILE* file) {
    std::lock_guard<std::mutex> lock(sinks);
    if (trace) std::fclose(trace);
    trace = file;
}

bool Bus::write(int64_t at_us, char kind, const std::string& text, const uint8_t* bytes, size_t n,
                bool of_reader) {
    std::lock_guard<std::mutex> lock(sinks);
    if (trace) write_event(trace, at_us - CLOCK_START_US, kind, text, bytes, n);
    if (split && of_reader) return false;
    // Made on its first line, so a run that named every reader right leaves none.
    if (transcript == nullptr && !bus_path.empty()) {
        transcript = std::fopen(bus_path.c_str(), "w");
        bus_path.clear();
    }
    if (transcript) write_event(transcript, at_us - CLOCK_START_US, kind, text, bytes, n);
    return transcript != nullptr;
}

void Bus::flush() {
    std::lock_guard<std::mutex> lock(sinks);
    if (transcript) std::fflush(transcript);
    if (trace) std::fflush(trace);
}

SimLink::~SimLink() {
    if (transcript) std::fclose(transcript);
}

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
    transcript = nullptr;
    transcript_path = path;
}

void SimLink::flush() {
    if (transcript) std::fflush(transcript);
    if (bus) bus->flush();
}

void SimLink::record(char kind, const std::vector<uint8_t>& bytes, const std::string& text) {
    record_at(now_us, kind, bytes, text);
}

void SimLink::record_at(int64_t at_us, char kind, const std::vector<uint8_t>& bytes,
                        const std::string& text) {
    bool transcribed =
        bus != nullptr && bus->write(at_us, kind, text, bytes.data(), bytes.size(), true);
    // Made on this reader's first line, so a reader nobody used leaves no file.
    if (transcript == nullptr && !transcript_path.empty()) {
        transcript = std::fopen(transcript_path.c_str(), "w");
        transcript_path.clear();
    }
    if (transcript) {
        write_event(transcript, at_us - CLOCK_START_US, kind, text, bytes.data(), bytes.size());
        transcribed = true;
    }
    if (!transcribed && keep_events) events.push_back({at_us, kind, bytes, text});
}

// Puts bytes straight into the receive queue, past the device, the wire and the record. poll() and
// take() stop at the first byte not yet due, so a `visible` time later than that of bytes queued
// afterwards holds those back too.
void SimLink::inject(const std::vector<uint8_t>& bytes, int64_t visible) {
    for (uint8_t b : bytes)
        add_arrival(rx, b, visible);
}

void SimLink::device_send(const std::vector<uint8_t>& bytes, int64_t ready) {
    if (bytes.empty()) return;
    record_at(wire.to_host(bytes, ready, rx), 'D', bytes);
}

void SimLink::host_write(const uint8_t* data, uint32_t n) {
    // Recorded before the device sees a byte, so that the request stands ahead of the answers it
    // sets off.
    record('H', std::vector<uint8_t>(data, data + n));
    wire.to_device(n, now_us, [&](size_t i, int64_t at) { scenario.device.receive(data[i], at); });
}

// With nothing due, it moves the clock by at most 1 ms, or just to the next arrival, and still
// returns 0. If a byte is due in 300 us, this call adds 300 and the next one counts it. Without
// that step a program polling in a loop would wait forever on a clock that stands still.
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

// Does not move the clock. It stops at the first byte still in the future, so it may give fewer
// than `n`, down to 0.
uint32_t SimLink::take(uint8_t* into, uint32_t n) {
    uint32_t got = 0;
    while (got < n && !rx.empty() && rx.front().second <= now_us) {
        into[got++] = rx.front().first;
        rx.pop_front();
    }
    return got;
}

// The figures a benchmark wants from inside the process: peak memory of this
// process image only, and where the virtual clocks stand. Readers run side by
// side, so the run took as long as the latest of them.
void write_stats(const char* path) {
    long peak_kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "VmHWM: %ld kB", &peak_kb) == 1) break;
        std::fclose(status);
    }
    Bus& b = bus();
    int64_t latest = CLOCK_START_US;
    long long writes = 0, injected = 0;
    for (size_t i = 0; i < b.size(); i++) {
        SimLink& l = b.at(i);
        std::lock_guard<std::mutex> lock(l.mutex);
        latest = std::max(latest, l.now_us);
        writes += l.write_calls;
        injected += l.scenario.device.injected;
    }
    if (std::FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "peak_rss_kb %ld\nvirtual_us %lld\nwrites %lld\ninjected %lld\n", peak_kb,
                     static_cast<long long>(latest - CLOCK_START_US), writes, injected);
        std::fclose(out);
    }
}

void SimLink::save_memories() {
    // The emu:: is needed: inside the member, the plain name would find the member itself.
    emu::save_memories(scenario);
    std::string error;
    if (!state_dir.empty() && !save_state(state_dir, scenario.device.cart, error))
        std::fprintf(stderr, "kelv-emu: the cartridge is not kept: %s\n", error.c_str());
}

void take_up(SimLink& l) {
    if (&current_link() != &l) {
        // A thread's clock never runs backwards: the reader it turns to is at
        // least as late as anything the thread has read from a clock.
        std::lock_guard<std::mutex> lock(l.mutex);
        l.now_us = std::max(l.now_us, thread_seen);
    }
    thread_link = &l;
}

Using::Using(FT_HANDLE handle) {
    SimLink* l = bus().of(handle);
    if (l == nullptr) return;
    take_up(*l);
    lock = std::unique_lock<std::mutex>(l->mutex);
    if (l->opened)
        link = l;
    else
        lock.unlock();
}

} // namespace emu

using emu::current_link;

time_t clock_seconds() {
    emu::SimLink& l = current_link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return static_cast<time_t>(emu::seen(l.now_us) / 1000000);
}

int64_t clock_microseconds() {
    emu::SimLink& l = current_link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return emu::seen(l.now_us);
}

void clock_sleep(int64_t microseconds) {
    if (microseconds <= 0) return;
    // While the scenario has more to come (a box, a reader that comes back),
    // virtual time runs on at once. Once nothing it holds can change, only a
    // signal from outside can end the wait: it is slept in real time, ended
    // early by that signal, instead of spinning.
    emu::SimLink& l = current_link();
    bool real = false;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        bool replug_to_come = l.reader_gone && l.back_us >= 0;
        real = l.scenario.device.settled() && !replug_to_come;
    }
    if (real) {
        struct timespec wait = {static_cast<time_t>(microseconds / 1000000),
                                static_cast<long>(microseconds % 1000000) * 1000};
        struct timespec left = {0, 0};
        if (nanosleep(&wait, &left) != 0)
            microseconds -= static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_nsec / 1000;
    }
    std::lock_guard<std::mutex> lock(l.mutex);
    l.now_us += microseconds;
    emu::seen(l.now_us);
}

namespace {

// A handle whose reader was pulled out: every call on it fails, as the
// platform layers report it.
bool dead(emu::SimLink& l) {
    l.away();
    return l.handle_dead;
}

// An open call that names no reader on the bus: a line of the bus's
// transcript, on the calling thread's clock.
void bus_line(const std::string& text) {
    emu::SimLink& l = current_link();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!emu::bus().write(l.now_us, 'C', text, nullptr, 0, false) && l.keep_events)
        l.events.push_back({l.now_us, 'C', {}, text});
}

// Opens reader `index` of the bus, which serves its own link.
FT_STATUS open_reader(size_t index, const std::string& line, FT_HANDLE* handle) {
    emu::Bus& b = emu::bus();
    emu::SimLink& l = b.at(index);
    emu::take_up(l);
    std::lock_guard<std::mutex> lock(l.mutex);
    l.record('C', {}, line);
    if (b.absent() || l.away()) return FT_DEVICE_NOT_FOUND;
    if (l.opened || b.listed().readers[index].access != readers::Access::yes)
        return FT_DEVICE_NOT_OPENED;
    l.opened = true;
    *handle = &l;
    return FT_OK;
}

} // namespace

// As a driver counts them, and as the survey lists them: the readers on the
// bus now, so a reader pulled out moves the ones after it up.
FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
    const std::string line = "FT_Open " + std::to_string(device);
    emu::Bus& b = emu::bus();
    int place = 0;
    for (size_t i = 0; device >= 0 && i < b.listed().readers.size(); i++) {
        emu::SimLink& l = b.at(i);
        bool present = false;
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            present = l.present();
        }
        if (present && place++ == device) return open_reader(i, line, handle);
    }
    bus_line(line);
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg == nullptr) return FT_INVALID_PARAMETER;
    const std::string serial = static_cast<const char*>(arg);
    const std::string line = "FT_OpenEx " + serial;
    const std::vector<readers::Reader>& listed = emu::bus().listed().readers;
    for (size_t i = 0; i < listed.size(); i++)
        if (listed[i].serial == serial) return open_reader(i, line, handle);
    bus_line(line);
    return FT_DEVICE_NOT_FOUND;
}

void start_wire_trace(std::FILE* file) { emu::bus().set_trace(file); }

namespace readers {

// Readers pulled out are not on the bus, each by its own clock.
Survey survey() {
    emu::Bus& b = emu::bus();
    Survey seen = b.listed();
    std::vector<Reader> present;
    for (size_t i = 0; i < seen.readers.size(); i++) {
        emu::SimLink& l = b.at(i);
        std::lock_guard<std::mutex> lock(l.mutex);
        if (!l.away()) present.push_back(seen.readers[i]);
    }
    seen.readers = std::move(present);
    return seen;
}

} // namespace readers

FT_STATUS FT_Close(FT_HANDLE handle) {
    emu::Using l(handle);
    if (!l) return FT_INVALID_HANDLE;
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
    emu::Using l(handle);
    if (!l) return FT_INVALID_HANDLE;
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
    // An event character that is not enabled is stored as -1, which no byte value can equal.
    return configure(handle, "FT_SetChars", {event_char, event_enabled, error_char, error_enabled},
                     [&](emu::SimLink& l) { l.wire.event_char = event_enabled ? event_char : -1; });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stop, UCHAR parity) {
    // Nothing on the simulated wire depends on these values, yet the call is still recorded and
    // can be refused or made to fail.
    return configure(handle, "FT_SetDataCharacteristics", {bits, stop, parity},
                     [](emu::SimLink&) {});
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_timeout, ULONG write_timeout) {
    return configure(handle, "FT_SetTimeouts", {read_timeout, write_timeout}, [](emu::SimLink&) {});
}

FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* written) {
    emu::Using l(handle);
    *written = 0;
    if (!l) return FT_INVALID_HANDLE;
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
    emu::Using l(handle);
    *queued = 0;
    if (!l) return FT_INVALID_HANDLE;
    if (dead(*l)) {
        // A call on a pulled device fails at once, yet takes its moment.
        l->now_us += 1000;
        return FT_DEVICE_NOT_FOUND;
    }
    *queued = l->poll();
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytes, DWORD* read) {
    emu::Using l(handle);
    *read = 0;
    if (!l) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    *read = l->take(static_cast<uint8_t*>(buffer), bytes);
    return FT_OK;
}

// Not in the transcript: a question, not a configuration or a byte.
FT_STATUS FT_GetModemStatus(FT_HANDLE handle, ULONG* status) {
    emu::Using l(handle);
    if (status != nullptr) *status = 0;
    if (!l) return FT_INVALID_HANDLE;
    if (dead(*l)) return FT_DEVICE_NOT_FOUND;
    if (status == nullptr) return FT_INVALID_PARAMETER;
    // Clear to send and data set ready, as an idle FT232R reports.
    *status = 0x30 | 0x60 << 8;
    return FT_OK;
}
