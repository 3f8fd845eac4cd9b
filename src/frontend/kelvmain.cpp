#include "frontend/kelvmain.h"
#include "backups/SaveBackup.h"
#include "files/Interrupt.h"
#include "files/MemoryImage.h"
#include "files/OutputFile.h"
#include "frontend/Archive.h"
#include "frontend/Batch.h"
#include "frontend/Digest.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WireTrace.h"
#include "frontend/WriteGuard.h"
#include "image/RomImage.h"
#include "jobs/CameraPhotos.h"
#include "jobs/EraseThread.h"
#include "jobs/ReadFlashThread.h"
#include "jobs/ReadRamThread.h"
#include "jobs/Transfer.h"
#include "jobs/WriteFlashThread.h"
#include "jobs/WriteRamThread.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "platform/api/clock.h"
#include "protocol/Logic.h"
#include "protocol/USBPortWin.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <libintl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Settings* settings = new Settings;

namespace {

// The program's name and version stay as they are in every language; the
// line after them is translated.
const std::string BANNER_NAME = banner_name();
const char* const BANNER_TEXT = N_("Game Boy cartridge reader and flasher for the command line");

std::string hex(unsigned value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// An action's file must have a name; without one the device is not touched.
bool have_file_name(const std::string& name) {
    if (!name.empty()) return true;
    print_error(RES_FILE_OPEN);
    return false;
}

int status_query(status_t* status) {
    std::unique_ptr<USBPort> port(new USBPort);
    int result = Logic::read_status(port.get(), "", 1, 0, 0, status);
    if (result == RES_SUCCESS) dumplog::saw_status(*status);
    if (result != RES_SUCCESS) print_error(result);
    if (result == RES_PORT_OPEN) explain_open_failure(*port);
    return result;
}

template <class Job> void arm_cancel(Job* job) {
    interrupt::arm([](void* j) { static_cast<Job*>(j)->canceled(); }, job);
}

// Reports what became of the data and of an earlier file and gives the read's exit status.
int finish_output(OutputFile& out, int result) {
    if (!out.left_in().empty()) {
        output::field("kept_in", out.left_in());
        console->print(std::string(_(">The data read is kept in: ")) + out.left_in());
        console->line();
    }
    output::field("kept_existing", out.kept_existing());
    if (out.kept_existing()) {
        console->print(_(">Existing file kept unchanged."));
        console->line();
    }
    return exit_status_for(result);
}

// The file of a read or a write as the result document names it; with its
// size and hashes when `whole` (a read that succeeded, or an image that opened),
// taken from `known` when they were computed as the file was written.
void describe_file(const std::string& name, bool whole, const digest_t* known = nullptr) {
    output::field("file", name);
    if (!whole || output::mode() != output::Mode::json) return;
    digest_t digest;
    if (known != nullptr)
        digest = *known;
    else if (!digest_file(name, digest))
        return;
    output::field("size", digest.size);
    output::field("crc32", digest.crc32);
    output::field("sha1", digest.sha1);
}

std::string help_text();

int show_help() {
    help();
    output::field("text", help_text());
    output::result(RES_SUCCESS);
    return 0;
}

// The banner's first line, then the build's version.
int show_version() {
    console->print(std::string(BANNER_NAME) + "\n");
    console->print(version_text());
    console->line();
    output::field("version", version_number());
    if (*git_description() != '\0') output::field("git", git_description());
    output::result(RES_SUCCESS);
    return 0;
}

enum class Section { none, actions, options };

enum Start : unsigned {
    SHOWS_BANNER = 1, // the run starts with the banner
    USES_DEVICE = 2,  // the action works a cartridge: the controller selector is reset first
};

enum class Kind { action, flag, value };

// A name the command line knows: an action with its `entry`, a flag with its
// effect `set`, or an option that `take`s the argument after it.
struct Row {
    const char* name;
    Kind kind;
    int code;                        // action code; 0 for an option
    int (*entry)();                  // the action's entry, which gives the exit status
    void (*set)();                   // a flag's effect
    void (*take)(const char* value); // an option's use of the next argument
    bool translated;                 // the name is looked up in the catalogue
    unsigned start;                  // Start bits, for an action
    Section section;                 // where help shows the lines
    int place;                       // order within the section
    const char* lines[3];            // help lines, each looked up on its own
    bool hidden;                     // for troubleshooting: documented, never in help

    constexpr Row verbatim() const {
        Row r = *this;
        r.translated = false;
        return r;
    }
    constexpr Row starting(unsigned how) const {
        Row r = *this;
        r.start = how;
        return r;
    }
    constexpr Row kept_out_of_help() const {
        Row r = *this;
        r.hidden = true;
        return r;
    }
    constexpr Row shown(Section in, int at, const char* first, const char* second = nullptr,
                        const char* third = nullptr) const {
        Row r = *this;
        r.section = in;
        r.place = at;
        r.lines[0] = first;
        r.lines[1] = second;
        r.lines[2] = third;
        return r;
    }
};

constexpr Row action(const char* name, int code, int (*entry)()) {
    return {name,
            Kind::action,
            code,
            entry,
            nullptr,
            nullptr,
            true,
            SHOWS_BANNER | USES_DEVICE,
            Section::none,
            0,
            {},
            false};
}
constexpr Row flag(const char* name, void (*set)()) {
    return {name, Kind::flag, 0, nullptr, set, nullptr, true, 0, Section::none, 0, {}, false};
}
constexpr Row value(const char* name, void (*take)(const char*)) {
    return {name, Kind::value, 0, nullptr, nullptr, take, true, 0, Section::none, 0, {}, false};
}

// Every action and option, in the order the parser compares an argument with
// them; all comparisons are made, so a later match overrides an earlier one.
// Adding one is one row here (plus the entry of an action):
//   action(N_("--name"), next free code, entry): `.starting(SHOWS_BANNER)` for one
//       that needs no cartridge, `.starting(0)` for one without the banner;
//   flag(N_("-name"), [] { ...; }) for an option that sets something;
//   value(N_("--name"), [](const char* v) { ...; }) for one that takes the
//       next argument, which is then never examined as a name;
//   `.verbatim()` when the name must match in English whatever the catalogue
//   says, and `.shown(section, place, N_("line\n"), ...)` for its help lines;
//   `.kept_out_of_help()` for one that only troubleshooting needs (the manual
//   page and the README still describe it).
constexpr Row rows[] = {
    flag(N_("-12bit"), [] { Settings::algorythm = 1; }),
    flag(N_("-longer"), [] { Settings::dap = 0; }),
    flag(N_("-default"), [] { Settings::dap = 1; }),
    flag(N_("-datapoll"), [] { Settings::dap = 2; }),
    flag(N_("-showbbl"), [] { Settings::showbbl = true; }),
    flag(N_("-lowspeed"), [] { Settings::speed = 0; }),
    flag(N_("-highspeed"), [] { Settings::speed = 2; }),
    // Hidden: a way back to the link of old for a chip or driver that needs it.
    flag("-slowlink", [] { Settings::slowlink = true; }).verbatim().kept_out_of_help(),
    flag(N_("-json"), [] { Settings::json = true; })
        .shown(Section::options, 30,
               N_("-json:          Print JSON Lines for scripts instead of texts\n")),
    flag(N_("-nobackup"), [] { Settings::backup = false; })
        .shown(Section::options, 40,
               N_("-nobackup:      Write or clear the RAM without a backup of the save\n")),
    flag(N_("-nocheck"), [] { Settings::check = false; })
        .shown(Section::options, 42,
               N_("-nocheck:       Write without checking that the image fits the cartridge\n")),
    flag(N_("-verify"), [] { Settings::verify = true; })
        .shown(Section::options, 45,
               N_("-verify:        Read back and compare after a read or write\n")),
    flag(N_("-autoname"), [] { Settings::autoname = true; })
        .shown(Section::options, 46,
               N_("-autoname:      Name a read's file after the dump; the file\n"),
               N_("                argument names its directory\n")),
    flag(N_("-log"), [] { Settings::log = true; })
        .shown(Section::options, 47, N_("-log:           Write a dump log beside a read's file\n")),
    action(N_("--batch"), 21, run_batch)
        .shown(Section::actions, 72, N_("--batch <dir>:  Dump every cartridge put in, into dir\n")),
    value(N_("--batch"), [](const char* v) { settings->batch_dir = v; }),
    action(N_("--status"), 1, show_info)
        .shown(Section::actions, 10, N_("--status:       Show cartridge information\n")),
    action(N_("--read-rom"), 2, read_flash)
        .shown(Section::actions, 20, N_("--read-rom:     Read Cartridge ROM Memory (Game)\n")),
    action(N_("--write-rom"), 3, write_flash)
        .shown(Section::actions, 30, N_("--write-rom:    Write cartridge ROM Memory\n")),
    action(N_("--read-ram"), 4, read_ram)
        .shown(Section::actions, 50, N_("--read-ram:     Read cartridge RAM Memory (Saves)\n")),
    action(N_("--write-ram"), 5, write_ram)
        .shown(Section::actions, 60, N_("--write-ram:    Write cartridge RAM Memory\n")),
    action(N_("--erase-rom"), 6, erase_flash)
        .shown(Section::actions, 40, N_("--erase-rom:    Clear cartridge ROM Memory\n")),
    action(N_("--erase-ram"), 7, erase_ram)
        .shown(Section::actions, 70, N_("--erase-ram:    Clear cartridge RAM Memory\n")),
    action(N_("--help"), 8, show_help).starting(SHOWS_BANNER),
    action(N_("--get-rom-size"), 9, get_romsize),
    action(N_("--get-ram-size"), 10, get_ramsize),
    action(N_("--list"), 14, list_readers)
        .starting(SHOWS_BANNER)
        .shown(Section::actions, 80, N_("--list:         List the FTDI devices on the USB bus\n")),
    value("--device", select_reader)
        .verbatim()
        .shown(Section::options, 25,
               N_("--device <sel>: Use the reader with this serial number,\n"),
               N_("                or this index from --list\n")),
    action(N_("--list-backups"), 13, list_backups)
        .starting(SHOWS_BANNER)
        .shown(Section::actions, 75, N_("--list-backups: List the save backups, newest first\n")),
    action(N_("--check"), 11, check_image)
        .starting(SHOWS_BANNER)
        .shown(Section::actions, 85, N_("--check:        Check a ROM image file (no device)\n")),
    action(N_("--check-save"), 24, check_save)
        .starting(SHOWS_BANNER)
        .shown(Section::actions, 87, N_("--check-save:   Check a save file (no device)\n")),
    value(N_("--dat"), [](const char* v) { settings->dat = v; })
        .shown(Section::options, 24,
               N_("--dat <file>:   Identify images with this DAT file too\n")),
    flag(N_("-autosize"), [] { Settings::autosize = true; })
        .shown(Section::options, 22,
               N_("-autosize:      Read the size the cartridge header gives\n")),
    action(N_("--camera-photos"), 12, camera_photos)
        .starting(SHOWS_BANNER)
        .shown(Section::actions, 90, N_("--camera-photos:\n"),
               N_("                Save the photos of a Game Boy Camera save as PNG\n")),
    flag(N_("-force"), [] { settings->force = true; })
        .shown(Section::options, 70, N_("-force:         Replace files that exist\n")),
    action(N_("--version"), 20, show_version).starting(0),
    value("--ram", [](const char* v) { settings->setRam(Settings::size_number(v)); })
        .verbatim()
        .shown(Section::options, 20, N_("--ram <num>:    RAM Size:\n"),
               N_("                0=2KB, 1=8KB, 2=32KB, 3=128KB\n")),
    value("--rom", [](const char* v) { settings->setFlash(Settings::size_number(v)); })
        .verbatim()
        .shown(Section::options, 10, N_("--rom <num>:    ROM Size:\n"),
               N_("                0=32Kb, 1=64Kb, 2=128Kb, 3=256Kb, 4=512Kb, 5=1Mb\n"),
               N_("                6=2Mb, 7=4Mb, 8=8Mb\n")),
    value("--out", [](const char* v) { settings->out_dir = v; })
        .verbatim()
        .shown(Section::options, 50, N_("--out <dir>:    Where --camera-photos writes\n"),
               N_("                (default: beside the save)\n")),
    value("--scale", [](const char* v) { settings->scale = v; })
        .verbatim()
        .shown(Section::options, 60, N_("--scale <num>:  Pixels per camera pixel, 1 to 8\n"),
               N_("                (default: 1)\n")),
};

// Merged rows must not share a code, or one action would shadow the other.
constexpr bool well_formed() {
    for (const Row& r : rows) {
        if ((r.code > 0) != (r.kind == Kind::action) || r.code < 0) return false;
        for (const Row& other : rows)
            if (&other != &r && r.code != 0 && other.code == r.code) return false;
    }
    return true;
}
static_assert(well_formed(), "actions alone have codes, and no two the same");

const Row* action_row(int code) {
    if (code == 0) return nullptr;
    for (const Row& r : rows)
        if (r.code == code) return &r;
    return nullptr;
}

} // namespace

namespace {

std::string help_text() {
    static const struct {
        Section section;
        const char* heading;
    } sections[] = {{Section::actions, N_("ACTIONS:\n")}, {Section::options, N_("OPTIONS:\n")}};
    std::string text = "\n";
    text += gettext(N_("USAGE:\n"));
    text += gettext(N_("kelv <action> [options] [file]\n"));
    for (const auto& s : sections) {
        std::vector<const Row*> shown;
        for (const Row& r : rows)
            if (r.section == s.section && !r.hidden) shown.push_back(&r);
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Row* a, const Row* b) { return a->place < b->place; });
        text += "\n";
        text += gettext(s.heading);
        for (const Row* r : shown)
            for (const char* line : r->lines)
                if (line != nullptr) text += gettext(line);
    }
    return text + "\n";
}

} // namespace

