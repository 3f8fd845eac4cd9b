/*
 * Plays cartridge readers in memory, so that the GUI layer can run without hardware. The
 * constructor fills slots from a scenario, command() changes a cartridge from outside, and the
 * operations look theirs up by reader name. An operation spends its time in transfer(), which
 * sleeps, reports progress and watches the reader's cancel flag; its effect on the cartridge or
 * the records comes after the passes have finished. Dumps become real files in the folder, and
 * library() joins what lies there with the records kept in memory. The mutex guards the shared
 * state but is not held across a transfer, so status(), command() and cancel() can act meanwhile.
 */
#include "gui/fake_backend.h"

#include "camera/PngFile.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace fake {

namespace {

// The nine bytes are eight hex digits and the closing zero. Padding keeps the length fixed: 0x1a2b
// gives "00001a2b".
std::string crc_of(const std::vector<uint8_t>& data) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));
    return hex;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the ending.
bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// As -autoname makes a list's name safe for a file.
std::string safe_name(std::string name) {
    // One underscore for one character, so the length stays: "A/B: C" becomes "A_B_ C".
    for (char& c : name)
        if (std::string("<>:\"/\\|?*").find(c) != std::string::npos) c = '_';
    return name;
}

} // namespace

// "none" leaves slots empty, which makes readers() report the cause set here. Other scenario names
// give reader A1, and "two" adds B2.
Backend::Backend(const std::string& scenario, std::string library) : folder(std::move(library)) {
    if (scenario == "none") {
        diagnosis_cause = "no_permission";
        return;
    }
    slots["A1"] = Cartridge();
    if (scenario == "two") {
        Cartridge other;
        other.title = "SECOND GAME";
        other.dat_name = "Second Game (Europe)";
        other.fill = 0x33;
        slots["B2"] = other;
    }
    // cancel() looks its reader up without adding it, so the entry must exist from the start, or a
    // cancel before the first operation would be lost.
    for (auto& s : slots)
        canceled[s.first] = false;
}

// Expects a verb and a reader, such as "stall A1". An unknown verb, an unknown reader or a missing
// word gives false and changes nothing.
bool Backend::command(const std::string& line) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::istringstream in(line);
    std::string what, reader;
    in >> what >> reader;
    Cartridge* c = cartridge(reader);
    if (c == nullptr) return false;
    if (what == "empty")
        c->seated = false;
    else if (what == "insert")
        c->seated = true;
    else if (what == "stall")
        c->stall = true;
    else if (what == "hostile") {
        // Names with markup in them show whether a page inserts them as text. As a file name the
        // second becomes "_img src=x onerror=alert(1)_.gb" through safe_name().
        c->title = "<i>HOSTILE</i>";
        c->dat_name = "<img src=x onerror=alert(1)>";
    } else
        return false;
    return true;
}

// Gives a pointer into slots, not a copy: writes through it change the stored cartridge. Null
// means an unknown reader.
Cartridge* Backend::cartridge(const std::string& reader) {
    auto it = slots.find(reader);
    return it == slots.end() ? nullptr : &it->second;
}

gui::Readers Backend::readers() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gui::Readers r;
    for (auto& s : slots)
        r.readers.push_back({s.first, "GB reader " + s.first});
    if (r.readers.empty()) {
        r.cause = diagnosis_cause;
        r.cause_text = "The reader is there, but this user may not open it.";
        r.fix_text = "Install the udev rule: sudo cp 60-kelv.rules /etc/udev/rules.d/";
    }
    return r;
}

