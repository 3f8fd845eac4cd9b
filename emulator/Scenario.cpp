/*
 * Turns scenario text into the settings, memories and faults an emulated run works with, and
 * writes those memories back out to files. Parsing has two layers: parse_scenario splits the text
 * at its `for` lines, then hands parse_part the shared lines once, and once more for each section
 * together with that section's own lines. parse_part works down the lines in order, so later
 * directives act on what earlier ones left. The cartridge in hand is reached through one pointer
 * that moves between the device and a scratch copy. Mistakes come back as false plus a message,
 * and after one the Scenario may be half filled.
 */
#include "Scenario.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace emu {

// The index sets the USB address, counted from 2, and the node path follows from it: index 0 gives
// address 2 and /dev/bus/usb/001/002. Callers pass the number of readers already on the bus, so
// that no two share a node.
readers::Reader emulated_reader(size_t index, const std::string& serial, readers::Access access) {
    readers::Reader r;
    r.bus = 1;
    r.address = static_cast<unsigned>(index + 2);
    r.vendor = 0x0403;
    r.product = 0x6001;
    r.manufacturer = "FTDI";
    r.description = "FT232R USB UART";
    r.serial = serial;
    char node[32];
    std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", r.bus, r.address);
    r.node = node;
    r.access = access;
    r.owner = "root";
    r.group = "plugdev";
    r.mode = 0664;
    return r;
}

// When text is parsed on top of this scenario, the reader here stays until the first `reader` line
// replaces it, so until then a `for` line can name its serial.
Scenario default_scenario() {
    Scenario s;
    s.bus.readers.push_back(emulated_reader(0, "KELV0001", readers::Access::yes));
    s.device.cart.flash = generate_rom(1024);
    s.device.cart.ram = generate_ram(32);
    return s;
}

