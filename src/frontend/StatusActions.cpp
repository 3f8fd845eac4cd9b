/*
 * Asks the reader for one status exchange per action and turns the answer into console text,
 * result fields, an exit status or a transfer size. Every action here goes through the same query,
 * which reports its own failure, so callers just stop when it doesn't succeed. The status is
 * filled only on success and must not be read before that test. For automatic sizes, the header's
 * size is first checked for a refusal and only then announced and converted to the unit the read
 * wants.
 */
#include "frontend/Actions.h"

#include "backups/SaveBackup.h"
#include "engine/Digest.h"
#include "files/Interrupt.h"
#include "files/MemoryImage.h"
#include "files/OutputFile.h"
#include "frontend/Archive.h"
#include "frontend/Batch.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WireTrace.h"
#include "frontend/WriteGuard.h"
#include "frontend/kelvmain.h"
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

namespace actions {

// Gives lower-case digits without prefix or padding, so callers add "0x" themselves: 10 gives "a",
// shown as "0xa". The unsigned parameter also makes a byte-sized ID print as a number, where a
// stream would write it as a character.
std::string hex(unsigned value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// Returns the RES_ code, not an exit status. On failure the caller's status is left as it was and
// the dump log isn't told; the general error is printed first, then the explanation of a failed
// open when there is one.
int status_query(status_t* status) {
    engine::StatusOutcome got = reader().status();
    int result = got.code;
    if (result == RES_SUCCESS) *status = got.status;
    if (result == RES_SUCCESS) dumplog::saw_status(*status);
    if (result != RES_SUCCESS) print_error(result);
    if (got.open_failure) explain_open_failure(*got.open_failure);
    return result;
}

} // namespace actions

using namespace actions;

namespace {

// Every field of the report, raw codes beside their texts; the header's fields
// only where the report shows them, after a correct logo.
void describe_status(const status_t& status) {
    output::field("firmware_version", firmware_version(status));
    output::field("manufacturer_id", status.manufacturer_id);
    output::field("manufacturer", status.manufacturer);
    output::field("chip_id", status.chip_id);
    // The comparison with 1 gives the field a true or false; any value other than 1 counts as
    // false.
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

// Fills the result document first, then prints the same facts for the user. Returns 1 only when
// the query fails: a cartridge with a wrong logo is still a successful report and gives 0, but
// without title, type and sizes.
int show_info() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    output::result(RES_SUCCESS);
    describe_status(status);

    console->print(_("\n--Device information--"));
    console->line();
    console->print(_("Device firmware version:"));
    console->print(firmware_version(status));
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
        // The boot block text leaves its line open. The heading in the other branch starts with a
        // line break of its own; this message doesn't, so the line is ended here, and only when
        // that text was printed.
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
    // A negative row means the code isn't in the table, and a row at or past `compared` is known
    // but has no status; both give 0. The first row gives 10, which keeps sizes apart from the 1
    // that callers return for a failed query.
    int row = row_of(table, code);
    return row >= 0 && row < compared ? 10 + row : 0;
}

} // namespace

// The odd sizes after 8MB have no status.
int get_romsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    // With 9 rows compared the exit status runs from 10 to 18; a code found in a later row still
    // has its text printed but returns 0.
    return size_status(_("ROM size: "), status.rom_size, rom_sizes, 9, status.rom_size_code,
                       "rom_size");
}

int get_ramsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    // Six rows are compared here, so a known RAM size gives 10 to 15.
    return size_status(_("RAM size: "), status.ram_size, ram_sizes, 6, status.ram_size_code,
                       "ram_size");
}

namespace {

// Says why the header gives no size to read; false for a size it gives.
bool refused(const engine::HeaderSize& size) {
    const char* why = nullptr;
    switch (size.refusal) {
    case engine::HeaderSize::Refusal::logo:
        why = _("The cartridge header cannot be trusted: the logo check failed (blank, damaged or "
                "not connected).");
        break;
    case engine::HeaderSize::Refusal::checksum:
        why = _("The cartridge header cannot be trusted: its checksum is wrong.");
        break;
    // An unknown size code and a missing RAM land here too and return false without a message;
    // no_header_size tests for them after this call.
    default: return false;
    }
    console->print(why);
    console->line();
    return true;
}

// `text` must hold exactly one conversion for an unsigned value, since it is used as a printf
// format. With 0x%02x a code of 9 is shown as 0x09.
void refuse_size(const char* text, unsigned code) {
    console->print(printf_text(text, code));
    console->line();
}

void announce_size(size_t bytes) {
    console->print(std::string(_("Size from the cartridge header: ")) +
                   ImageReport::size_text(bytes));
    console->line();
}

} // namespace

namespace actions {

// True means the reason has been printed and the caller must stop; false means size.bytes can be
// used. `rom` changes only the wording for an unknown code, so that the advice names the option
// that fits the read.
bool no_header_size(const engine::HeaderSize& size, bool rom) {
    if (refused(size)) return true;
    if (size.refusal == engine::HeaderSize::Refusal::unknown_code) {
        if (rom)
            refuse_size(_("The cartridge header's ROM size code 0x%02x is unknown: give the size "
                          "with --rom N, without -autosize."),
                        size.code);
        else
            refuse_size(_("The cartridge header's RAM size code 0x%02x is unknown: give the size "
                          "with --ram N, without -autosize."),
                        size.code);
        return true;
    }
    if (size.refusal == engine::HeaderSize::Refusal::no_ram) {
        console->print(_("The cartridge has no save RAM, says its header."));
        console->line();
        return true;
    }
    return false;
}

// -autosize for a ROM read: the number of 16 KB banks the header gives, or 0
// after saying why there is none.
int header_rom_banks(status_t& status) {
    // Zero stands for a failed query as well as for a refused size, and both have been reported by
    // then. The caller's status stays filled after success, so read_flash can go on to use it for
    // the cartridge it expects.
    if (status_query(&status) != RES_SUCCESS) return 0;
    engine::HeaderSize size = engine::rom_size_from_header(status);
    if (no_header_size(size, true)) return 0;
    announce_size(size.bytes);
    // The division comes after the refusal test, so only an accepted size is converted: 32 KB,
    // 32768 bytes, gives 2 banks.
    return static_cast<int>(size.bytes / ROM_BANK_SIZE);
}

// -autosize for a RAM read: the RAM size in KB the header gives, or 0 after
// saying why there is none.
int header_ram_kb(status_t& status) {
    // On success the status is kept for the caller: read_ram later passes its header to the save
    // report.
    if (status_query(&status) != RES_SUCCESS) return 0;
    engine::HeaderSize size = engine::ram_size_from_header(status);
    if (no_header_size(size, false)) return 0;
    announce_size(size.bytes);
    // The result is in KB, not banks, as the RAM read takes it: 8192 bytes gives 8, and 2048 bytes
    // gives 2.
    return static_cast<int>(size.bytes / 1024);
}

} // namespace actions
