/*
 * Answers the page's requests by running the engine and the command line's own actions on the
 * calling thread, and turning what they print and record into the page's structures. A transfer
 * goes through operate, which captures the output, finds the reader, registers the run so that
 * cancel can reach it from another thread, runs the body and words the outcome. Status and check
 * requests talk to the reader directly and are not registered. One mutex guards the maps of
 * running operations, save checks and albums; it is not held during a transfer or an export of
 * photos.
 */
#include "frontend/GuiBackend.h"

#include "backups/SaveBackup.h"
#include "engine/Camera.h"
#include "engine/LibraryDump.h"
#include "engine/Offline.h"
#include "engine/Session.h"
#include "files/Interrupt.h"
#include "frontend/Actions.h"
#include "frontend/Figures.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WriteGuard.h"
#include "frontend/kelvmain.h"
#include "gui/Rules.h"
#include "gui/Server.h"
#include "image/RomImage.h"
#include "image/SaveCheck.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "messages/i18n.h"
#include "platform/api/diagnosis.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "platform/api/readers.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace frontend {

using Json = nlohmann::ordered_json;

// What cancel() reaches while an operation runs: the engine's token of a
// transfer run here, and the worker whose armed transfers the command
// line's own steps stop through.
struct GuiBackend::Running {
    // Only dump_rom hands this to the engine; the other bodies leave it unused and stop through
    // the worker.
    engine::CancelToken token;
    // Points at a local of operate, so it is valid only while the entry stands in the running map.
    interrupt::Worker* worker = nullptr;
};

// A camera save's photos, made once per version of the file.
struct GuiBackend::Album {
    // Size and modification time together are the version: album_of makes the photos anew when
    // either differs from the file's.
    long long size = -1;
    long long modified_ns = 0;
    std::vector<gui::Photo> photos;
    std::vector<std::vector<uint8_t>> png; // photo N is png[N - 1]
};

