#include "frontend/Batch.h"

#include "files/Interrupt.h"
#include "frontend/Actions.h"
#include "frontend/Archive.h"
#include "frontend/AutoName.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/kelvmain.h"
#include "image/RomImage.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/clock.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "platform/api/readers.h"
#include "platform/api/signals.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

const int64_t POLL_US = 1000000;
// Counts the signals since the batch began. It is atomic because the handler changes it while the
// loop reads it.
std::atomic<int> stop_requested{0};

// Between transfers a signal ends the batch once the current step is done; a
// second one ends the process at once. During a transfer the job's own
// handling stands in for this.
// The first signal is only counted: the batch looks at `stop_requested` between steps.
void counted(void*) {}
void on_stop(int sig) { interrupt::on_stop_signal(sig, stop_requested, counted, nullptr); }

// Holds the batch's signal handling for as long as it lives. The comma expression clears the
// counter before the handler is installed, so a stop left from earlier does not count and a new
// one is not wiped out.
class StopOnSignal {
public:
    // The second signal's wait ends early.
    StopOnSignal() : caught((stop_requested = 0, on_stop)) {}

private:
    platform::StopSignals caught;
};

// A station's: the first signal asks every reader's thread to stop.
void on_station_stop(int sig) { interrupt::station_signal(sig, stop_requested); }

class StationSignals {
public:
    StationSignals() : caught((stop_requested = 0, on_station_stop)) {}

private:
    platform::StopSignals caught;
};

enum class Slot { seated, empty, failed };

// The reader went away; the batch waits for it when it knows its serial number.
// Each reader's thread has its own.
thread_local bool reader_lost = false;
// The serial number of the batch's reader: what it waits for once pulled.
thread_local std::string reader_serial;

bool on_bus(const std::string& serial) {
    if (serial.empty()) return false;
    for (const readers::Reader& r : readers::survey().readers)
        if (r.serial == serial) return true;
    return false;
}

// The serial number of the reader the batch opens, while it is there to be asked.
std::string serial_of_reader() {
    if (!Settings::device_serial().empty()) return Settings::device_serial();
    readers::Survey s = readers::survey();
    size_t at = static_cast<size_t>(std::max(Settings::device_index, 0));
    return at < s.readers.size() ? s.readers[at].serial : "";
}

// Pulled out during the transfer, or before it could be opened.
bool went_away(int code) {
    return code == RES_DISCONNECTED ||
           (code == RES_PORT_OPEN && !reader_serial.empty() && !on_bus(reader_serial));
}

bool stop_asked() { return stop_requested || interrupt::seen(); }

// After the reader went away: polls the bus once a second until the same
// serial number is back, then opens it by that. False when a signal ended
// the wait, or when there is no serial number to know it by.
bool wait_for_reader() {
    if (reader_serial.empty() || stop_asked()) return false;
    say(_("The reader was disconnected: waiting for it."));
    output::emit({{"event", "reader_disconnected"}, {"serial", reader_serial}});
    for (;;) {
        if (stop_asked()) return false;
        if (on_bus(reader_serial)) break;
        clock_sleep(POLL_US);
    }
    // It may come back at another place on the bus.
    Settings::device_serial() = reader_serial;
    reader_lost = false;
    say(_("The reader is back; the batch goes on."));
    output::emit({{"event", "reader_back"}, {"serial", reader_serial}});
    return true;
}

// One status exchange: is a cartridge seated (its logo is right)?
Slot look(status_t& status) {
    engine::StatusOutcome got = actions::reader().status();
    int result = got.code;
    if (result == RES_SUCCESS) status = got.status;
    if (went_away(result)) reader_lost = true;
    if (result == RES_SUCCESS) {
        dumplog::saw_status(status);
        return status.logo_ok == 1 ? Slot::seated : Slot::empty;
    }
    print_error(result);
    if (got.open_failure) explain_open_failure(*got.open_failure);
    return Slot::failed;
}

// Polls once a second until the slot is as `wanted`; Slot::failed when the
// reader failed, Slot::empty with `stop_requested` set when a signal came.
Slot wait_for(Slot wanted, status_t& status) {
    for (;;) {
        Slot now = look(status);
        if (now == Slot::failed) return now;
        // A stop asked for during the poll comes before what the poll found.
        if (stop_requested) return Slot::empty;
        if (now == wanted) return now;
        clock_sleep(POLL_US);
        if (stop_requested) return Slot::empty;
    }
}