std::vector<TableName> table_names() {
    std::vector<TableName> names;
    for (const Row& r : rows)
        names.push_back({r.name, r.kind == Kind::action, r.hidden});
    return names;
}

void help() {
    std::string text = help_text();
    text.pop_back();
    console->print(text);
    console->line();
}

int parse_params(int, char** argv) {
    int action = 0;
    const Row* pending = nullptr;
    dumplog::arguments(argv);
    for (char** arg = argv + 1; *arg != nullptr; arg++) {
        settings->filename = *arg;
        settings->file_is_option = true;
        if (pending != nullptr) {
            pending->take(*arg);
            pending = nullptr;
            continue;
        }
        settings->file_is_option = false;
        for (const Row& r : rows) {
            if (std::strcmp(*arg, r.translated ? gettext(r.name) : r.name) != 0) continue;
            settings->file_is_option = true;
            switch (r.kind) {
            case Kind::action: action = r.code; break;
            case Kind::flag: r.set(); break;
            case Kind::value: pending = &r; break;
            }
        }
    }
    return action;
}

namespace {

// The names a read gives its file.
std::string rom_target(std::string name) {
    if (name.find(".gb") == std::string::npos && name.find(".gbc") == std::string::npos &&
        name.find(".sgb") == std::string::npos)
        name += ".gb";
    return name;
}
std::string ram_target(std::string name) {
    if (name.find(".sav") == std::string::npos) name += ".sav";
    return name;
}

// The file the action reads or writes, which the wire trace must never be.
std::vector<std::string> action_files(const Row& row) {
    const std::string& name = settings->filename;
    if (row.entry == read_flash) return {rom_target(name)};
    if (row.entry == read_ram) return {ram_target(name)};
    if (row.entry == write_flash || row.entry == write_ram) return {name};
    return {};
}

} // namespace