namespace {

// The reader an id from readers() names on the bus now: its serial number,
// else its index, which stands only for a reader that has none.
bool find_reader(const readers::Survey& s, const std::string& id, LinkOptions& link) {
    int at = readers::find_reader(s, id);
    if (at < 0) return false;
    const readers::Reader& r = s.readers[static_cast<size_t>(at)];
    // An id such as "0", given out for a reader without a serial number, must not reach a reader
    // with one that has since come to stand at index 0.
    if (!r.serial.empty() && r.serial != id) return false;
    link.serial = r.serial;
    if (r.serial.empty()) link.index = at;
    return true;
}

// The link to the reader `id` names; when it is not on the bus, false after
// the command line's words on why, into the thread's capture.
bool reach(const std::string& id, LinkOptions& link) {
    // The bus is surveyed anew on each call, so a reader unplugged since the page listed it is
    // noticed here. The caller sets up its Capture first, or the words on a failure would not be
    // there to take.
    link.speed = Settings::speed;
    link.slowlink = Settings::slowlink;
    readers::Survey bus = readers::survey();
    if (find_reader(bus, id, link)) return true;
    print_error(RES_PORT_OPEN);
    explain_no_reader(bus);
    return false;
}

// The captured lines as one text, a line each.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The lines the command line printed, its last result line taken out as the message.
gui::Outcome worded(int status, std::vector<std::string> lines, const Json& result) {
    gui::Outcome o;
    // A result that carries no code counts as a plain failure.
    int code = result.value("code", RES_FAILURE);
    bool refused = result.contains("write_check") && result["write_check"].contains("refused");
    using Kind = gui::Outcome::Kind;
    // The order decides: a status of 0 is done whatever the code says, and a canceled run stays
    // canceled even if a refused write check was recorded before it.
    o.kind = status == 0            ? Kind::done
             : code == RES_CANCELED ? Kind::canceled
             : refused              ? Kind::refused
                                    : Kind::failed;
    // Blank lines go first because a refusal accepts any line as its message, and would otherwise
    // pick a trailing blank.
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    auto is_message = [&o](const std::string& line) {
        if (o.kind == Kind::done) return line == _("Success.") || line == _("Success!");
        if (o.kind == Kind::refused) return true;
        return !line.empty() && line[0] == '>';
    };
    // Searched from the end, since the last matching line is the one that closes the run; earlier
    // matches stay among the lines.
    auto at = std::find_if(lines.rbegin(), lines.rend(), is_message);
    if (at != lines.rend()) {
        o.message = *at;
        // The base of a reverse iterator lies one past its element, so it is moved on by one
        // first: for the last of three lines, at.base() is the end and next(at).base() is index 2,
        // the line itself.
        lines.erase(std::next(at).base());
    } else if (o.kind == Kind::done) {
        o.message = _("Success.");
    } else if (const result_row_t* row = result_row(code)) {
        if (row->message != nullptr) o.message = gettext(row->message);
    }
    o.lines = std::move(lines);
    return o;
}

gui::Outcome not_started(const std::string& why) {
    gui::Outcome o;
    o.kind = gui::Outcome::Kind::failed;
    o.message = why;
    return o;
}

std::string base(const std::string& path) { return path.empty() ? "" : platform::base_name(path); }

// The save's size the header gives, in KB, or 0 after saying why there is none.
int header_save_kb(status_t& status) {
    if (actions::status_query(&status) != RES_SUCCESS) return 0;
    engine::HeaderSize size = engine::ram_size_from_header(status);
    if (actions::no_header_size(size, false)) {
        output::result(RES_FAILURE);
        return 0;
    }
    // Callers stop on 0, so it doubles as the failure value; a save of 8192 bytes gives 8.
    return static_cast<int>(size.bytes / 1024);
}

// The command line's words on a dump into the library, from its outcome.
int tell_dump(const engine::LibraryDump& d) {
    using Stop = engine::LibraryDump::Stop;
    // Gives the exit status that worded turns into the outcome's kind: 0 only when nothing stopped
    // the dump, its log included.
    switch (d.stop) {
    case Stop::none:
    case Stop::log:
        if (d.examined)
            for (const std::string& line :
                 ImageReport::render(d.facts, d.lists, ImageReport::Mode::after_read))
                say(line);
        // The dump itself is in place here and only its log failed, so the report is printed first
        // and the error follows it.
        if (d.stop == Stop::log) {
            print_error(RES_FILE_WRITE);
            return 1;
        }
        print_success(Success::job);
        return 0;
    case Stop::status:
        print_error(d.code);
        if (d.open_failure) explain_open_failure(*d.open_failure);
        return 1;
    case Stop::size:
        actions::no_header_size(d.size, true);
        output::result(RES_FAILURE);
        return 1;
    case Stop::folder:
        print_error(RES_FILE_OPEN);
        if (d.error != 0) say(std::strerror(d.error));
        return 1;
    case Stop::read:
        // A reader that could not be opened for the read is told as a port error with its reasons,
        // in place of the read's own code.
        if (d.open_failure) {
            print_error(RES_PORT_OPEN);
            explain_open_failure(*d.open_failure);
            return 1;
        }
        actions::report(d.code);
        return 1;
    case Stop::name:
        print_error(RES_FILE_WRITE);
        if (d.error != 0) say(std::strerror(d.error));
        return 1;
    }
    return 1;
}

// What a transfer of the operation is, for the page: the backup's reads come
// before the write they guard, a write's comparing read after it.
class PassNames {
public:
    // The names depend on what came before, so each operation needs a new object: one kept from an
    // earlier write would call the next backup a "verify".
    explicit PassNames(gui::Feed& f) : feed(f) {}
    void operator()(const engine::Progress& p) {
        bool erase = p.stage == engine::Stage::erase_rom || p.stage == engine::Stage::erase_ram;
        // An erase counts the seconds it waits for the device; nothing else is a step.
        if (p.step.unit != jobs::Unit::bytes && !erase) return;
        const char* name = "read";
        switch (p.stage) {
        case engine::Stage::write_rom:
        case engine::Stage::write_ram:
            wrote = true;
            name = "write";
            break;
        case engine::Stage::erase_rom:
        case engine::Stage::erase_ram: name = "erase"; break;
        case engine::Stage::read_ram: name = wrote ? "verify" : "backup"; break;
        // A dump has no write before it, so its second pass is known by the pass number: pass 1 is
        // "read", pass 2 "verify".
        case engine::Stage::read_rom: name = wrote || p.pass >= 2 ? "verify" : "read"; break;
        }
        gui::Progress step;
        step.pass = name;
        // A negative count would turn into a huge number in the unsigned type, so it is raised to
        // 0 first.
        step.done = static_cast<uint64_t>(std::max(p.step.done, 0LL));
        step.total = static_cast<uint64_t>(std::max(p.step.total, 0LL));
        feed.progress(step);
    }

private:
    gui::Feed& feed;
    bool wrote = false;
};

} // namespace