bool has_save(const status_t& status) {
    uint8_t type = status.header[header::in_copy(header::CART_TYPE)];
    return RomImage::save_bytes(type, status.ram_size_code) > 0;
}

long long file_size(const std::string& path) { return platform::file_size(path); }

struct Done {
    std::string reader; // a station's
    int number = 0;
    std::string title;
    std::string name; // the dump's file, or the title when it failed
    std::string size;
    std::string verdict;
    std::string verified;
    std::string save;
    bool ok = false;
};

// Characters on the screen, not bytes.
size_t width(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are left out, so a two-byte "é" counts
    // as 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The comparison comes before the subtraction because size_t would wrap to a huge count for text
// wider than the column.
std::string padded(const std::string& text, size_t to) {
    return text + std::string(to > width(text) ? to - width(text) : 0, ' ');
}

void table(const std::vector<Done>& done, bool readers = false) {
    std::vector<std::vector<std::string>> rows = {
        {_("No."), _("Dump"), _("Size"), _("Verdict"), _("Read twice"), _("Save")}};
    if (readers) rows[0].insert(rows[0].begin() + 1, _("Reader"));
    for (const Done& d : done) {
        rows.push_back({std::to_string(d.number), shown(d.name), d.size, d.verdict, d.verified,
                        shown(d.save)});
        if (readers) rows.back().insert(rows.back().begin() + 1, shown(d.reader));
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); i++)
            widths[i] = std::max(widths[i], width(r[i]));
    say(_("Dumped in this batch:"));
    for (const auto& r : rows) {
        std::string line;
        for (size_t i = 0; i < r.size(); i++)
            line += i + 1 < r.size() ? padded(r[i], widths[i]) + "  " : r[i];
        say("  " + line);
    }
}

// The table and the count, for one reader or a station.
void summary(const std::vector<Done>& done, int failed, bool readers) {
    if (done.empty())
        say(_("No cartridge was dumped."));
    else
        table(done, readers);
    say(printf_text(
        ngettext("%zu cartridge, %d failed.", "%zu cartridges, %d failed.", done.size()),
        done.size(), failed));
}

// How the batch ended, told and given as the exit status: by a stop, or
// because no reader was left to go on with.
int batch_ended(const std::string& dir, size_t cartridges, int failed, bool by_stop,
                bool disconnected, bool reader_failed) {
    say(by_stop ? _("The batch ended: it was asked to stop.")
                : _(">The batch ended: the reader stopped answering."));
    output::result(disconnected                  ? RES_DISCONNECTED
                   : failed > 0 || reader_failed ? RES_FAILURE
                                                 : RES_SUCCESS);
    output::field("directory", dir);
    output::field("cartridges", cartridges);
    output::field("failed", failed);
    output::field("ended", by_stop ? "stopped" : "reader_lost");
    return failed > 0 || disconnected || reader_failed ? 1 : 0;
}

// What one reader's loop leaves.
struct Lane {
    std::vector<Done> done;
    int failed = 0;
    bool reader_failed = false;
    bool reader_lost = false;
};

