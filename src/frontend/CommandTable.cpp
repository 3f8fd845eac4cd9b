#include "frontend/CommandTable.h"

#include "backups/SaveBackup.h"
#include "engine/Digest.h"
#include "files/Interrupt.h"
#include "files/MemoryImage.h"
#include "files/OutputFile.h"
#include "frontend/Actions.h"
#include "frontend/Archive.h"
#include "frontend/Batch.h"
#include "frontend/CameraPhotos.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WireTrace.h"
#include "frontend/WriteGuard.h"
#include "frontend/kelvmain.h"
#include "image/Header.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/i18n.h"
#include "platform/api/clock.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

Settings* settings = new Settings;

using namespace actions;

namespace {

// The line after the banner's name is translated.
const char* const BANNER_TEXT = N_("Game Boy cartridge reader and flasher for the command line");

std::string help_text();

} // namespace

namespace actions {

int show_help() {
    help();
    output::field("text", help_text());
    output::result(RES_SUCCESS);
    return 0;
}

} // namespace actions

namespace {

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

// The --rom help lines, written from the size rule: "N=SIZE" for the values
// from `first` to `last`, in Kb below 1 MB and in Mb from it.
struct HelpLine {
    char text[80];
};
constexpr void append(HelpLine& line, size_t& at, const char* text) {
    while (*text != '\0')
        line.text[at++] = *text++;
}
constexpr void append(HelpLine& line, size_t& at, size_t number) {
    size_t digits = 1;
    for (size_t n = number; n >= 10; n /= 10)
        digits *= 10;
    for (; digits > 0; digits /= 10)
        line.text[at++] = static_cast<char>('0' + number / digits % 10);
}
constexpr HelpLine rom_values(int first, int last) {
    HelpLine line{};
    size_t at = 0;
    append(line, at, "                ");
    for (int n = first; n <= last; n++) {
        size_t kb = header::rom_step_bytes(n) / 1024;
        append(line, at, static_cast<size_t>(n));
        append(line, at, "=");
        append(line, at, kb < 1024 ? kb : kb / 1024);
        append(line, at, kb < 1024 ? "Kb" : "Mb");
        append(line, at, n < last ? ", " : "\n");
    }
    return line;
}
// Two lines, so that help stays narrow.
constexpr HelpLine ROM_VALUES[] = {rom_values(0, 5), rom_values(6, header::ROM_STEPS - 1)};

// A size option's number. A value that is no whole number is kept for the
// refusal: read as 0 it would make a typo a short read reported as a success.
int size_value(const char* option, const char* text) {
    if (!Settings::whole_number(text) && settings->bad_option.empty()) {
        settings->bad_option = option;
        settings->bad_value = text;
    }
    return Settings::whole_number(text) ? Settings::size_number(text) : -1;
}

// The action a program started alone on its console runs.
constexpr int GUI_CODE = 25;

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
    flag(N_("-12bit"), [] { Settings::algorithm = 1; }),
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
               N_("                or this index from --list\n"),
               N_("                (--batch: all, or a list A1,B2: several at once)\n")),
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
    value("--ram", [](const char* v) { settings->setRam(size_value("--ram", v)); })
        .verbatim()
        .shown(Section::options, 20, N_("--ram <num>:    RAM Size:\n"),
               N_("                0=2KB, 1=8KB, 2=32KB, 3=128KB\n")),
    value("--rom", [](const char* v) { settings->setFlash(size_value("--rom", v)); })
        .verbatim()
        .shown(Section::options, 10, N_("--rom <num>:    ROM Size:\n"), ROM_VALUES[0].text,
               ROM_VALUES[1].text),
    value("--out", [](const char* v) { settings->out_dir = v; })
        .verbatim()
        .shown(Section::options, 50, N_("--out <dir>:    Where --camera-photos writes\n"),
               N_("                (default: beside the save)\n")),
    value("--scale",
          [](const char* v) {
              settings->scale = v;
              size_value("--scale", v);
          })
        .verbatim()
        .shown(Section::options, 60, N_("--scale <num>:  Pixels per camera pixel, 1 to 8\n"),
               N_("                (default: 1)\n")),
    action("--gui", GUI_CODE, run_gui)
        .verbatim()
        .starting(0)
        .shown(Section::actions, 5,
               N_("--gui [dir]:    Show the reader in the browser; dir holds\n"),
               N_("                its dumps (default: kelv in the documents)\n")),
    value("--port", [](const char* v) { settings->gui_port = v; })
        .verbatim()
        .shown(Section::options, 80,
               N_("--port <num>:   The port of --gui (default: a free one)\n")),
    value("--listen", [](const char* v) { settings->gui_listen = v; })
        .verbatim()
        .shown(Section::options, 82,
               N_("--listen <adr>: Serve --gui on this address, not only on\n"),
               N_("                this computer (127.0.0.1)\n")),
    flag("-nobrowser", [] { settings->gui_browser = false; })
        .verbatim()
        .shown(Section::options, 84, N_("-nobrowser:     --gui leaves the browser closed\n")),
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

int desktop_action() { return GUI_CODE; }

int parse_params(int, char** argv) {
    int action = 0;
    const Row* pending = nullptr;
    bool after_gui = false;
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
        bool folder_may_follow = after_gui;
        after_gui = false;
        for (const Row& r : rows) {
            if (std::strcmp(*arg, r.translated ? gettext(r.name) : r.name) != 0) continue;
            settings->file_is_option = true;
            switch (r.kind) {
            case Kind::action:
                action = r.code;
                after_gui = r.code == GUI_CODE;
                break;
            case Kind::flag: r.set(); break;
            case Kind::value: pending = &r; break;
            }
        }
        // --gui DIR: the folder right after it, or else the last argument.
        if (folder_may_follow && !settings->file_is_option) settings->gui_dir = *arg;
    }
    if (action == GUI_CODE && settings->gui_dir.empty() && !settings->file_is_option &&
        argv[1] != nullptr)
        settings->gui_dir = settings->filename;
    return action;
}

namespace {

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
        console->print(::banner_name() + "\n" + gettext(BANNER_TEXT));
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
    if (!settings->bad_option.empty()) {
        const std::string& option = settings->bad_option;
        const std::string& value = settings->bad_value;
        // --scale keeps the words --camera-photos has always refused it with.
        bool scale = option == "--scale";
        say(scale ? _(">Bad --scale (a whole number from 1 to 8): ") + value
                  : printf_text(_(">%s takes a whole number, not \"%s\"; nothing was done."),
                                option.c_str(), value.c_str()));
        output::result(RES_FAILURE);
        output::field("option", option);
        output::field("value", value);
        if (scale) output::field("scale", value);
        return 1;
    }
    if ((row->start & USES_DEVICE) != 0) {
        wire_trace::start(action_files(*row));
        settings->setMbc(0);
        if (!choose_reader(row->entry == run_batch)) return 1;
    }
    return row->entry();
}