GuiBackend::GuiBackend(std::string library) : folder(std::move(library)) {}

GuiBackend::~GuiBackend() = default;

gui::Readers GuiBackend::readers() {
    readers::Survey s = readers::survey();
    gui::Readers found;
    for (size_t i = 0; i < s.readers.size(); i++) {
        const readers::Reader& r = s.readers[i];
        // A reader that cannot be used is left out of the list but still counted by i, because the
        // id has to be its place in the whole survey. With reader 0 out of reach and reader 1
        // lacking a serial number, the one entry's id is "1".
        if (r.access != readers::Access::yes) continue;
        gui::Reader one;
        one.id = r.serial.empty() ? std::to_string(i) : r.serial;
        one.label = r.serial.empty()        ? printf_text(_("reader %d"), static_cast<int>(i))
                    : r.description.empty() ? r.serial
                                            : r.description + " " + r.serial;
        found.readers.push_back(one);
    }
    if (!found.readers.empty()) return found;
    // Reached only when no reader can be used; the page then gets the cause as a key and the
    // command line's advice as text.
    readers::Diagnosis d = readers::diagnose(s, -1, false);
    found.cause = readers::cause_keys[static_cast<size_t>(d.cause)];
    output::Capture capture;
    explain_no_reader(s);
    std::vector<std::string> lines = capture.take();
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    for (size_t i = 0; i < lines.size(); i++) {
        // The first line is taken as the cause and the rest as the fix: of three lines, the last
        // two are joined by a line break in fix_text.
        std::string& to = i == 0 ? found.cause_text : found.fix_text;
        if (!to.empty()) to += "\n";
        to += lines[i];
    }
    return found;
}

// Asks the reader for its status and the cartridge's header. The save check comes from memory, not
// from the reader, and is filled in first so that it is given even when the reader does not
// answer.
gui::Status GuiBackend::status(const std::string& reader) {
    gui::Status st;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto known = save_checks.find(reader);
        if (known != save_checks.end()) st.save_check = known->second;
    }
    output::Capture capture;
    LinkOptions link;
    if (!reach(reader, link)) {
        st.message = joined(capture.take());
        return st;
    }
    engine::StatusOutcome got = engine::Session(link, true).status();
    if (got.code != RES_SUCCESS) {
        print_error(got.code);
        if (got.open_failure) explain_open_failure(*got.open_failure);
        st.message = joined(capture.take());
        return st;
    }
    const status_t& s = got.status;
    // Set before the logo is looked at, so the page can tell a reader that is silent from one that
    // answers with a bad or missing cartridge.
    st.answered = true;
    st.firmware_version = firmware_version(s);
    st.manufacturer = s.manufacturer;
    st.manufacturer_id = s.manufacturer_id;
    st.chip_id = s.chip_id;
    st.flash_chip = s.manufacturer;
    st.boot_block_locked = s.boot_block_locked == 1;
    st.logo_ok = s.logo_ok == 1;
    // With a wrong logo the header's bytes may be noise, so the title, the sizes and the other
    // header fields are not filled in.
    if (!st.logo_ok) {
        st.message = std::string(_("Game logo signature is incorrect.\n")) +
                     _("Cartridge is blank, damaged or not connected.");
        return st;
    }
    st.title = RomImage::short_title(s.title);
    st.cartridge_type = s.cart_type;
    st.rom_size = s.rom_size;
    st.ram_size = s.ram_size;
    st.cgb = s.color_gb == 1;
    st.sgb = s.super_gb == 1;
    st.checksum = s.checksum;
    return st;
}