// Dumps what is put into the reader until a stop, or until it fails.
void dump_loop(Lane& lane) {
    std::vector<Done>& done = lane.done;
    int& failed = lane.failed;
    bool& reader_failed = lane.reader_failed;
    for (;;) {
        status_t status;
        say(_("Waiting for a cartridge..."));
        Slot slot = Slot::failed;
        do
            slot = wait_for(Slot::seated, status);
        while (slot == Slot::failed && reader_lost && wait_for_reader());
        if (slot == Slot::failed && !reader_lost) reader_failed = true;
        if (slot != Slot::seated || stop_requested) break;

        Done d;
        d.number = static_cast<int>(done.size()) + 1;
        d.title = RomImage::short_title(status.title);
        say(printf_text(_("Cartridge %d: %s"), d.number, shown(d.title).c_str()));
        autoname::remember_rom("");
        output::take_result();
        // Each dump must be of this cartridge, still seated at its end.
        actions::expect_cartridge(&status, true);
        int status_rom = read_flash();
        Json rom = output::take_result();
        if (interrupt::seen()) stop_requested = 1;
        bool canceled = rom.value("code", RES_FAILURE) == RES_CANCELED;
        if (went_away(rom.value("code", RES_FAILURE))) reader_lost = true;
        bool changed = rom.value("cartridge_changed", false);
        Json doc = {{"event", "cartridge"}, {"number", d.number}, {"title", d.title}, {"rom", rom}};
        d.ok = status_rom == 0;
        std::string kept = rom.value("unverified", rom.value("kept_in", ""));
        d.name = d.ok           ? platform::base_name(rom.value("file", ""))
                 : kept.empty() ? d.title
                                : platform::base_name(kept);
        long long size = d.ok ? file_size(rom.value("file", "")) : -1;
        d.size = size >= 0 ? ImageReport::size_text(static_cast<size_t>(size)) : "-";
        bool identified =
            rom.contains("image") && !rom["image"].value("identified", Json::array()).empty();
        d.verdict = canceled      ? _("canceled")
                    : reader_lost ? _("disconnected")
                    : !d.ok       ? _("FAILED")
                    : identified  ? _("identified")
                                  : _("not in the dump lists");
        doc["verdict"] = canceled      ? "canceled"
                         : reader_lost ? "disconnected"
                         : !d.ok       ? "failed"
                         : identified  ? "identified"
                                       : "not_identified";
        bool same = rom.contains("verify") && rom["verify"].value("same", false);
        d.verified = same ? _("verified") : _("not verified");
        doc["verified"] = same;
        d.save = _("none");
        if (d.ok && !canceled && has_save(status) && stop_requested) {
            // Asked to stop before the save was read: it is not read.
            d.save = _("canceled");
            d.ok = false;
        } else if (d.ok && !canceled && has_save(status)) {
            int status_ram = read_ram();
            Json ram = output::take_result();
            if (interrupt::seen()) stop_requested = 1;
            canceled = ram.value("code", RES_FAILURE) == RES_CANCELED;
            if (went_away(ram.value("code", RES_FAILURE))) reader_lost = true;
            changed = ram.value("cartridge_changed", false);
            doc["ram"] = ram;
            if (status_ram == 0) {
                d.save = platform::base_name(ram.value("file", ""));
            } else {
                kept = ram.value("unverified", ram.value("kept_in", ""));
                d.save = canceled ? _("canceled") : _("FAILED");
                if (!kept.empty()) d.save += " (" + platform::base_name(kept) + ")";
                d.ok = false;
            }
        }
        actions::expect_cartridge(nullptr, false);
        if (!kept.empty()) doc["unverified"] = kept;
        doc["ok"] = d.ok;
        if (!d.ok) failed++;
        say(printf_text(_("Cartridge %d: %s, %s, %s, %s; save: %s"), d.number,
                        shown(d.name).c_str(), d.size.c_str(), d.verdict.c_str(),
                        d.verified.c_str(), shown(d.save).c_str()));
        output::emit(doc);
        done.push_back(d);
        if (canceled || stop_requested) break;
        // The cartridge is dumped again, as the next, if it is still seated.
        if (reader_lost && wait_for_reader()) continue;
        if (reader_lost) break;
        // Another cartridge in its place is the next one.
        if (changed) continue;

        say(_("Take the cartridge out; the batch waits for the next one."));
        do
            slot = wait_for(Slot::empty, status);
        while (slot == Slot::failed && reader_lost && wait_for_reader());
        if (slot == Slot::failed && !reader_lost) reader_failed = true;
        if (slot != Slot::empty || stop_requested) break;
    }
    lane.reader_lost = reader_lost;
}

} // namespace