gui::Status Backend::status(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gui::Status s;
    Cartridge* c = cartridge(reader);
    if (c == nullptr) {
        s.message = "The reader is no longer there.";
        return s;
    }
    s.answered = true;
    s.firmware_version = "1.2";
    s.manufacturer = "Macronix";
    s.manufacturer_id = 0xc2;
    s.chip_id = 0xa8;
    s.flash_chip = "MX29LV800 (1 MB)";
    // Both are needed: after erase_rom() the cartridge is still seated and the chip is still
    // described, but title and sizes stay unset.
    s.logo_ok = c->seated && c->holds_game;
    if (s.logo_ok) {
        s.title = c->title;
        s.cartridge_type = "MBC5+RAM+BATTERY";
        s.rom_size = std::to_string(c->rom >> 10) + " KB";
        s.ram_size = std::to_string(c->ram >> 10) + " KB";
        s.cgb = true;
        s.checksum = 0x1234;
    }
    s.save_check = save_checks[reader];
    return s;
}

namespace {

// A cancel that came before the operation started is its own; what is left
// of one at its end is nobody's.
struct Ending {
    std::atomic<bool>& flag;
    // A destructor runs on every return path, so a cancel that arrives after the last look in
    // transfer() does not stop the reader's next operation.
    ~Ending() { flag = false; }
};

} // namespace

// Only raises the flag; transfer() acts on it after its current sleep. With no operation running,
// the flag waits for the next one.
void Backend::cancel(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = canceled.find(reader);
    if (it != canceled.end()) it->second = true;
}

bool Backend::stalls(const std::string& reader) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Cartridge* c = cartridge(reader);
    return c != nullptr && c->stall;
}