// Runs body as one operation on this thread. The body returns an exit status, prints its words,
// and may set file and kept in its Outcome; anything else it sets there is lost, since the Outcome
// is made anew afterwards. The map holds one run per reader, so two operations on the same reader
// must not overlap: the second would hide the first from cancel.
template <class Body>
gui::Outcome GuiBackend::operate(const std::string& reader, gui::Feed& feed, Body body,
                                 bool changes) {
    // The operation's temporary files and its stops are this thread's own.
    interrupt::Worker worker;
    if (!worker) return not_started(gettext(result_row(RES_FAILURE)->message));
    output::Capture capture;
    LinkOptions link;
    if (!reach(reader, link)) return worded(1, capture.take(), output::take_result());
    // The bodies are given no link, so the choice of reader reaches the actions they call through
    // these settings.
    Settings::device_serial() = link.serial;
    Settings::device_index = link.index;
    Running run;
    // Set before the run is put in the map, as cancel uses the pointer without testing it.
    run.worker = &worker;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running[reader] = &run;
    }
    PassNames names(feed);
    // The listener holds a reference to names, and the Figures of this thread call it until it is
    // taken away.
    Figures::listen([&names](const engine::Progress& p) { names(p); });
    gui::Outcome o;
    int status = body(run, o);
    // Taken away before names goes out of scope; a later progress on this thread would otherwise
    // call into a dead object.
    Figures::listen(nullptr);
    {
        // Removed while run and worker still live. Cancel keeps the same mutex through its calls,
        // so it cannot be left holding a run that has ended.
        std::lock_guard<std::mutex> lock(mutex);
        running.erase(reader);
    }
    // Saved here because worded returns a fresh Outcome that knows nothing of files.
    std::string file = o.file, kept = o.kept;
    std::vector<std::string> lines = capture.take();
    if (!changes) {
        // The command line's heading of a backup speaks of the change after it.
        const std::string heading = _("Backing up the save before it is changed:");
        lines.erase(std::remove(lines.begin(), lines.end(), heading), lines.end());
    }
    o = worded(status, std::move(lines), output::take_result());
    o.file = file;
    o.kept = kept;
    return o;
}

// Dumps the cartridge's ROM into the library with its size found, a second pass to confirm it and
// a log beside it.
gui::Outcome GuiBackend::dump_rom(const std::string& reader, gui::Feed& feed) {
    return operate(reader, feed, [this, &reader](Running& run, gui::Outcome& o) {
        engine::LibraryDumpPlan plan;
        plan.read = engine::Stage::read_rom;
        plan.plan.cart = actions::cartridge_options();
        plan.autosize = plan.verify = plan.log = true;
        plan.folder = folder;
        plan.lists = ImageReport::list_places("");
        plan.context.version = version_number();
        plan.context.git = git_description();
        // The log gets these in place of the process's arguments, since the dump was asked for by
        // the page.
        plan.context.arguments = {"--gui"};
        plan.context.serial = Settings::device_serial();
        (void)reader;
        Figures figures;
        engine::LibraryDump d =
            engine::dump_to_library(actions::reader(), plan, figures, run.token);
        // A failed log still leaves a whole dump in place, so its name is given in that case too.
        if (!d.file.empty() &&
            (d.stop == engine::LibraryDump::Stop::none || d.stop == engine::LibraryDump::Stop::log))
            o.file = base(d.file);
        // A read cut short leaves a part under its hidden name that the page
        // can neither show nor give: it goes. A whole dump that could not be
        // named, and a first pass the second did not confirm, stay.
        if (d.stop == engine::LibraryDump::Stop::read && !d.kept_in.empty() && !d.unverified) {
            platform::remove_now(d.kept_in.c_str());
            // Cleared so that kept does not name a file that has just been removed.
            d.kept_in.clear();
        }
        o.kept = base(d.kept_in);
        return tell_dump(d);
    });
}