// Every reader of the station at once, a thread each: each thread opens its
// own reader, and its lines begin with the reader's name. A reader that
// fails or goes away for good ends only its own thread.
int run_station(const std::string& dir) {
    std::vector<StationReader> chosen;
    if (!choose_station(chosen)) return 1;
    interrupt::Station station;
    StationSignals caught;
    say(printf_text(ngettext("Dumping every cartridge put into %zu reader into %s; Ctrl-C ends "
                             "the batch.",
                             "Dumping every cartridge put into any of %zu readers into %s; Ctrl-C "
                             "ends the batch.",
                             chosen.size()),
                    chosen.size(), dir.c_str()));
    std::vector<Lane> lanes(chosen.size());
    std::mutex ending;
    std::condition_variable ended;
    size_t running = chosen.size();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < chosen.size(); i++)
        threads.emplace_back([&, i] {
            const StationReader& r = chosen[i];
            {
                output::Worker lines(r.label + ": ", r.label);
                interrupt::Worker signals;
                if (signals) {
                    Settings::device_serial() = r.serial;
                    Settings::device_index = r.index;
                    reader_serial = r.serial;
                    reader_lost = false;
                    dump_loop(lanes[i]);
                } else {
                    lanes[i].reader_failed = true;
                }
                for (Done& d : lanes[i].done)
                    d.reader = r.label;
            }
            std::lock_guard<std::mutex> lock(ending);
            running--;
            ended.notify_all();
        });
    {
        // The handler only counts; the threads are told from here.
        std::unique_lock<std::mutex> lock(ending);
        bool told = false;
        while (running > 0) {
            ended.wait_for(lock, std::chrono::milliseconds(20));
            if (stop_requested && !told) {
                told = true;
                lock.unlock();
                station.cancel_all();
                lock.lock();
            }
        }
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<Done> done;
    int failed = 0;
    bool lost = false;
    bool any_failed = false;
    Json per_reader = Json::array();
    for (size_t i = 0; i < lanes.size(); i++) {
        const Lane& l = lanes[i];
        done.insert(done.end(), l.done.begin(), l.done.end());
        failed += l.failed;
        lost = lost || l.reader_lost;
        any_failed = any_failed || l.reader_failed;
        per_reader.push_back(
            {{"reader", chosen[i].label},
             {"cartridges", l.done.size()},
             {"failed", l.failed},
             {"ended", l.reader_lost || l.reader_failed ? "reader_lost" : "stopped"}});
    }
    summary(done, failed, true);
    for (size_t i = 0; i < lanes.size(); i++)
        if (lanes[i].reader_lost || lanes[i].reader_failed)
            say(printf_text(_(">The reader %s stopped answering; its part of the batch ended."),
                            chosen[i].label.c_str()));
    // Without a stop, only readers that all stopped answering end it.
    int status = batch_ended(dir, done.size(), failed, stop_requested != 0, lost, any_failed);
    output::field("per_reader", per_reader);
    return status;
}

int run_batch() {
    std::string dir;
    if (settings->batch_dir.empty()) {
        say(_(">Give --batch the directory to put the dumps in."));
        output::result(RES_FILE_OPEN);
        return 1;
    }
    platform::Folder folder;
    if (!autoname::usable_directory(settings->batch_dir, dir, folder)) {
        output::result(RES_FILE_OPEN);
        output::field("directory", settings->batch_dir);
        return 1;
    }
    // A directory nothing can be written into would fail every cartridge.
    bool writable = false;
    {
        interrupt::Hold hold;
        platform::Handle probe;
        std::string tried = autoname::temporary(folder, "", probe);
        writable = !tried.empty();
        probe.close();
        if (writable) folder.remove(platform::base_name(tried));
    }
    if (!writable) {
        output::result(RES_FILE_WRITE);
        output::field("directory", dir);
        return 1;
    }
    Settings::autosize = Settings::autoname = Settings::verify = true;
    archive::name_failed_data(true);
    settings->filename = dir;
    settings->file_is_option = false;

    if (station_chosen()) return run_station(dir);

    StopOnSignal stopping;
    say(printf_text(_("Dumping every cartridge put in into %s; Ctrl-C ends the batch."),
                    dir.c_str()));
    Lane lane;
    reader_lost = false;
    reader_serial = serial_of_reader();
    dump_loop(lane);
    std::vector<Done>& done = lane.done;
    int failed = lane.failed;
    bool reader_failed = lane.reader_failed;
    summary(done, failed, false);
    // Nothing but a stop or a lost reader ends a batch.
    // A stop that ended the wait for a pulled reader is still a stop.
    bool lost = (reader_lost && !stop_asked()) || reader_failed;
    return batch_ended(dir, done.size(), failed, !lost, reader_lost, reader_failed);
}