int dispatch(int action) {
    const Row* row = action_row(action);
    if (row == nullptr || (row->start & SHOWS_BANNER) != 0) {
        console->print(std::string(BANNER_NAME) + "\n" + gettext(BANNER_TEXT));
        console->line();
    }
    if (row == nullptr) {
        console->print(_(">> ERROR. No action specified, try --help"));
        console->line();
        output::emit({{"event", "result"},
                      {"action", nullptr},
                      {"code", RES_FAILURE},
                      {"message", "no_action"}});
        return 1;
    }
    output::action(std::string(row->name).substr(std::string(row->name).find_first_not_of('-')));
    if ((row->start & USES_DEVICE) != 0) {
        wire_trace::start(action_files(*row));
        settings->setMbc(0);
        if (!choose_reader()) return 1;
    }
    return row->entry();
}

namespace {

// Every field of the report, raw codes beside their texts; the header's fields
// only where the report shows them, after a correct logo.
void describe_status(const status_t& status) {
    output::field("firmware_version",
                  std::to_string(status.version[0]) + std::to_string(status.version[1]) + "." +
                      std::to_string(status.version[2]) + std::to_string(status.version[3]));
    output::field("manufacturer_id", status.manufacturer_id);
    output::field("manufacturer", status.manufacturer);
    output::field("chip_id", status.chip_id);
    output::field("boot_block_locked", status.boot_block_locked == 1);
    output::field("logo_ok", status.logo_ok == 1);
    if (status.logo_ok != 1) return;
    output::field("title", status.title);
    output::field("cgb", status.color_gb == 1);
    output::field("sgb", status.super_gb == 1);
    output::field("cartridge_type_code", status.cart_type_code);
    output::field("cartridge_type", status.cart_type);
    output::field("rom_size_code", status.rom_size_code);
    output::field("rom_size", status.rom_size);
    output::field("ram_size_code", status.ram_size_code);
    output::field("ram_size", status.ram_size);
    output::field("checksum", status.checksum);
}

} // namespace