// Reads the save into the backups, then checks the file that was written. Unlike the operations
// that change the cartridge, it passes false for changes, which drops the heading about a change
// to come.
gui::Outcome GuiBackend::back_up_save(const std::string& reader, gui::Feed& feed) {
    return operate(
        reader, feed,
        [this, &reader](Running&, gui::Outcome&) {
            status_t status;
            int kb = header_save_kb(status);
            if (kb == 0) return 1;
            actions::Passes passes(2);
            if (!actions::back_up_save(kb, nullptr, passes)) return 1;
            // The backup's path is known only from the result that the action recorded, so it is
            // taken here. The outcome does not suffer: a status of 0 makes it done without looking
            // at the code.
            Json result = output::take_result();
            std::string path;
            if (result.contains("backup")) path = result["backup"].value("file", "");
            engine::SaveFile save = engine::check_save_file(path, status.header);
            // A backup that cannot be checked is still a backup, so the operation succeeds without
            // a word on the save.
            if (save.outcome == engine::SaveFile::Outcome::ok) {
                std::vector<std::string> lines = SaveReport::render(save.report, true);
                for (const std::string& line : lines)
                    say(line);
                // The verdict's word, or what the report says when no check applies.
                std::string word = SaveReport::verdict_word(save.report.verdict);
                if (word.empty() && !lines.empty()) word = lines.back();
                std::lock_guard<std::mutex> lock(mutex);
                // Kept under the reader's id, for status to give back on its next call; the lock
                // is needed because that call may come on another thread.
                save_checks[reader] = word;
            }
            print_success(Success::job);
            return 0;
        },
        false);
}

gui::Outcome GuiBackend::restore_backup(const std::string& reader, const std::string& backup,
                                        gui::Feed& feed) {
    // Only a backup the listing gives, by its name in the backups folder.
    std::string dir = backup::directory();
    engine::BackupListing listing = engine::list_backups(dir);
    std::string path;
    // The path comes from the listing and is not built from the request, so a name that is not a
    // listed, undamaged backup leaves it empty.
    for (const engine::BackupFacts& b : listing.backups)
        if (!b.entry.damaged && base(b.entry.path) == backup) path = b.entry.path;
    if (path.empty() || !gui::plain_name(backup)) {
        // No operation has begun and no reader has been touched, but the failure is captured and
        // worded as one so that the page sees the same form.
        output::Capture capture;
        print_error(RES_FILE_OPEN);
        return worded(1, capture.take(), output::take_result());
    }
    return restore_file(reader, path, feed);
}

gui::Outcome GuiBackend::restore_file(const std::string& reader, const std::string& path,
                                      gui::Feed& feed) {
    // The body may hold path by reference, since operate runs it to the end before returning.
    return operate(reader, feed, [&path](Running&, gui::Outcome&) {
        return actions::write_ram_image(path, true, true, true);
    });
}