// Replaces the whole of data. A file that cannot be opened leaves data as it was, while an empty
// file leaves it empty.
bool read_file(const std::string& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// An existing file is cut to nothing first, so a smaller memory leaves no tail of the old contents
// behind.
bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// An empty path means that memory was not asked for. write_file stands to the left of `&& ok` so
// that it runs even after the flash failed: the RAM is still written, and the result stays false.
bool save_memories(const Scenario& s) {
    bool ok = true;
    if (!s.save_flash.empty()) ok = write_file(s.save_flash, s.device.cart.flash) && ok;
    if (!s.save_ram.empty()) ok = write_file(s.save_ram, s.device.cart.ram) && ok;
    return ok;
}

namespace {

// Accepts a word only when the whole of it is a number: "12x" stops at 2 of 3 characters and
// fails, and stoll throws for an empty or too large word. Since a missing argument arrives here as
// an empty string, this check also catches it. Negative values pass, so ranges are the caller's to
// check. Base 0 takes 0x for hex and a leading 0 for octal.
bool number(const std::string& word, int64_t& value, int base = 10) {
    try {
        size_t used = 0;
        value = std::stoll(word, &used, base);
        return used == word.size();
    } catch (...) {
        return false;
    }
}

// Reads the action name and up to two arguments from where the caller left the stream, so the
// trigger's own words must be taken off first. Times are written in milliseconds and kept in
// microseconds, the unit apply_common works in. `return error = "...", false` sets the message and
// then returns false, as the assignment binds tighter than the comma.
bool parse_action(std::istringstream& in, Fault& f, std::string& error) {
    static const std::map<std::string, Action> names = {
        {"ack", Action::ack},       {"nak", Action::nak},         {"byte", Action::byte},
        {"end", Action::end},       {"silence", Action::silence}, {"damage", Action::damage},
        {"repeat", Action::repeat}, {"wrong", Action::wrong},     {"last", Action::last},
        {"type", Action::type},     {"split", Action::split},     {"delay", Action::delay},
        {"signal", Action::signal}, {"shrink", Action::shrink},   {"remove", Action::remove},
        {"pause", Action::pause},   {"unplug", Action::unplug},   {"replug", Action::unplug},
    };
    std::string word;
    in >> word;
    auto it = names.find(word);
    // Both `unplug` and `replug` map to Action::unplug, so from here on only the word itself tells
    // them apart.
    if (it == names.end()) {
        error = "unknown action '" + word + "'";
        return false;
    }
    f.action = it->second;
    std::string a, b;
    in >> a >> b;
    switch (f.action) {
    case Action::byte:
        if (!number(a, f.a, 16)) return error = "byte needs a hex value", false;
        break;
    case Action::wrong:
        if (!number(a, f.a) || !number(b, f.b)) return error = "wrong needs BANK SLICE", false;
        break;
    case Action::type:
        if (!number(a, f.a)) return error = "type needs a number", false;
        break;
    case Action::split:
        if (!number(a, f.a) || !number(b, f.b)) return error = "split needs PIECE MS", false;
        // Only the second argument is a time; the piece size stays as written. `split 20 3` gives
        // a = 20 and b = 3000.
        f.b *= 1000;
        break;
    case Action::delay:
        if (!number(a, f.a)) return error = "delay needs MS", false;
        // `delay 5` becomes 5000, which apply_common adds to the emulated clock, whereas a pause
        // really sleeps.
        f.a *= 1000;
        break;
    case Action::pause:
        if (!number(a, f.a)) return error = "pause needs MS", false;
        f.a *= 1000;
        break;
    case Action::unplug:
        // -1 stands for a reader that does not come back. A replug time below 0 is refused, so
        // that no written value can be mistaken for this mark.
        f.a = -1;
        if (word == "replug" && (!number(a, f.a) || f.a < 0))
            return error = "replug needs MS", false;
        if (word == "replug") f.a *= 1000;
        break;
    case Action::signal:
        f.a = a == "TERM" ? SIGTERM : a == "HUP" ? SIGHUP : SIGINT;
        // TIMES is optional and means one signal when left out. apply_common raises the signal b
        // times in a row.
        if (b.empty())
            f.b = 1;
        else if (!number(b, f.b))
            return error = "signal TIMES must be a number", false;
        break;
    case Action::shrink:
        // The file is named in the path and its new length goes in a, which apply_common gives to
        // truncate; hence the refusal of a negative length.
        f.path = a;
        if (a.empty() || !number(b, f.a) || f.a < 0)
            return error = "shrink needs FILE BYTES", false;
        break;
    default: break;
    }
    return true;
}

// The directives about the bus, which no section of one reader may hold.
bool about_the_bus(const std::string& key) {
    // This list must keep step with the directives parse_part knows: a new one that changes s.bus
    // belongs here too. Otherwise a section would accept it, yet change only its own copy of the
    // bus and not the one the `for` lines are checked against.
    static const char* const keys[] = {"absent",         "no-usb-bus",  "no-driver", "reader",
                                       "serial-hidden",  "reader-node", "holder",    "user-groups",
                                       "session-groups", "udev-rule"};
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

// The lines of one scenario, without `for` lines; from line `sections_from`
// on (when not 0) the lines of one reader's section.
bool parse_part(const std::string& text, Scenario& s, std::string& error, int sections_from) {
    // Applies the lines to s as they are read, so when it returns false, s holds whatever the
    // lines before the mistake had set.
    std::istringstream lines(text);
    std::string line;
    int line_no = 0;
    // The cartridge the lines describe: the device's own, or from the first
    // `cartridge` line on, the one that line began (a copy of the device's).
    Device* dev = &s.device;
    // Scratch device for the cartridge being described. Its contents reach the plan only through
    // close_step.
    Device block;
    Seating step;
    bool in_block = false;
    // Header patches are sealed once a cartridge is fully described, so that the
    // global checksum covers the flash as it ends up.
    bool patched = false, keep_header = false, keep_global = false;
    bool wrong_header = false, wrong_global = false;
    bool own_readers = false;
    // Gives back false so that a directive can report and leave in one statement. The number is
    // that of the line being read, counted from 1.
    auto fail = [&](const std::string& why) {
        error = "scenario line " + std::to_string(line_no) + ": " + why;
        return false;
    };
    auto seal_cartridge = [&]() {
        std::vector<uint8_t>& rom = dev->cart.flash;
        // This runs when a description ends, so the message names the `cartridge`, `empty` or last
        // line that ended it. The size is checked because the checksums lie at 0x14D to 0x14F.
        if ((wrong_header || wrong_global) && rom.size() < 0x150)
            return fail("checksum needs a flash with a header");
        // `header 134 41` leads to both checksums being made right. `header 14D 00` keeps that 00,
        // and only the global one is worked out again, over it. A wrong checksum is asked for as
        // one off the right value, so it is sealed first even where the header line set the byte
        // itself.
        if ((patched && !keep_header) || wrong_header) seal_header(rom, true, false);
        if (wrong_header) rom[0x14D]++;
        // The global checksum covers 0x14D too, so it is sealed after it.
        if (wrong_global || ((patched || wrong_header) && !keep_global))
            seal_header(rom, false, true);
        // A byte of 0xFF wraps to 0x00, which is still a wrong value.
        if (wrong_global) rom[0x14F]++;
        // Cleared so that the patches of one cartridge do not cause the next one in the box to be
        // sealed again.
        patched = keep_header = keep_global = wrong_header = wrong_global = false;
        return true;
    };
    // Ends the description of the cartridge in hand and puts it in the box.
    auto close_step = [&]() {
        // Sealing comes before the copy into the step, which would otherwise carry the old
        // checksums. With no block open it seals the device's own cartridge, so the first
        // `cartridge` line copies a finished one.
        if (!seal_cartridge()) return false;
        if (in_block) {
            // Only these four belong to a cartridge. Directives such as erase-delay, erase-byte
            // and random-faults write to s.device and hold for the whole box, wherever they stand.
            step.cart = block.cart;
            step.faults = block.faults;
            step.bad_cells = block.bad_cells;
            step.read_flips = block.read_flips;
            s.device.slot_plan.push_back(step);
        }
        in_block = false;
        dev = &s.device;
        return true;
    };
    while (std::getline(lines, line)) {
        line_no++;
        std::string::size_type hash = line.find('#');
        // A # cuts the line wherever it stands, even inside a word, so a file name cannot contain
        // one. Names cannot contain spaces either, as words are split at them.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string key, a, b;
        // Blank lines are skipped but already counted, which parse_scenario relies on when it
        // blanks the lines of other sections.
        if (!(in >> key)) continue;
        int64_t n = 0, m = 0;
        // Taken afresh for each line, because dev moves when a cartridge begins or ends.
        Cartridge& cart = dev->cart;
        // The shared lines are replayed for every section, so bus directives up to the first `for`
        // must pass; only those after it are refused.
        if (sections_from > 0 && line_no > sections_from && about_the_bus(key))
            return fail(key + " is about the bus: it belongs before the first for");
        if (key == "cartridge" || key == "empty") {
            in >> a >> b;
            if (!number(a, n) || n < 1) return fail(key + " needs a count of status exchanges");
            // Must come before step is reset below, since it is the previous step that gets pushed
            // here.
            if (!close_step()) return false;
            step = Seating();
            step.cartridge = key == "cartridge";
            step.statuses = static_cast<int>(n);
            if (!step.cartridge && !b.empty()) {
                if (b != "INT" && b != "TERM" && b != "HUP")
                    return fail("empty takes INT|TERM|HUP");
                step.signal = b == "TERM" ? SIGTERM : b == "HUP" ? SIGHUP : SIGINT;
            }
            if (step.cartridge) {
                // Each cartridge starts as the lines before the first one describe it.
                block = s.device;
                // The copy brings along the steps planned so far. They belong to the box and not
                // to a cartridge in it, so they are dropped.
                block.slot_plan.clear();
                dev = &block;
                in_block = true;
            } else {
                // An empty slot has nothing further to describe, so it joins the plan at once,
                // while a cartridge waits for close_step.
                s.device.slot_plan.push_back(step);
            }
        } else if (key == "rom" || key == "ram") {
            in >> a;
            if (!read_file(a, key == "rom" ? cart.flash : cart.ram))
                return fail("cannot read " + a);
        } else if (key == "rom-generate" || key == "flash-erased" || key == "ram-generate") {
            in >> a;
            // One check serves three directives. Zero is allowed, and `flash-erased 0` gives a
            // flash of no bytes.
            if (!number(a, n) || n < 0) return fail(key + " needs KB");
            if (key == "rom-generate") cart.flash = generate_rom(static_cast<int>(n));
            if (key == "flash-erased") cart.flash.assign(static_cast<size_t>(n) * 1024, 0xFF);
            if (key == "ram-generate") cart.ram = generate_ram(static_cast<int>(n));
        } else if (key == "ram-fill") {
            in >> a >> b;
            if (!number(a, n) || !number(b, m, 16)) return fail("ram-fill needs KB BYTE");
            cart.ram.assign(static_cast<size_t>(n) * 1024, static_cast<uint8_t>(m));
        } else if (key == "flash-size") {
            in >> a;
            if (!number(a, n) || n <= 0) return fail("flash-size needs KB");
            // New bytes are 0xFF, as in flash-erased; existing ones up to the new size are kept.
            cart.flash.resize(static_cast<size_t>(n) * 1024, 0xFF);
        } else if (key == "header") {
            in >> a;
            if (!number(a, n, 16) || n < 0) return fail("header needs ADDR HH ...");
            bool any = false;
            // Bytes go to consecutive addresses: `header 134 41 42` stores 0x41 at 0x134 and 0x42
            // at 0x135. `any` is set only after a byte has been stored, so an address without
            // bytes is caught below.
            for (int64_t addr = n; in >> b; addr++, any = true) {
                if (!number(b, m, 16) || m < 0 || m > 0xFF) return fail("header bytes are HH");
                // Checked against the flash as it is at this line, so `rom`, `rom-generate` or
                // `flash-size` has to come before the patch that needs the room.
                if (static_cast<size_t>(addr) >= cart.flash.size())
                    return fail("header address beyond the flash");
                cart.flash[static_cast<size_t>(addr)] = static_cast<uint8_t>(m);
                keep_header = keep_header || addr == 0x14D;
                // Setting either of the two bytes keeps both, as the global checksum is sealed as
                // a whole.
                keep_global = keep_global || addr == 0x14E || addr == 0x14F;
            }
            if (!any) return fail("header needs ADDR HH ...");
            patched = true;
        } else if (key == "checksum") {
            in >> a >> b;
            if ((a != "header" && a != "global") || b != "wrong")
                return fail("checksum needs header|global wrong");
            (a == "header" ? wrong_header : wrong_global) = true;
        } else if (key == "version") {
            in >> a >> b;
            if (!number(a, n, 16) || !number(b, m, 16)) return fail("version needs HH HH");
            cart.version[0] = static_cast<uint8_t>(n);
            cart.version[1] = static_cast<uint8_t>(m);
        } else if (key == "manufacturer" || key == "chip" || key == "logo" || key == "boot-block") {
            in >> a;
            // The two flags are decimal and the two ids hex: `chip 10` stores 0x10, which is 16,
            // while `logo 10` stores ten.
            if (!number(a, n, key == "logo" || key == "boot-block" ? 10 : 16))
                return fail(key + " needs a value");
            if (key == "manufacturer") cart.manufacturer_id = static_cast<uint8_t>(n);
            if (key == "chip") cart.chip_id = static_cast<uint8_t>(n);
            if (key == "logo") cart.logo = static_cast<uint8_t>(n);
            if (key == "boot-block") cart.boot_block_locked = n != 0;
        } else if (key == "absent" || key == "no-usb-bus") {
            s.absent = true;
            s.bus.readers.clear();
            // `absent` leaves a bus with nothing on it, `no-usb-bus` takes the bus away as well. A
            // later `reader` line undoes either.
            s.bus.usb_bus = key == "absent";
        } else if (key == "no-driver") {
            // Windows without FTDI's driver: no device can be opened or seen.
            s.absent = true;
            s.bus.readers.clear();
            s.bus.driver_missing = true;
        } else if (key == "reader") {
            in >> a >> b;
            static const std::map<std::string, readers::Access> accesses = {
                {"yes", readers::Access::yes},
                {"denied", readers::Access::denied},
                {"busy", readers::Access::busy},
                {"unknown", readers::Access::unknown}};
            auto access = accesses.find(b);
            if (a.empty() || access == accesses.end())
                return fail("reader needs SERIAL yes|denied|busy|unknown");
            // The first `reader` line drops the readers the scenario started with, and later ones
            // add to the list. A section's parse replays the same lines from the same start, so it
            // arrives at the same bus.
            if (!own_readers) s.bus.readers.clear();
            own_readers = true;
            s.absent = false;
            s.bus.usb_bus = true;
            s.bus.readers.push_back(emulated_reader(s.bus.readers.size(), a, access->second));
        } else if (key == "serial-hidden") {
            // As FTDI's driver lists a reader that another program has open.
            if (!own_readers) return fail(key + " needs a reader line before it");
            // With its serial gone, this reader no longer matches any `for` line, since those are
            // looked up by serial.
            s.bus.readers.back().serial.clear();
            s.bus.readers.back().strings_withheld = true;
        } else if (key == "reader-node" || key == "holder") {
            if (!own_readers) return fail(key + " needs a reader line before it");
            readers::Reader& r = s.bus.readers.back();
            if (key == "reader-node") {
                std::string mode;
                in >> a >> b >> mode;
                // Words fill in order, so a group that is present means the owner is too. The mode
                // is read as octal: 664 gives 0664.
                if (b.empty() || !number(mode, n, 8))
                    return fail("reader-node needs OWNER GROUP MODE");
                r.owner = a;
                r.group = b;
                r.mode = static_cast<unsigned>(n);
            } else {
                in >> a >> b;
                if (a == "hidden")
                    r.holders_hidden = true;
                else if (number(a, n) && !b.empty())
                    r.holders.push_back({static_cast<int>(n), b});
                else
                    return fail("holder needs PID NAME or hidden");
            }
        } else if (key == "user-groups" || key == "session-groups") {
            std::vector<std::string>& groups =
                key == "user-groups" ? s.bus.user_groups : s.bus.session_groups;
            // Each line replaces the list, so a line with no names is valid and means no groups at
            // all.
            groups.clear();
            while (in >> a)
                groups.push_back(a);
        } else if (key == "udev-rule") {
            in >> a;
            if (a != "installed" && a != "missing")
                return fail("udev-rule needs installed|missing");
            s.bus.rule_installed = a == "installed";
        } else if (key == "wire-timing") {
            in >> a;
            s.wire_timing = a == "on";
        } else if (key == "erase-delay") {
            in >> a;
            // -1 marks an erase that is never answered; otherwise 20 ms is kept as 20000
            // microseconds.
            if (a == "never")
                s.device.erase_delay_us = -1;
            else if (number(a, n))
                s.device.erase_delay_us = n * 1000;
            else
                return fail("erase-delay needs MS or never");
        } else if (key == "erase-byte") {
            in >> a >> b;
            if (!number(a, n, 16) || !number(b, m)) return fail("erase-byte needs HH MS");
            // Lines add up: each one queues a further byte with its own time.
            s.device.erase_noise.emplace_back(static_cast<uint8_t>(n), m * 1000);
        } else if (key == "short-write") {
            in >> a;
            if (!number(a, n)) return fail("short-write needs N");
            s.short_writes.push_back(static_cast<int>(n));
        } else if (key == "random-faults") {
            in >> a >> b;
            // random_hit compares a value from 0 to 999 with this rate, so 0 never hits, 50 hits
            // in about one case in twenty, and 1000 hits every time.
            if (!number(a, n) || !number(b, m) || m < 0 || m > 1000)
                return fail("random-faults needs SEED PER_MILLE");
            s.device.set_random_faults(static_cast<uint32_t>(n), static_cast<int>(m));
        } else if (key == "fail-call") {
            in >> s.fail_call;
        } else if (key == "refuse-call") {
            in >> a;
            if (a.empty()) return fail("refuse-call needs NAME [VALUE]");
            // -1 means the call is refused whatever its first argument is, which is why a written
            // VALUE must not be negative.
            n = -1;
            if (in >> b && (!number(b, n) || n < 0)) return fail("refuse-call needs NAME [VALUE]");
            s.refused_calls.emplace_back(a, n);
        } else if (key == "save-flash") {
            in >> s.save_flash;
        } else if (key == "save-ram") {
            in >> s.save_ram;
        } else if (key == "bad-cell") {
            std::string c;
            in >> a >> b >> c;
            // OFFSET is read with base 0, so 16384 and 0x4000 are the same cell, while the mask HH
            // is hex. The entry goes to the cartridge in hand, like those of read-flip and fault.
            if ((a != "flash" && a != "ram") || !number(b, n, 0) || n < 0 || !number(c, m, 16))
                return fail("bad-cell needs flash|ram OFFSET HH");
            dev->bad_cells.push_back(
                {a == "flash", static_cast<size_t>(n), static_cast<uint8_t>(m)});
        } else if (key == "read-flip") {
            std::string c;
            int64_t pass = 0;
            in >> a >> b >> c;
            if (!number(a, pass) || pass < 1 || !number(b, n, 0) || n < 0 || !number(c, m, 16))
                return fail("read-flip needs PASS OFFSET HH");
            dev->read_flips.push_back(
                {static_cast<int>(pass), static_cast<size_t>(n), static_cast<uint8_t>(m)});
        } else if (key == "fault") {
            Fault f;
            in >> a;
            if (a == "start") {
                f.trigger = Trigger::start;
                in >> b;
                if (!number(b, n)) return fail("fault start needs COUNT");
                // Device::find takes one off the count at each use and passes over faults at 0, so
                // `fault start 2 nak` serves two starts and then no more.
                f.count = static_cast<int>(n);
            } else if (a == "slice") {
                f.trigger = Trigger::slice;
                std::string bank, slice, count;
                in >> bank >> slice >> count;
                int64_t bk = 0, sl = 0, ct = 0;
                if (!number(bank, bk) || !number(slice, sl) || !number(count, ct))
                    return fail("fault slice needs BANK SLICE COUNT");
                // Device::find compares both numbers, so the fault waits until exactly this slice
                // of this bank comes up.
                f.bank = static_cast<int>(bk);
                f.slice = static_cast<int>(sl);
                f.count = static_cast<int>(ct);
            } else if (a == "status" || a == "erase") {
                f.trigger = a == "status" ? Trigger::status : Trigger::erase;
                // These triggers have no COUNT, but find still uses one up each time and skips a
                // fault at 0. About a thousand million uses stands in for no limit.
                f.count = 1 << 30;
            } else {
                return fail("unknown fault trigger '" + a + "'");
            }
            std::string why;
            // parse_action does not know the line, so its message goes through fail, which puts
            // the number in front.
            if (!parse_action(in, f, why)) return fail(why);
            // Order matters, as find takes the first match with uses left: after `fault start 1
            // nak` and `fault start 2 silence`, the first start gets the NAK and the next two get
            // silence.
            dev->faults.push_back(f);
        } else {
            return fail("unknown directive '" + key + "'");
        }
    }
    // No line follows the last cartridge to close it. Without a box, this is where patches to the
    // device's own flash get their checksums.
    return close_step();
}

} // namespace

bool parse_scenario(const std::string& text, Scenario& s, std::string& error) {
    // Each line's part: 0 for the lines before the first `for`, k for the
    // lines of the k-th section; the `for` lines themselves belong to none.
    std::vector<std::string> lines;
    std::vector<size_t> part;
    std::vector<std::string> serials;
    std::vector<int> for_lines;
    // The largest size_t, which no section number reaches, so text_of blanks the `for` lines in
    // every part.
    const size_t none = static_cast<size_t>(-1);
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
            // The comment is cut off before looking for the word, so a commented-out `for` starts
            // no section. Without a #, find gives npos and substr takes the whole line.
            std::istringstream words(line.substr(0, line.find('#')));
            std::string key, serial, more;
            words >> key >> serial >> more;
            if (key != "for") {
                // The number of `for` lines seen so far is also the number of the section the line
                // is in, and 0 before the first.
                part.push_back(serials.size());
                continue;
            }
            if (serial.empty() || !more.empty()) {
                error = "scenario line " + std::to_string(lines.size()) + ": for needs SERIAL";
                return false;
            }
            serials.push_back(serial);
            for_lines.push_back(static_cast<int>(lines.size()));
            part.push_back(none);
        }
    }
    // A part keeps its lines where they are, so that a mistake names its line.
    auto text_of = [&](size_t k) {
        std::string out;
        for (size_t i = 0; i < lines.size(); i++)
            out += (part[i] == 0 || part[i] == k ? lines[i] : "") + "\n";
        return out;
    };
    // Taken before the shared lines change s, because every section replays them itself. Starting
    // from the parsed s would add each shared fault and reader a second time. Without sections
    // nothing is replayed, so the memories need not be copied.
    const Scenario start = serials.empty() ? Scenario() : s;
    if (!parse_part(text_of(0), s, error, for_lines.empty() ? 0 : for_lines[0])) return false;
    for (size_t k = 1; k <= serials.size(); k++) {
        const std::string& serial = serials[k - 1];
        std::string where = "scenario line " + std::to_string(for_lines[k - 1]) + ": ";
        bool on_bus = false;
        for (const readers::Reader& r : s.bus.readers)
            on_bus = on_bus || r.serial == serial;
        // The bus in s is complete by now, as the shared lines are parsed and sections may not
        // change it.
        if (!on_bus) {
            error = where + "for " + serial + ": no reader " + serial + " on the bus";
            return false;
        }
        for (const Section& earlier : s.sections)
            if (earlier.serial == serial) {
                error = where + "for " + serial + " a second time";
                return false;
            }
        Section own{serial, start};
        // The first `for` is passed for every section, so the shared lines above it may speak of
        // the bus and the section's own may not.
        if (!parse_part(text_of(k), own.scenario, error, for_lines[0])) return false;
        // The copy of start may carry sections that s already had; a section holds none of its
        // own.
        own.scenario.sections.clear();
        // Moved, so that the flash and RAM images are not copied again.
        s.sections.push_back(std::move(own));
    }
    return true;
}

// A file that cannot be opened is reported without a line number and leaves s untouched. Otherwise
// the whole text is read first, because parse_scenario goes over it more than once.
bool load_scenario(const std::string& path, Scenario& s, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read scenario " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), s, error);
}

} // namespace emu