int show_info() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    output::result(RES_SUCCESS);
    describe_status(status);

    console->print(_("\n--Device information--"));
    console->line();
    console->print(_("Device firmware version:"));
    console->print(std::to_string(status.version[0]) + std::to_string(status.version[1]) + "." +
                   std::to_string(status.version[2]) + std::to_string(status.version[3]));
    console->print(_("\n--Cartridge information--"));
    console->line();
    console->print(_("FLASH memory manufacturer ID:"));
    console->print("0x" + hex(status.manufacturer_id));
    console->line();
    console->print(_("FLASH memory manufacturer name:"));
    console->print(status.manufacturer);
    console->line();
    console->print(_("FLASH memory chip ID:"));
    console->print(" 0x" + hex(status.chip_id));
    console->line();
    if (Settings::showbbl) {
        console->print(_("Boot Block Status: "));
        console->print(status.boot_block_locked == 1 ? _("Locked!") : _("Unlocked"));
    }
    if (status.logo_ok == 1) {
        console->print(_("\n--ROM/FLASH content information--\n"));
        console->print(_("Game logo signature is correct.\n"));
        console->print(_("Game title:"));
        console->print(status.title);
        console->line();
        console->print(_("Designed for Color GB: "));
        console->print(status.color_gb == 1 ? _("YES") : _("NO"));
        console->line();
        console->print(_("Designed for Super GB: "));
        console->print(status.super_gb == 1 ? _("YES") : _("NO"));
        console->line();
        console->print(_("Cartridge type: "));
        console->print(status.cart_type);
        console->line();
        console->print(_("ROM size: "));
        console->print(status.rom_size);
        console->line();
        console->print(_("RAM size: "));
        console->print(status.ram_size);
        console->line();
        console->print(_("Checksum: "));
        console->print("0x" + hex(status.checksum));
        console->line();
    } else {
        if (Settings::showbbl) console->line();
        console->print(_("Game logo signature is incorrect.\n"));
        console->print(_("Cartridge is blank, damaged or not connected."));
        console->line();
    }
    return 0;
}

namespace {

// 10 + the row of the size code, for the first `compared` rows of `table`; 0
// for any other code. `key` names the size in the result document.
template <size_t N>
int size_status(const char* label, const char* text, const code_text_t (&table)[N], int compared,
                uint8_t code, const std::string& key) {
    output::result(RES_SUCCESS);
    output::field(key + "_code", code);
    output::field(key, text);
    console->print(label);
    console->print(text);
    console->line();
    int row = row_of(table, code);
    return row >= 0 && row < compared ? 10 + row : 0;
}

} // namespace

// The odd sizes after 8MB have no status.
int get_romsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    return size_status(_("ROM size: "), status.rom_size, rom_sizes, 9, status.rom_size_code,
                       "rom_size");
}

int get_ramsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    return size_status(_("RAM size: "), status.ram_size, ram_sizes, 6, status.ram_size_code,
                       "ram_size");
}

namespace {

// A job with its port, the device opened; both null after a port that did not open.
template <class Job> struct Opened {
    std::unique_ptr<Job> job;
    std::unique_ptr<USBPort> port;
    explicit operator bool() const { return job != nullptr; }
};

template <class Job> Opened<Job> open_device() {
    Opened<Job> o{std::unique_ptr<Job>(new Job), std::unique_ptr<USBPort>(new USBPort)};
    o.job->port = o.port.get();
    if (o.port->open_port("")) return o;
    print_error(RES_PORT_OPEN);
    explain_open_failure(*o.port);
    return Opened<Job>();
}

// Runs a read job into `out`, Ctrl-C armed before `out` was opened, and gives
// the exit status. The result is told once the data is where it stays.
template <class Job> int run_read(Job& job, OutputFile& out, const std::string& name) {
    describe_file(name, false);
    job.run();
    int result = out.commit(job.result);
    interrupt::disarm();
    job.error(result);
    int status = finish_output(out, result);
    if (status == 0) describe_file(name, true);
    return status;
}

// Opens the image of a write and takes its size in KB with `measure`; 0 after
// reporting why not, with the port closed.
int open_image(const std::string& name, AbstractPort* port, FILE*& file,
               int16_t (*measure)(FILE*)) {
    file = open_input(name);
    if (file == nullptr) {
        print_error(RES_FILE_OPEN);
        if (port != nullptr) port->close_port();
        return 0;
    }
    int kb = measure(file);
    if (kb == 0) {
        print_error(RES_FILE_SIZE);
        if (port != nullptr) port->close_port();
        std::fclose(file);
        file = nullptr;
    }
    return kb;
}

// The whole image of a write, for a comparison; empty after reporting why not.
std::vector<uint8_t> image_bytes(const std::string& name, int16_t (*measure)(FILE*)) {
    FILE* file = nullptr;
    std::vector<uint8_t> data;
    int kb = open_image(name, nullptr, file, measure);
    if (kb == 0) return data;
    data.resize(static_cast<size_t>(kb) * 1024);
    bool whole = std::fread(data.data(), 1, data.size(), file) == data.size();
    std::fclose(file);
    if (!whole) {
        print_error(RES_FILE_READ);
        data.clear();
    }
    return data;
}

void announce_write(const char* heading, const std::string& name, int kb) {
    console->print(std::string(heading) + name + "\n");
    console->print(std::string(_("File size: ")) + std::to_string(kb) + " KB\n");
}

// Numbers the passes of a run that makes more than one, for the progress.
class Passes {
public:
    explicit Passes(int of) : total(of) {}
    void next() {
        if (total > 1) output::pass(++done, total);
    }

private:
    int total;
    int done = 0;
};

// How much a read pass reads.
void shape(ReadRamThread& job, int kb) {
    job.ram2k = kb == 2;
    job.banks = job.ram2k ? 1 : kb / 8;
}
void shape(ReadFlashThread& job, int kb) { job.banks = kb / 16; }

// How many bytes a read job as shaped will write.
size_t expected_bytes(const ReadRamThread& job) {
    return job.ram2k ? RAM_2K_SIZE : static_cast<size_t>(job.banks) * RAM_BANK_SIZE;
}
size_t expected_bytes(const ReadFlashThread& job) {
    return static_cast<size_t>(job.banks) * ROM_BANK_SIZE;
}

// One more read of the first `kb` KB with the read job as it is, into
// `stream`, which the job closes. Only a failure is reported: what the data
// proves is the caller's line to print. Gives the job's result.
template <class Job> int read_into(int kb, FILE* stream) {
    Opened<Job> device = open_device<Job>();
    if (!device) {
        if (stream != nullptr) std::fclose(stream);
        return RES_PORT_OPEN;
    }
    Job& job = *device.job;
    job.file = stream;
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    shape(job, kb);
    arm_cancel(&job);
    job.run();
    interrupt::disarm();
    if (job.result != RES_SUCCESS) job.error(job.result);
    return job.result;
}

// The same into memory: `data` holds what arrived.
template <class Job> int read_pass(int kb, std::vector<uint8_t>& data) {
    MemoryImage image;
    int result = read_into<Job>(kb, image.open(static_cast<size_t>(kb) * 1024));
    data = image.bytes();
    return result;
}

// A signal while the flag is armed only sets it.
std::atomic<bool> interrupted{false};
void arm_flag() {
    interrupted = false;
    interrupt::arm([](void*) { interrupted = true; }, nullptr);
}

bool no_backup(const std::string& why) {
    output::field("backup", {{"kept", false}, {"error", why.empty() ? "read" : why}});
    if (why.empty())
        say(_(">No backup of the save could be made; the cartridge was not changed."));
    else
        say(printf_text(
            _(">No backup of the save could be made (%s); the cartridge was not changed."),
            why.c_str()));
    return false;
}

RomImage::difference_t compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return RomImage::compare(a.data(), a.size(), b.data(), b.size());
}