// Compares a ROM file with the cartridge before a write, and writes nothing. The file is loaded
// first, so an unusable one ends the check without a search for the reader.
gui::WriteChecks GuiBackend::check_rom(const std::string& reader, const std::string& path) {
    gui::WriteChecks w;
    output::Capture capture;
    std::vector<uint8_t> image = actions::rom_image(path);
    LinkOptions link;
    bool found = !image.empty() && reach(reader, link);
    engine::StatusOutcome got;
    if (found) {
        got = engine::Session(link, true).status();
        if (got.code != RES_SUCCESS) {
            print_error(got.code);
            if (got.open_failure) explain_open_failure(*got.open_failure);
        }
    }
    // The order matters: without a reader no status was asked for, so got.code means something
    // only once found is true.
    if (image.empty() || !found || got.code != RES_SUCCESS) {
        w.read = false;
        w.message = joined(capture.take());
        return w;
    }
    // Refusals and warnings are kept apart so that the page can tell what stops a write from what
    // it may ask about.
    for (const WriteGuard::Said& f : WriteGuard::rom_findings(got.status, image))
        (f.refusal ? w.refusals : w.warnings).push_back(f.text);
    return w;
}

gui::Outcome GuiBackend::flash_rom(const std::string& reader, const std::string& path, bool checked,
                                   gui::Feed& feed) {
    return operate(reader, feed, [&path, checked](Running&, gui::Outcome&) {
        // The file and the status are read again here and not taken from an earlier check_rom,
        // because the cartridge or the file may have changed in between.
        if (checked) {
            // Warnings stop it too: the page asks before it writes anyway.
            std::vector<uint8_t> image = actions::rom_image(path);
            if (image.empty()) return 1;
            status_t status;
            if (actions::status_query(&status) != RES_SUCCESS) return 1;
            std::vector<WriteGuard::Said> found = WriteGuard::rom_findings(status, image);
            // Refusals end here with rom_write's own words; findings that it lets through are
            // dealt with below.
            if (!WriteGuard::rom_write(status, image)) return 1;
            if (!found.empty()) {
                // This field is what makes worded report a refusal in place of a failure, with the
                // last line printed as its message.
                output::field("write_check", {{"refused", "warnings"}});
                output::result(RES_FAILURE);
                return 1;
            }
        }
        return actions::write_rom_image(path, false, true);
    });
}

gui::Outcome GuiBackend::erase_rom(const std::string& reader, gui::Feed& feed) {
    return operate(reader, feed, [](Running&, gui::Outcome&) { return erase_flash(); });
}

gui::Outcome GuiBackend::erase_ram(const std::string& reader, gui::Feed& feed) {
    return operate(reader, feed, [](Running&, gui::Outcome&) {
        // The whole save the header gives, as the backup before it holds.
        status_t status;
        int kb = header_save_kb(status);
        if (kb == 0) return 1;
        // The argument is one less than the number of 8 KB banks: 32 KB gives 32 / 8 - 1 = 3. A 2
        // KB save divides to 0 and is raised to 1, giving 0; without that, -1 would become 255 in
        // the byte.
        return actions::erase_ram_banks(static_cast<uint8_t>(std::max(kb / 8, 1) - 1), true);
    });
}

// Called from another thread than the operation's. With nothing running on that reader it does
// nothing, so a cancel that comes too late does no harm.
void GuiBackend::cancel(const std::string& reader) {
    std::lock_guard<std::mutex> lock(mutex);
    auto at = running.find(reader);
    if (at == running.end()) return;
    // Both are told because cancel does not know which of them the running body stops by.
    at->second->token.cancel();
    at->second->worker->cancel();
}

namespace {

// Only the name is lowered, so the suffix has to be given in lower case: "GAME.GB" ends with
// ".gb", but would not match ".GB".
bool ends_with(const std::string& name, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i])
            return false;
    return true;
}

bool regular(const std::string& path) {
    return platform::file_facts(path, false).kind == platform::Kind::regular;
}

