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
#include "image/RomAccumulator.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/i18n.h"
#include "platform/api/clock.h"
#include "platform/api/paths.h"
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

bool have_file_name(const std::string& name) {
    // The last argument was kelv's own name or an option's value: the file was forgotten.
    if (settings->file_is_option) {
        say(_(">No file name given."));
        output::result(RES_FAILURE);
        output::field("message", "no_file_name");
        return false;
    }
    if (!name.empty()) return true;
    print_error(RES_FILE_OPEN);
    return false;
}

bool not_a_folder(const std::string& given, const std::string& target) {
    std::string last = platform::base_name(given);
    bool folder = last.empty() || last == "." || last == ".." ||
                  platform::file_facts(target).kind == platform::Kind::directory;
    if (!folder) return true;
    say(printf_text(_(">%s names a folder, not a file: give the dump a file name, or add "
                      "-autoname to name it inside that folder."),
                    given.c_str()));
    output::result(RES_FILE_OPEN);
    output::field("file", given);
    return false;
}

// Reports what became of the data and of an earlier file and gives the read's exit status.
int finish_output(OutputFile& out, int result) {
    if (!out.left_in().empty()) {
        output::field("kept_in", out.left_in());
        console->print(std::string(_(">The data read is kept in: ")) + shown(out.left_in()));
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
void describe_file(const std::string& name, bool whole, const digest_t* known) {
    output::field("file", name);
    // Size and hashes are worked out only for the JSON document. A file that cannot be digested
    // just leaves them out, and the action goes on.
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

// The names a read gives its file.
// The suffix test compares as the system compares names: Windows ignores case.
std::string rom_target(std::string name) {
    if (!platform::name_contains(name, ".gb") && !platform::name_contains(name, ".gbc") &&
        !platform::name_contains(name, ".sgb"))
        name += ".gb";
    return name;
}
std::string ram_target(std::string name) {
    if (!platform::name_contains(name, ".sav")) name += ".sav";
    return name;
}

engine::Session reader() {
    LinkOptions link;
    link.serial = Settings::device_serial();
    link.index = Settings::device_index;
    link.speed = Settings::speed;
    link.slowlink = Settings::slowlink;
    return engine::Session(link, reader_chosen());
}

engine::CartridgeOptions cartridge_options() {
    engine::CartridgeOptions cart;
    cart.mbc = static_cast<uint8_t>(settings->getMbc());
    cart.algorithm = static_cast<uint8_t>(Settings::algorithm);
    cart.dap = static_cast<uint8_t>(Settings::dap);
    return cart;
}

engine::Connection open_device() {
    engine::Connection device = reader().connect();
    if (device) return device;
    print_error(RES_PORT_OPEN);
    explain_open_failure(*device.failure());
    return device;
}

void report(int code) {
    if (code == RES_SUCCESS)
        print_success(Success::job);
    else
        print_error(code);
}

bool not_a_device(const std::string& target) {
    if (!platform::device_name(target)) return true;
    output::result(RES_FILE_OPEN);
    output::field("file", target);
    say(printf_text(_(">Cannot write %s: Windows keeps this name for a device (CON, PRN, AUX, "
                      "NUL, COM1-9, LPT1-9), whatever the folder or the extension; choose "
                      "another name."),
                    target.c_str()));
    return false;
}

} // namespace actions

using namespace actions;

namespace {

// The whole image of a write, read once: what the checks, the backup's
// comparison, the device and -verify all see. Empty after reporting why not.
std::vector<uint8_t> image_bytes(const std::string& name, int16_t (*measure)(FILE*)) {
    std::vector<uint8_t> data;
    FILE* file = platform::open_input(name);
    if (file == nullptr) {
        print_error(RES_FILE_OPEN);
        return data;
    }
    int kb = measure(file);
    if (kb == 0) {
        print_error(RES_FILE_SIZE);
        std::fclose(file);
        return data;
    }
    data.resize(static_cast<size_t>(kb) * 1024);
    bool whole = std::fread(data.data(), 1, data.size(), file) == data.size();
    std::fclose(file);
    if (!whole) {
        print_error(RES_FILE_READ);
        data.clear();
    }
    return data;
}

// The image's size and hashes for the result document, from the bytes the
// write uses.
void describe_image(const std::string& name, const std::vector<uint8_t>& image) {
    if (output::mode() != output::Mode::json) return describe_file(name, true);
    Digester digest;
    digest.update(image.data(), image.size());
    digest_t figures;
    describe_file(name, true, digest.finish(figures) ? &figures : nullptr);
}

void announce_write(const char* heading, const std::string& name, int kb) {
    console->print(std::string(heading) + shown(name) + "\n");
    console->print(std::string(_("File size: ")) + std::to_string(kb) + " KB\n");
}

} // namespace

int read_flash() {
    std::string name = settings->filename;
    archive::Dump dump(archive::Kind::rom);
    if (dump.naming() ? !dump.prepare(name, settings->file_is_option)
                      : !have_file_name(name) || !not_a_folder(name, rom_target(name)))
        return 1;
    if (!dump.naming() && !not_a_device(rom_target(name))) return 1;
    int banks = rom_banks(settings->getFlash());
    status_t seated;
    if (Settings::autosize && (banks = header_rom_banks(seated)) == 0) return 1;
    // A dump of another header is not this cartridge's; a batch has said what it expects.
    if (Settings::autosize && !expecting_cartridge()) expect_cartridge(&seated, false);
    // The dump lists are read now: once the data is in, it is named at once.
    if (dump.naming()) ImageReport::preload(settings->dat);
    Read read{engine::Stage::read_rom,
              {cartridge_options(), banks * ROM_BANK_SIZE / 1024},
              open_device()};
    if (!read.device) return 1;
    // Armed before the hidden file exists: a signal in between would leave it.
    arm_cancel(&read.cancel);
    if (dump.naming()) {
        if ((name = dump.temporary()).empty()) {
            interrupt::disarm();
            return 1;
        }
        hold_until_named();
    } else {
        name = rom_target(name);
    }
    OutputFile out = dump.naming() ? OutputFile(name, dump.take_file()) : OutputFile(name);
    FILE* file = out.open();
    // The report's facts are gathered as the dump is written: it is not read back.
    RomImage::Accumulator gathered;
    read.written = [&gathered](const unsigned char* data, size_t n) { gathered.update(data, n); };
    console->print(std::string(_("Reading data from ROM to file: ")) + shown(name) + " ...");
    console->line();
    int status =
        Settings::verify ? verified_read(read, file, out, name) : run_read(read, file, out, name);
    if (status != 0) {
        status = dump.failed(status);
        named();
        return status;
    }
    ImageReport::examined_t seen;
    status = ImageReport::after_read(name, gathered, settings->dat, &seen);
    status = dump.finish(name, status, &seen);
    named();
    return status;
}

std::vector<uint8_t> actions::rom_image(const std::string& name) {
    return image_bytes(name, Logic::flash_file_size);
}

int write_flash() {
    if (!have_file_name(settings->filename)) return 1;
    return write_rom_image(settings->filename, Settings::check, Settings::verify);
}

namespace actions {

int write_rom_image(const std::string& name, bool check, bool verify) {
    std::vector<uint8_t> image;
    if (verify || check) {
        image = image_bytes(name, Logic::flash_file_size);
        if (image.empty()) return 1;
    }
    // One status exchange first: a write that cannot fit never starts.
    if (check) {
        status_t status;
        if (status_query(&status) != RES_SUCCESS) return 1;
        if (!WriteGuard::rom_write(status, image)) return 1;
    }
    engine::Connection device = open_device();
    if (!device) return 1;
    describe_file(name, false);
    // Without a check or -verify, nothing read the image before the reader opened.
    if (image.empty() && (image = image_bytes(name, Logic::flash_file_size)).empty()) {
        device.close();
        return 1;
    }
    describe_image(name, image);
    int kb = static_cast<int>(image.size() / 1024);
    announce_write(_("Writing data to ROM from file: \n"), name, kb);
    Passes passes(verify ? 2 : 1);
    passes.next();
    engine::CancelToken cancel;
    arm_cancel(&cancel);
    Figures figures;
    int result = device.write_rom(cartridge_options(), image, figures, cancel);
    interrupt::disarm();
    if (result != RES_SUCCESS) {
        if (result == RES_DISCONNECTED) {
            print_error(result);
        } else {
            output::result(result);
            console->print(std::string(_(">> ERROR Write ROM: ")) + std::to_string(result));
            console->line();
        }
        return 1;
    }
    print_success(Success::rom_write);
    if (verify) return verify_write(image, engine::Stage::read_rom, passes);
    return 0;
}

} // namespace actions

int read_ram() {
    std::string name = settings->filename;
    archive::Dump dump(archive::Kind::ram);
    if (dump.naming() ? !dump.prepare(name, settings->file_is_option)
                      : !have_file_name(name) || !not_a_folder(name, ram_target(name)))
        return 1;
    if (!dump.naming() && !not_a_device(ram_target(name))) return 1;
    int kb = settings->getRam();
    status_t status;
    if (Settings::autosize && (kb = header_ram_kb(status)) == 0) return 1;
    // A save is named after the cartridge's title when no ROM of this run named it.
    status_t title;
    if (dump.naming() && !Settings::autosize && dumplog::status_title().empty() &&
        status_query(&title) != RES_SUCCESS)
        return 1;
    Read read{engine::Stage::read_ram, {cartridge_options(), kb}, open_device()};
    if (!read.device) return 1;
    arm_cancel(&read.cancel);
    if (dump.naming()) {
        if ((name = dump.temporary()).empty()) {
            interrupt::disarm();
            return 1;
        }
        hold_until_named();
    } else {
        name = ram_target(name);
    }
    OutputFile out = dump.naming() ? OutputFile(name, dump.take_file()) : OutputFile(name);
    FILE* file = out.open();
    console->print(std::string(_("Reading data from RAM to file:\n")) + shown(name));
    console->line();
    int result =
        Settings::verify ? verified_read(read, file, out, name) : run_read(read, file, out, name);
    if (result != 0) {
        result = dump.failed(result);
        named();
        return result;
    }
    SaveReport::after_read(name, Settings::autosize ? status.header : nullptr);
    result = dump.finish(name, result, nullptr);
    named();
    return result;
}

int write_ram() {
    if (!have_file_name(settings->filename)) return 1;
    return write_ram_image(settings->filename, Settings::backup, Settings::check, Settings::verify);
}

namespace actions {

int write_ram_image(const std::string& name, bool backup, bool check, bool verify) {
    std::vector<uint8_t> image;
    if (backup || verify || check) {
        image = image_bytes(name, Logic::ram_file_size);
        if (image.empty()) return 1;
    }
    Passes passes(1 + 2 * backup + verify);
    // The backup's status exchange tells whether the image fits, and which game the image is for.
    auto fits = [&image, check](const status_t& status) {
        if (check && !WriteGuard::ram_write(status, image.size())) return false;
        SaveReport::warn_image(image, status.logo_ok == 1 ? status.header : nullptr);
        return true;
    };
    if (backup && !back_up_save(static_cast<int>(image.size() / 1024), &image, passes, fits))
        return 1;
    // Without the backup the checks make their own status exchange, as a ROM write's do.
    if (!backup && check) {
        status_t status;
        if (status_query(&status) != RES_SUCCESS || !fits(status)) return 1;
    }
    engine::Connection device = open_device();
    if (!device) return 1;
    describe_file(name, false);
    // Without a backup or -verify, nothing read the image before the reader opened.
    if (image.empty() && (image = image_bytes(name, Logic::ram_file_size)).empty()) {
        device.close();
        return 1;
    }
    describe_image(name, image);
    int kb = static_cast<int>(image.size() / 1024);
    announce_write(_("Writing data to RAM from file:\n"), name, kb);
    passes.next();
    engine::CancelToken cancel;
    arm_cancel(&cancel);
    Figures figures;
    int result = device.write_ram(cartridge_options(), image, figures, cancel);
    interrupt::disarm();
    report(result);
    if (result != RES_SUCCESS) return 1;
    if (verify) return verify_write(image, engine::Stage::read_ram, passes);
    return 0;
}

} // namespace actions

namespace {

// The whole RAM up to `last_bank`, or the flash.
int erase(bool ram, uint8_t last_bank, const char* heading) {
    engine::Connection device = open_device();
    if (!device) return 1;
    console->print(heading);
    console->line();
    Figures figures;
    int result = ram ? device.erase_ram(cartridge_options(), last_bank, figures)
                     : device.erase_rom(cartridge_options(), figures);
    report(result);
    return exit_status_for(result);
}

} // namespace

int erase_flash() { return erase(false, 0, _("Erasing ROM memory...")); }

int erase_ram() {
    return erase_ram_banks(static_cast<uint8_t>(ram_banks(settings->getRam()) - 1),
                           Settings::backup);
}

namespace actions {

int erase_ram_banks(uint8_t last_bank, bool backup) {
    Passes passes(backup ? 3 : 1);
    // The device clears whole 8 KB banks, up to the last one named: a 2 KB
    // RAM loses its mirror with it, so the backup holds all of that.
    if (backup && !back_up_save((last_bank + 1) * 8, nullptr, passes)) return 1;
    passes.next();
    return erase(true, last_bank, _("Erasing RAM memory..."));
}

} // namespace actions