bool same_image(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return compare(a, b).equal;
}

// Keeps a copy of the first `kb` KB of the cartridge's save before a write or
// an erase changes them: the status exchange for the title, then a RAM read.
// `image` is what the write will put there, null for an erase. False after
// saying why not; nothing may then change the cartridge.
bool back_up_save(int kb, const std::vector<uint8_t>* image, Passes& passes,
                  const std::function<bool(const status_t&)>& check = nullptr) {
    say(_("Backing up the save before it is changed:"));
    passes.next();
    std::string unsafe;
    if (!backup::safe_directory(backup::directory(), unsafe)) {
        output::result(RES_FILE_WRITE);
        return no_backup(unsafe);
    }
    status_t status;
    arm_flag();
    int result = status_query(&status);
    interrupt::disarm();
    if (interrupted) print_error(RES_CANCELED);
    if (result != RES_SUCCESS || interrupted) return no_backup("");
    // A write that cannot fit stops here, before the save is even read.
    if (check && !check(status)) return false;

    std::vector<uint8_t> save;
    if (read_pass<ReadRamThread>(kb, save) != RES_SUCCESS) return no_backup("");

    std::time_t now = clock_seconds();
    std::tm when{};
    localtime_r(&now, &when);
    backup::Kept kept;
    arm_flag();
    {
        // Written whole or not at all: a signal waits until the file is complete.
        interrupt::Hold hold;
        kept = backup::keep(backup::directory(), backup::name_title(status.title), when, save);
    }
    interrupt::disarm();
    if (interrupted) {
        // A Ctrl-C during the store still stops the run before the cartridge changes.
        if (kept.outcome == backup::Kept::saved) unlink(kept.path.c_str());
        print_error(RES_CANCELED);
        return no_backup("");
    }
    if (kept.outcome == backup::Kept::failed) {
        output::result(RES_FILE_WRITE);
        return no_backup(kept.why);
    }
    bool saved = kept.outcome == backup::Kept::saved;
    if (saved)
        say(std::string(_("Save backed up to ")) + kept.path);
    else
        say(std::string(_("The save equals its newest backup, kept as ")) + kept.path);
    bool same = image != nullptr && same_image(save, *image);
    if (same) say(_("The cartridge's save already equals the image; it is written all the same."));
    output::field("backup",
                  {{"kept", true}, {"file", kept.path}, {"new", saved}, {"equals_image", same}});
    return true;
}

// The verdict of a verification, for the result document.
void describe_verdict(const RomImage::difference_t* d) {
    if (d == nullptr)
        output::field("verify", {{"same", false}, {"error", "read"}});
    else if (d->equal)
        output::field("verify", {{"same", true}});
    else
        output::field(
            "verify",
            {{"same", false}, {"first_difference", d->first}, {"differing_bytes", d->differing}});
    if (d != nullptr && !d->equal) output::result(RES_FAILURE);
}

// After a write: reads the range back and compares it with the image as it
// arrives, so that nothing but the image is held.
int verify_write(const std::vector<uint8_t>& image, int (*pass)(int, FILE*), Passes& passes) {
    say(_("Verify pass: reading back what was written"));
    passes.next();
    ComparingImage back(image);
    if (pass(static_cast<int>(image.size() / 1024), back.open()) != RES_SUCCESS) {
        describe_verdict(nullptr);
        say(_(">Verification failed: the cartridge could not be read back."));
        return 1;
    }
    RomImage::difference_t d = back.difference();
    describe_verdict(&d);
    if (d.equal) {
        say(_("Verified: the cartridge holds the image."));
        return 0;
    }
    say(printf_text(ngettext(">Verification failed: %zu byte differs, at offset 0x%zX.",
                             ">Verification failed: %zu bytes differ, the first at offset 0x%zX.",
                             d.differing),
                    d.differing, d.first));
    return 1;
}