// A dump's facts from the log beside it.
void read_log(const std::string& path, gui::Dump& d) {
    std::vector<uint8_t> bytes;
    // The test takes sizes below 1 << 22 bytes, 4 MB, so that a huge file under a log's name is
    // not loaded whole.
    platform::WholeFile got =
        platform::read_whole_file(path, bytes, [](size_t size) { return size < (1u << 22); });
    if (got.outcome != platform::WholeFile::ok) return;
    // Parsed with exceptions off: broken JSON gives a discarded value, which is not an object, and
    // the dump is then listed without these facts.
    Json log = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!log.is_object()) return;
    d.verified = log.value("verified", false);
    d.title = log.value("cartridge_title", "");
    if (log.contains("image") && log["image"].is_object()) {
        const Json& image = log["image"];
        d.crc32 = image.value("crc32", "");
        // The cartridge's own title goes first; the image's stands in only when that is missing or
        // empty.
        if (d.title.empty()) d.title = image.value("title", "");
        if (image.contains("identified") && image["identified"].is_array() &&
            !image["identified"].empty() && image["identified"][0].is_object())
            d.dat_name = image["identified"][0].value("name", "");
    }
    // A log without an image report still has the hashes of its passes, so the first pass gives
    // the CRC32.
    if (d.crc32.empty() && log.contains("passes") && log["passes"].is_array() &&
        !log["passes"].empty() && log["passes"][0].is_object())
        d.crc32 = log["passes"][0].value("crc32", "");
}

// The pictures of an export, in the order it made them.
class Pictures : public engine::CameraObserver {
public:
    // Keeps only photos that have a file to read. Face pictures may lie in the folder as well, and
    // go when album_of empties it.
    void picture(const engine::CameraPicture& p) override {
        if (p.kind == engine::CameraPicture::Kind::face) return;
        if (p.result != engine::CameraPicture::Result::written) return;
        made.push_back(p);
    }
    std::vector<engine::CameraPicture> made;
};

} // namespace

// Gives the photos of a save in the library, from memory while the file is unchanged, else by
// exporting them. Null means that the file is not a regular one or that the export failed.
std::shared_ptr<GuiBackend::Album> GuiBackend::album_of(const std::string& save) {
    std::string path = platform::join_path(folder, save);
    // Taken before the export: if the save changes meanwhile, the album carries the old facts and
    // the next call makes it again.
    platform::FileFacts facts = platform::file_facts(path, false);
    if (facts.kind != platform::Kind::regular) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto at = albums.find(save);
        if (at != albums.end() && at->second->size == facts.size &&
            at->second->modified_ns == facts.modified_ns)
            return at->second;
    }
    // Made in a folder of its own outside the library, read, and removed.
    std::string token = gui::make_token();
    if (token.empty()) return nullptr;
    std::string dir = platform::join_path(platform::temporary_directory(), "kelv-photos-" + token);
    // Only the owner may enter the folder, and the token in its name keeps two exports at once
    // apart.
    if (platform::make_directory(dir, platform::Access::owner) != 0) return nullptr;
    engine::CameraRequest request;
    request.save = path;
    request.out_dir = dir;
    request.force = true;
    Pictures pictures;
    engine::CameraOutcome got = engine::export_camera_photos(request, pictures);
    auto album = std::make_shared<Album>();
    album->size = facts.size;
    album->modified_ns = facts.modified_ns;
    for (const engine::CameraPicture& p : pictures.made) {
        std::vector<uint8_t> png;
        platform::WholeFile read = platform::read_whole_file(p.path, png);
        // Removed as soon as it was read, whether or not the read went well.
        platform::remove_now(p.path.c_str());
        if (got.stop != engine::CameraOutcome::Stop::none ||
            read.outcome != platform::WholeFile::ok)
            continue;
        gui::Photo photo;
        // Numbers count the photos kept, not those exported, so that photo N stays png[N - 1]: if
        // the second of three cannot be read, the third becomes number 2.
        photo.number = static_cast<int>(album->png.size()) + 1;
        photo.deleted = p.kind == engine::CameraPicture::Kind::deleted;
        album->photos.push_back(photo);
        album->png.push_back(std::move(png));
    }
    // Whatever is still there, such as faces, goes first, so that the folder is empty when it is
    // removed.
    std::vector<std::string> left;
    platform::list_directory(dir, left);
    for (const std::string& name : left)
        platform::remove_now(platform::join_path(dir, name).c_str());
    platform::remove_directory(dir);
    // Tested only after the cleaning up, so a failed export leaves no folder behind. It is not
    // remembered either, and the next call tries again.
    if (got.stop != engine::CameraOutcome::Stop::none) return nullptr;
    // The lock was free during the export, so two threads may have made the same album. The later
    // one replaces the earlier in the map, and the shared pointer keeps the earlier alive for its
    // caller.
    std::lock_guard<std::mutex> lock(mutex);
    albums[save] = album;
    return album;
}