// Runs the passes in order, each with a zero figure and sixteen steps. False means canceled: the
// passes still to come are skipped, and the caller must leave its effect undone.
bool Backend::transfer(const std::string& reader, gui::Feed& feed,
                       std::initializer_list<const char*> passes, uint64_t size) {
    for (const char* pass : passes) {
        feed.progress({pass, 0, size});
        for (int i = 1; i <= 16; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
            // Reads and clears in one step, so one cancel ends one operation. Looking before the
            // report means no further figure follows a cancel.
            if (canceled[reader].exchange(false)) return false;
            // Multiplying before dividing makes the last figure exactly size: for 10 bytes, step 1
            // gives 0, step 8 gives 5 and step 16 gives 10.
            feed.progress({pass, size * i / 16, size});
            // The silence falls after 3/16 of each pass. A cancel during it is seen only after the
            // next step's sleep.
            if (i == 3 && stalls(reader))
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
    }
    return true;
}

gui::Outcome Backend::dump_rom(const std::string& reader, gui::Feed& feed) {
    // Counted before any check, here and in the other operations, so refused and canceled attempts
    // count too.
    ++started;
    gui::Outcome o;
    Cartridge c;
    {
        // The lock ends with this block. Held through the transfer, it would make cancel() wait
        // until there was nothing left to cancel. The copy also keeps later commands from changing
        // this dump.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (cartridge(reader) == nullptr) return o;
        c = *cartridge(reader);
    }
    Ending ending{canceled[reader]};
    if (!c.seated || !c.holds_game) {
        o.message = ">No cartridge, or its contacts are dirty.";
        return o;
    }
    std::string name = safe_name(c.dat_name) + ".gb";
    // Takes the first free name, so an earlier dump is not overwritten: "Game.gb", then
    // "Game-2.gb", then "Game-3.gb".
    for (int n = 2; fs::exists(fs::path(folder) / name); ++n)
        name = safe_name(c.dat_name) + "-" + std::to_string(n) + ".gb";
    std::string earlier = safe_name(c.dat_name) + ".gb";
    if (!transfer(reader, feed, {"read", "verify"}, c.rom)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        if (fs::exists(fs::path(folder) / earlier)) o.kept = earlier;
        return o;
    }
    // The image is one byte repeated, so its CRC depends only on fill and size.
    std::vector<uint8_t> data(c.rom, c.fill);
    std::ofstream(fs::path(folder) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    std::string crc = crc_of(data);
    std::ofstream(fs::path(folder) / (name + ".log.json")) << "{\"crc32\": \"" << crc << "\"}\n";
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Keyed by the final file name, suffix included, because library() looks records up by the
    // names it finds in the folder.
    dumps[name] = gui::Dump{name, name + ".log.json", true, crc, c.title, c.dat_name};
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    o.lines = {"Identified: " + c.dat_name, "CRC32: " + crc};
    o.file = name;
    return o;
}

// The reader must exist, since the lookup is dereferenced; callers test that first. They also own
// the Ending that clears the cancel flag. A canceled backup leaves no record.
bool Backend::keep_backup(const std::string& reader, gui::Feed& feed) {
    Cartridge c;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        c = *cartridge(reader);
    }
    if (!transfer(reader, feed, {"backup"}, c.ram)) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    char when[32];
    // The remainder keeps the minutes in two digits: the 61st backup shows 10:01 again, but its
    // id, b61, is still new.
    std::snprintf(when, sizeof when, "2027-01-02 10:%02d:00", ++backup_count % 60);
    auto& list = backups[c.title];
    // Newest first, and filed under the title rather than the reader, so cartridges with the same
    // title share one list.
    list.insert(list.begin(), gui::Backup{"b" + std::to_string(backup_count), when, "good", c.ram});
    save_checks[reader] = "good: both checksums match";
    return true;
}

gui::Outcome Backend::back_up_save(const std::string& reader, gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    if (cartridge(reader) == nullptr) return o;
    // Unlike dump_rom(), this does not ask for a game: the save can still be backed up after
    // erase_rom().
    if (!cartridge(reader)->seated) {
        o.message = ">No cartridge, or its contacts are dirty.";
        return o;
    }
    if (!keep_backup(reader, feed)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    o.lines = {"Save check: good"};
    return o;
}

gui::Outcome Backend::restore_backup(const std::string& reader, const std::string& backup,
                                     gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    if (cartridge(reader) == nullptr) return o;
    // The order matters: the present save is recorded before the write starts, and a cancel during
    // the backup means that no write begins. A cancel during the write leaves the new backup
    // listed.
    if (!keep_backup(reader, feed) ||
        !transfer(reader, feed, {"write", "verify"}, cartridge(reader)->ram)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    o.lines = {"Restored " + backup};
    return o;
}

gui::Outcome Backend::restore_file(const std::string& reader, const std::string& path,
                                   gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    Cartridge* c = cartridge(reader);
    if (c == nullptr) return o;
    uint64_t size = fs::file_size(path);
    // Tested before the backup, so a file of the wrong size adds no record and starts no pass.
    if (size != c->ram) {
        o.kind = gui::Outcome::Kind::refused;
        o.message = ">The save holds " + std::to_string(size) + " bytes, the cartridge's RAM " +
                    std::to_string(c->ram) + ".";
        return o;
    }
    if (!keep_backup(reader, feed) || !transfer(reader, feed, {"write", "verify"}, size)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    return o;
}

gui::WriteChecks Backend::check_rom(const std::string& reader, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gui::WriteChecks w;
    Cartridge* c = cartridge(reader);
    if (c == nullptr || !c->seated) {
        w.read = false;
        w.message = ">No cartridge, or its contacts are dirty.";
        return w;
    }
    uint64_t size = fs::file_size(path);
    // An image that fills the flash exactly is accepted; an empty one is not.
    if (size == 0 || size > c->flash)
        w.refusals.push_back("The image holds " + std::to_string(size) +
                             " bytes; the flash chip holds " + std::to_string(c->flash) + ".");
    if (c->holds_game)
        w.warnings.push_back("The flash holds a game (" + c->title + "); writing replaces it.");
    return w;
}

gui::Outcome Backend::flash_rom(const std::string& reader, const std::string& path, bool checked,
                                gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    std::vector<uint8_t> data = read_file(path);
    // With checked set, a warning alone is enough to refuse, as when the flash holds a game.
    // Without it the checks are skipped, the size limit included.
    if (checked) {
        gui::WriteChecks w = check_rom(reader, path);
        if (!w.refusals.empty() || !w.warnings.empty()) {
            o.kind = gui::Outcome::Kind::refused;
            o.lines = w.warnings;
            return o;
        }
    }
    if (!transfer(reader, feed, {"erase", "write", "verify"}, data.size())) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    // The cartridge changes only once all three passes are through, so a canceled write leaves the
    // old title and size.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Cartridge* c = cartridge(reader);
    c->holds_game = true;
    c->rom = data.size();
    // Only the first byte is kept: a later dump repeats it over the whole size and does not give
    // the image back.
    c->fill = data.empty() ? 0 : data[0];
    // The title is the 16 bytes from 0x134 to 0x143, so the image needs at least 0x144 bytes; a
    // shorter one keeps the old title. The text is cut at its first zero byte, or kept whole if
    // there is none.
    if (data.size() >= 0x144) {
        std::string title(data.begin() + 0x134, data.begin() + 0x144);
        c->title = title.substr(0, title.find('\0'));
    }
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    return o;
}

gui::Outcome Backend::erase_rom(const std::string& reader, gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    if (cartridge(reader) == nullptr) return o;
    if (!transfer(reader, feed, {"erase"}, cartridge(reader)->flash)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Clearing the flag is enough: status() then hides the title, dump_rom() fails and check_rom()
    // no longer warns.
    cartridge(reader)->holds_game = false;
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    return o;
}

gui::Outcome Backend::erase_ram(const std::string& reader, gui::Feed& feed) {
    ++started;
    gui::Outcome o;
    Ending ending{canceled[reader]};
    if (cartridge(reader) == nullptr) return o;
    if (!keep_backup(reader, feed) || !transfer(reader, feed, {"erase"}, cartridge(reader)->ram)) {
        o.kind = gui::Outcome::Kind::canceled;
        o.message = ">Canceled.";
        return o;
    }
    o.kind = gui::Outcome::Kind::done;
    o.message = "Success.";
    return o;
}

gui::Library Backend::library() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    gui::Library lib;
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the backups are still listed.
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename());
    // Directory order is unspecified; sorting gives the same list each time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') continue;
        if (ends_with(name, ".gb")) {
            auto it = dumps.find(name);
            // A file that was not dumped by this object has no record and is listed without
            // checksum or title; its log is still found by name below.
            gui::Dump d = it != dumps.end() ? it->second : gui::Dump{name, "", false, "", "", ""};
            if (d.log.empty() && fs::exists(fs::path(folder) / (name + ".log.json")))
                d.log = name + ".log.json";
            lib.dumps.push_back(d);
        } else if (ends_with(name, ".sav")) {
            // The file name alone decides, in capitals; the contents are not read.
            bool camera = name.find("CAMERA") != std::string::npos;
            lib.saves.push_back(
                {name, camera ? "Game Boy Camera" : "", "good", "The checksums match.", camera});
            if (camera)
                lib.albums.push_back({name, {{1, false}, {2, false}, {3, true}, {4, false}}});
        }
    }
    for (const auto& g : backups)
        lib.backups.push_back({g.first, g.second});
    return lib;
}

bool Backend::camera_photo(const std::string&, int number, std::vector<uint8_t>& png) {
    std::vector<uint8_t> grey(128 * 112);
    // Squares of 16 pixels in the greys 0, 85, 170 and 255. The number shifts the pattern, so
    // neighbouring photos differ: the top left square is 85 in photo 1 and 170 in photo 2.
    for (int y = 0; y < 112; ++y)
        for (int x = 0; x < 128; ++x)
            grey[y * 128 + x] = static_cast<uint8_t>(((x / 16 + y / 16 + number) % 4) * 85);
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return false;
    bool ok = write_grey_png(f, 128, 112, grey.data(), 1);
    // The position after writing is the size of the PNG. The rewind is also what allows reading
    // after writing on the same stream.
    long size = std::ftell(f);
    std::rewind(f);
    png.resize(size > 0 ? static_cast<size_t>(size) : 0);
    ok = ok && std::fread(png.data(), 1, png.size(), f) == png.size();
    std::fclose(f);
    return ok;
}

} // namespace fake