// The second pass of a verified read: the same job once more, compared with
// the first as it arrives. RES_SUCCESS when they are the same; otherwise the
// verdict has been told.
template <class Job> int read_again(Job& job, const std::vector<uint8_t>& first) {
    say(_("Verify pass: reading the cartridge a second time"));
    // A Ctrl-C between the passes: the job would clear it when it starts.
    int result = job.cancel_flag ? RES_CANCELED : RES_PORT_OPEN;
    std::unique_ptr<USBPort> port(new USBPort);
    ComparingImage again(first);
    if (result != RES_CANCELED && port->open_port("")) {
        job.port = port.get();
        job.file = again.open();
        job.run();
        result = job.result;
    }
    if (result != RES_SUCCESS) {
        job.error(result);
        describe_verdict(nullptr);
        say(_(">Verification failed: the cartridge could not be read a second time."));
        return RES_FAILURE;
    }
    RomImage::difference_t d = again.difference();
    describe_verdict(&d);
    if (!d.equal) {
        say(printf_text(ngettext(">The two reads differ in %zu byte, at offset 0x%zX. Check the "
                                 "cartridge's contacts.",
                                 ">The two reads differ in %zu bytes, the first at offset 0x%zX. "
                                 "Check the cartridge's contacts.",
                                 d.differing),
                        d.differing, d.first));
        return RES_FAILURE;
    }
    // The second pass was compared byte for byte as it came: it is the first.
    dumplog::pass(first, 2);
    say(_("Verified: both reads are the same."));
    return RES_SUCCESS;
}

// Writes `data` whole into `stream`, hashing it on the way; false when it
// could not be written.
bool write_hashed(FILE* stream, const std::vector<uint8_t>& data, Digester& digest) {
    const size_t piece = 65536;
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        if (std::fwrite(data.data() + at, 1, n, stream) != n) return false;
        digest.update(data.data() + at, n);
    }
    return true;
}

// A whole first pass that the second did not confirm, where the read made a
// new file: the target's name is left free, for verified data alone, and the
// pass is kept beside it under a name that says what it is. Gives the name
// the data went under; empty when it could not be kept there.
std::string keep_unverified(const std::string& name, const std::vector<uint8_t>& data) {
    std::string kept = name + ".unverified";
    OutputFile out(kept);
    FILE* stream = out.open();
    if (stream == nullptr) return "";
    Digester unused;
    bool whole = write_hashed(stream, data, unused);
    int result = transfer::close_file(stream, whole ? RES_SUCCESS : RES_FILE_WRITE);
    return out.commit(result) == RES_SUCCESS ? kept : "";
}

// A read with -verify. Ctrl-C is armed for `job` before `out` was opened, as
// for any read. The first pass goes to memory, the second is compared with it
// as it arrives, and the first goes to the file only once both agree.
template <class Job> int verified_read(Job& job, OutputFile& out, const std::string& name) {
    FILE* target = job.file;
    if (target == nullptr) return run_read(job, out, name);
    describe_file(name, false);
    MemoryImage first;
    job.file = first.open(expected_bytes(job));
    Passes passes(2);
    passes.next();
    job.run();
    int result = job.result;
    const std::vector<uint8_t>& data = first.data();
    bool told = false;
    if (result == RES_SUCCESS) {
        dumplog::pass(data, 1);
        passes.next();
        result = read_again(job, data);
        told = result != RES_SUCCESS;
    }
    std::string unverified;
    if (told && out.fresh()) {
        std::fclose(target);
        out.abandon();
        unverified = keep_unverified(name, data);
        if (unverified.empty()) {
            // Nowhere else to keep it: under the target's name, as a failed read does.
            OutputFile again(name);
            target = again.open();
            if (target != nullptr) {
                Digester unused;
                bool whole = write_hashed(target, data, unused);
                transfer::close_file(target, whole ? result : RES_FILE_WRITE);
                again.commit(result);
                unverified = name;
            }
        }
        interrupt::disarm();
        output::field("kept_existing", false);
        if (!unverified.empty()) {
            output::field("unverified", unverified);
            say(printf_text(_(">The first read is kept in %s; it is not verified."),
                            unverified.c_str()));
        }
        return exit_status_for(result);
    }
    Digester digest;
    bool whole = write_hashed(target, data, digest);
    result = transfer::close_file(target, whole || result != RES_SUCCESS ? result : RES_FILE_WRITE);
    int reported = out.commit(result);
    interrupt::disarm();
    if (!told || reported != result) job.error(reported);
    int status = finish_output(out, reported);
    digest_t figures;
    if (status == 0) describe_file(name, true, digest.finish(figures) ? &figures : nullptr);
    return status;
}

} // namespace

namespace {

// Refuses a size from a header that cannot be trusted; false after saying why.
bool trusted_header(const status_t& status) {
    const char* why = nullptr;
    if (status.logo_ok != 1)
        why = _("The cartridge header cannot be trusted: the logo check failed (blank, damaged or "
                "not connected).");
    else if (RomImage::header_checksum_from_title(status.header) !=
             status.header[header::in_copy(header::CHECKSUM)])
        why = _("The cartridge header cannot be trusted: its checksum is wrong.");
    if (why == nullptr) return true;
    console->print(why);
    console->line();
    return false;
}

void refuse_size(const char* text, unsigned code) {
    console->print(printf_text(text, code));
    console->line();
}

void announce_size(size_t bytes) {
    console->print(std::string(_("Size from the cartridge header: ")) +
                   ImageReport::size_text(bytes));
    console->line();
}

// -autosize for a ROM read: the number of 16 KB banks the header gives, or 0
// after saying why there is none.
int header_rom_banks() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS || !trusted_header(status)) return 0;
    size_t bytes = RomImage::rom_bytes(status.rom_size_code);
    if (bytes == 0) {
        refuse_size(_("The cartridge header's ROM size code 0x%02x is unknown: give the size with "
                      "--rom N, without -autosize."),
                    status.rom_size_code);
        return 0;
    }
    announce_size(bytes);
    return static_cast<int>(bytes / ROM_BANK_SIZE);
}