// Builds the page's whole view from the folder on each call: dumps with their logs' facts, saves
// with their checks, camera albums, and the backups grouped by game.
gui::Library GuiBackend::library() {
    gui::Library lib;
    std::vector<std::string> names;
    platform::list_directory(folder, names);
    // A directory is listed in no set order; sorting keeps the page's lists steady from one call
    // to the next.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!gui::plain_name(name)) continue;
        std::string path = platform::join_path(folder, name);
        if (!regular(path)) continue;
        if (ends_with(name, ".gb") || ends_with(name, ".gbc") || ends_with(name, ".sgb")) {
            gui::Dump d;
            d.file = name;
            std::string log = name + ".log.json";
            // The log has to be in the listing and be a regular file; a dump without one is still
            // listed, just without those facts.
            if (std::find(names.begin(), names.end(), log) != names.end() &&
                regular(platform::join_path(folder, log))) {
                d.log = log;
                read_log(platform::join_path(folder, log), d);
            }
            lib.dumps.push_back(d);
        } else if (ends_with(name, ".sav")) {
            // A save that cannot be checked is listed all the same, by its name and without a
            // verdict.
            engine::SaveFile save = engine::check_save_file(path);
            gui::Save s;
            s.file = name;
            if (save.outcome == engine::SaveFile::Outcome::ok) {
                s.check = SaveReport::verdict_key(save.report.verdict);
                std::vector<std::string> lines = SaveReport::render(save.report, true);
                for (const std::string& line : lines)
                    s.check_text += (s.check_text.empty() ? "" : "\n") + line;
                s.camera = save.report.game == SaveCheck::Game::camera;
                if (save.report.game != SaveCheck::Game::none)
                    s.game = SaveReport::game_name(save.report.game);
            }
            lib.saves.push_back(s);
            // The first listing of a camera save pays for the export; later ones find the album in
            // memory until the file changes. A failed export leaves out the album but not the
            // save.
            if (s.camera) {
                std::shared_ptr<Album> album = album_of(name);
                if (album) lib.albums.push_back({name, album->photos});
            }
        }
    }
    engine::BackupListing listing = engine::list_backups(backup::directory());
    for (const engine::BackupFacts& b : listing.backups) {
        if (b.entry.damaged) continue;
        // Games keep the order in which their titles first turn up in the listing, and backups
        // with equal titles share one entry.
        auto game = std::find_if(lib.backups.begin(), lib.backups.end(),
                                 [&b](const gui::Game& g) { return g.title == b.title; });
        if (game == lib.backups.end()) {
            lib.backups.push_back({b.title, {}});
            // Adding to the vector may move its elements, so the iterator is taken again from the
            // new end.
            game = std::prev(lib.backups.end());
        }
        game->backups.push_back({base(b.entry.path), b.date, SaveReport::verdict_word(b.verdict),
                                 static_cast<uint64_t>(b.entry.size)});
    }
    return lib;
}

// Goes through album_of again, so the number is looked up in the save as it is now. Numbers start
// at 1; 0, a negative or one past the last gives false and leaves png alone.
bool GuiBackend::camera_photo(const std::string& save, int number, std::vector<uint8_t>& png) {
    std::shared_ptr<Album> album = album_of(save);
    if (!album || number < 1 || static_cast<size_t>(number) > album->png.size()) return false;
    // Copied, because the album stays in memory and may be read by other requests.
    png = album->png[static_cast<size_t>(number) - 1];
    return true;
}

} // namespace frontend