// -autosize for a RAM read: the RAM size in KB the header gives, or 0 after
// saying why there is none.
int header_ram_kb(status_t& status) {
    if (status_query(&status) != RES_SUCCESS || !trusted_header(status)) return 0;
    uint8_t type = status.header[header::in_copy(header::CART_TYPE)];
    // MBC2 keeps its 512 half-bytes in the controller, and the header says 0.
    long bytes = header::mbc2(type) ? RAM_2K_SIZE : RomImage::ram_bytes(status.ram_size_code);
    if (bytes < 0) {
        refuse_size(_("The cartridge header's RAM size code 0x%02x is unknown: give the size with "
                      "--ram N, without -autosize."),
                    status.ram_size_code);
        return 0;
    }
    if (bytes == 0) {
        console->print(_("The cartridge has no save RAM, says its header."));
        console->line();
        return 0;
    }
    announce_size(static_cast<size_t>(bytes));
    return static_cast<int>(bytes / 1024);
}

} // namespace

// An offline action: it works on the file named last and never opens the
// device (its row starts with the banner only, so the controller selector is
// left alone). Like every action it prints the banner first; a missing name
// is ">Error opening file." as for the transfers. Exit status 0 when the file
// passed, 1 when it did not or cannot be read; warnings keep 0. With -json
// the result document carries the file and the facts, and the result code
// says why a check failed (file_read, file_size, failure).
int check_image() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    return ImageReport::check_file(name, settings->dat);
}

// Offline like --check: exit status 0 when every check that applies passes
// (or none applies), 1 when one fails, the file is blank or cannot be read.
int check_save() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    return SaveReport::check_file(name);
}

int read_flash() {
    std::string name = settings->filename;
    archive::Dump dump(archive::Kind::rom);
    if (dump.naming() ? !dump.prepare(name, settings->file_is_option) : !have_file_name(name))
        return 1;
    int banks = settings->getFlash() / 16;
    if (Settings::autosize && (banks = header_rom_banks()) == 0) return 1;
    Opened<ReadFlashThread> device = open_device<ReadFlashThread>();
    if (!device) return 1;
    if (dump.naming()) {
        if ((name = dump.temporary()).empty()) return 1;
    } else {
        name = rom_target(name);
    }
    ReadFlashThread& job = *device.job;
    OutputFile out(name);
    arm_cancel(&job);
    job.file = out.open();
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.banks = banks;
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    console->print(std::string(_("Reading data from ROM to file: ")) + name + " ...");
    console->line();
    int status = Settings::verify ? verified_read(job, out, name) : run_read(job, out, name);
    if (status != 0) return dump.failed(status);
    ImageReport::examined_t seen;
    status = ImageReport::after_read(name, settings->dat, &seen);
    return dump.finish(name, status, &seen);
}

int write_flash() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    std::vector<uint8_t> image;
    if (Settings::verify || Settings::check) {
        image = image_bytes(name, Logic::flash_file_size);
        if (image.empty()) return 1;
    }
    // One status exchange first: a write that cannot fit never starts.
    if (Settings::check) {
        status_t status;
        if (status_query(&status) != RES_SUCCESS) return 1;
        if (!WriteGuard::rom_write(status, image)) return 1;
    }
    Opened<WriteFlashThread> device = open_device<WriteFlashThread>();
    if (!device) return 1;
    WriteFlashThread& job = *device.job;
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    describe_file(name, false);
    int kb = open_image(name, device.port.get(), job.file, Logic::flash_file_size);
    if (kb == 0) return 1;
    describe_file(name, true);
    job.banks = kb / 16;
    announce_write(_("Writing data to ROM from file: \n"), name, kb);
    Passes passes(Settings::verify ? 2 : 1);
    passes.next();
    arm_cancel(&job);
    job.run(); // returns only after a success
    interrupt::disarm();
    if (Settings::verify) return verify_write(image, read_into<ReadFlashThread>, passes);
    return 0;
}

int read_ram() {
    std::string name = settings->filename;
    archive::Dump dump(archive::Kind::ram);
    if (dump.naming() ? !dump.prepare(name, settings->file_is_option) : !have_file_name(name))
        return 1;
    int kb = settings->getRam();
    status_t status;
    if (Settings::autosize && (kb = header_ram_kb(status)) == 0) return 1;
    // A save is named after the cartridge's title when no ROM of this run named it.
    status_t title;
    if (dump.naming() && !Settings::autosize && dumplog::status_title().empty() &&
        status_query(&title) != RES_SUCCESS)
        return 1;
    Opened<ReadRamThread> device = open_device<ReadRamThread>();
    if (!device) return 1;
    if (dump.naming()) {
        if ((name = dump.temporary()).empty()) return 1;
    } else {
        name = ram_target(name);
    }
    ReadRamThread& job = *device.job;
    OutputFile out(name);
    arm_cancel(&job);
    job.file = out.open();
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    shape(job, kb);
    console->print(std::string(_("Reading data from RAM to file:\n")) + name);
    console->line();
    int result = Settings::verify ? verified_read(job, out, name) : run_read(job, out, name);
    if (result != 0) return dump.failed(result);
    SaveReport::after_read(name, Settings::autosize ? status.header : nullptr);
    return dump.finish(name, result, nullptr);
}

int write_ram() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    std::vector<uint8_t> image;
    if (Settings::backup || Settings::verify) {
        image = image_bytes(name, Logic::ram_file_size);
        if (image.empty()) return 1;
    }
    Passes passes(1 + Settings::backup + Settings::verify);
    // The backup's status exchange tells whether the image fits, and which game the image is for.
    auto check = [&image](const status_t& status) {
        if (Settings::check && !WriteGuard::ram_write(status, image.size())) return false;
        SaveReport::warn_image(image, status.logo_ok == 1 ? status.header : nullptr);
        return true;
    };
    if (Settings::backup &&
        !back_up_save(static_cast<int>(image.size() / 1024), &image, passes, check))
        return 1;
    Opened<WriteRamThread> device = open_device<WriteRamThread>();
    if (!device) return 1;
    WriteRamThread& job = *device.job;
    job.mbc = static_cast<unsigned char>(settings->getMbc());
    describe_file(name, false);
    int kb = open_image(name, device.port.get(), job.file, Logic::ram_file_size);
    if (kb == 0) return 1;
    describe_file(name, true);
    job.ram2k = kb == 2;
    job.banks = job.ram2k ? 1 : kb / 8;
    announce_write(_("Writing data to RAM from file:\n"), name, kb);
    passes.next();
    arm_cancel(&job);
    job.run();
    interrupt::disarm();
    if (job.result != RES_SUCCESS) return 1;
    if (Settings::verify) return verify_write(image, read_into<ReadRamThread>, passes);
    return 0;
}

namespace {

int erase(uint8_t target, uint8_t param, const char* heading) {
    Opened<EraseThread> device = open_device<EraseThread>();
    if (!device) return 1;
    EraseThread* job = device.job.get();
    job->target = target;
    job->mbc = static_cast<uint8_t>(settings->getMbc());
    job->param = param;
    console->print(heading);
    console->line();
    job->run();
    return exit_status_for(job->result);
}

} // namespace

int erase_flash() {
    return erase(0, static_cast<uint8_t>(Settings::algorythm), _("Erasing ROM memory..."));
}

int erase_ram() {
    uint8_t last_bank = 0;
    switch (settings->getRam()) {
    case 32: last_bank = 3; break;
    case 128: last_bank = 15; break;
    default: last_bank = 0; break;
    }
    Passes passes(Settings::backup ? 2 : 1);
    // The device clears whole 8 KB banks, up to the last one named: a 2 KB
    // RAM loses its mirror with it, so the backup holds all of that.
    if (Settings::backup && !back_up_save((last_bank + 1) * 8, nullptr, passes)) return 1;
    passes.next();
    return erase(1, last_bank, _("Erasing RAM memory..."));
}

namespace {

// The save check of a backup by its bytes alone (a backup keeps no header).
SaveCheck::Verdict save_verdict(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return SaveCheck::Verdict::none;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (data.empty()) return SaveCheck::Verdict::none;
    return SaveCheck::check(data.data(), data.size(), nullptr).verdict;
}

} // namespace

int list_backups() {
    std::string dir = backup::directory();
    std::vector<backup::Entry> entries;
    std::string why;
    if (dir.empty()) {
        say(_(">No home directory: set HOME or XDG_STATE_HOME."));
        return 1;
    }
    output::field("directory", dir);
    if (!backup::list(dir, entries, why)) {
        output::result(RES_FILE_READ);
        say(printf_text(_(">Cannot read the backups: %s"), why.c_str()));
        return 1;
    }
    output::result(RES_SUCCESS);
    if (entries.empty()) {
        say(printf_text(_("No save backups in %s"), dir.c_str()));
        return 0;
    }
    say(printf_text(_("Save backups in %s, newest first:"), dir.c_str()));
    for (const backup::Entry& e : entries) {
        if (e.damaged) {
            // Such as what a store cut short by a crash leaves: no save to restore.
            say(printf_text(_(">Damaged, not a backup (%lld bytes, no save size): %s"), e.size,
                            e.path.c_str()));
            output::emit({{"event", "damaged_backup"}, {"size", e.size}, {"file", e.path}});
            continue;
        }
        digest_t digest;
        std::string crc = digest_file(e.path, digest) ? digest.crc32 : "--------";
        const std::string& st = e.stamp; // YYYYMMDD-HHMMSS
        std::string date = st.substr(0, 4) + "-" + st.substr(4, 2) + "-" + st.substr(6, 2) + " " +
                           st.substr(9, 2) + ":" + st.substr(11, 2) + ":" + st.substr(13, 2);
        std::string title = e.title;
        std::replace(title.begin(), title.end(), '_', ' ');
        std::string size = e.size % 1024 == 0 ? printf_text("%lld KB", e.size / 1024)
                                              : printf_text("%lld B", e.size);
        SaveCheck::Verdict verdict = save_verdict(e.path);
        std::string word = SaveReport::verdict_word(verdict);
        if (!word.empty()) word += "  ";
        say(printf_text("%s  %-16s  %6s  CRC32 %s  %s%s", date.c_str(), title.c_str(), size.c_str(),
                        crc.c_str(), word.c_str(), e.path.c_str()));
        nlohmann::ordered_json entry = {{"event", "backup"}, {"title", title}, {"date", date},
                                        {"size", e.size},    {"crc32", crc},   {"file", e.path}};
        if (verdict != SaveCheck::Verdict::none)
            entry["save_check"] = SaveReport::verdict_key(verdict);
        output::emit(entry);
    }
    return 0;
}

namespace {

// A whole number from 1 to MAX_SCALE, or 0.
int scale_factor(const std::string& text) {
    if (text.empty()) return 1;
    if (text.size() > 1 || text[0] < '1' || text[0] > '0' + MAX_SCALE) return 0;
    return text[0] - '0';
}

} // namespace

// Works on a file and never opens the device; the banner comes first, as for
// every action.
int camera_photos() {
    camera_export_t request;
    request.save = settings->filename;
    if (!have_file_name(request.save)) return 1;
    request.out_dir = settings->out_dir;
    request.force = settings->force;
    request.scale = scale_factor(settings->scale);
    if (request.scale == 0) {
        console->print(std::string(_(">Bad --scale (a whole number from 1 to 8): ")) +
                       settings->scale);
        console->line();
        output::result(RES_FAILURE);
        output::field("scale", settings->scale);
        return 1;
    }
    return export_camera_photos(request);
}
