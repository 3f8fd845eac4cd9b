/*
 * Turns the command line into one action on the cartridge and an exit status. main() sets default
 * sizes, parse_params() replaces them and picks an action number, and main() calls the function
 * for it. The actions that move or erase data open the device, fill in a job's fields and run it;
 * the job closes the port itself. Reads and writes are run with an interrupt handler armed, which
 * sets the job's cancel flag. The settings and console globals are shared by these steps, so the
 * settings must be complete before an action starts.
 */
#include "kelvmain.h"
#include "Console.h"
#include "EraseThread.h"
#include "Interrupt.h"
#include "LocaleDir.h"
#include "Logic.h"
#include "OutputFile.h"
#include "ReadFlashThread.h"
#include "ReadRamThread.h"
#include "Settings.h"
#include "USBPortWin.h"
#include "WriteFlashThread.h"
#include "WriteRamThread.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

// Both objects last until the process ends. The members written as Settings:: are static and
// belong to no object, which is how the jobs reach dap without being given it.
Settings* settings = new Settings;
Console* console = new Console;

namespace {

const char* const BANNER = "Kelvane CLI v0.23\n"
                           "Game Boy cartridge reader and flasher for the command line";

// Which size the next argument holds, after --ram or --rom.
enum class Pending { none, ram, rom };

// Taking an unsigned makes a byte print as a number, where a stream would print an unsigned char
// as a character. No prefix or padding is added: 10 gives "a".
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

// A failure is printed here, so callers only return 1. They must not read `status` then. The port
// lives no longer than this call.
int status_query(status_t* status) {
    std::unique_ptr<USBPort> port(new USBPort);
    int result = Logic::read_status(port.get(), "", 1, 0, 0, status);
    if (result != RES_SUCCESS) print_error(result);
    return result;
}

// The job travels as void* and is cast back to the type it went in as. It must outlive the armed
// period. canceled() only sets an atomic flag, which the transfer loops look at between packets.
// `temp_path` is null for a write, which makes no output file.
template <class Job> void arm_cancel(Job* job, const char* temp_path) {
    interrupt::arm([](void* j) { static_cast<Job*>(j)->canceled(); }, job, temp_path);
}

// Reports what became of an earlier file and gives the read's exit status.
int finish_output(OutputFile& out, int result) {
    // finish() is told whether the read succeeded and runs before kept_existing() is asked. If it
    // fails, its code replaces the read's own, so even a complete read ends with RES_FILE_WRITE.
    if (!out.finish(result == RES_SUCCESS)) {
        print_error(RES_FILE_WRITE);
        result = RES_FILE_WRITE;
    }
    if (out.kept_existing()) {
        console->print(_(">Existing file kept unchanged."));
        console->line();
    }
    return exit_status_for(result);
}

} // namespace

void print_error(int code) {
    const char* message = nullptr;
    // N_ only marks the texts for translation; the lookup is the gettext call below. A code
    // without a case leaves `message` null and prints just the line end.
    switch (code) {
    case RES_SUCCESS: message = N_(">Success!"); break;
    case RES_FAILURE: message = N_(">Operation failure."); break;
    case RES_CANCELED: message = N_(">Canceled."); break;
    case RES_TIMEOUT: message = N_(">Timeout!"); break;
    case RES_FILE_OPEN: message = N_(">Error opening file."); break;
    case RES_FILE_WRITE: message = N_(">File write error."); break;
    case RES_FILE_READ: message = N_(">File read error."); break;
    case RES_SEND: message = N_(">Error sending data to device."); break;
    case RES_PORT_OPEN: message = N_(">Error opening COM port."); break;
    case RES_FILE_SIZE: message = N_(">Bad file size."); break;
    default: break;
    }
    if (message != nullptr) console->print(gettext(message));
    console->line();
}

void help() {
    static const char* const lines[] = {
        N_("USAGE:\n"),
        N_("kelv <action> [options] [file]\n"),
        nullptr,
        N_("ACTIONS:\n"),
        N_("--status:       Show cartridge information\n"),
        N_("--read-rom:     Read Cartridge ROM Memory (Game)\n"),
        N_("--write-rom:    Write cartridge ROM Memory\n"),
        N_("--erase-rom:    Clear cartridge ROM Memory\n"),
        N_("--read-ram:     Read cartridge RAM Memory (Saves)\n"),
        N_("--write-ram:    Write cartridge RAM Memory\n"),
        N_("--erase-ram:    Clear cartridge RAM Memory\n"),
        nullptr,
        N_("OPTIONS:\n"),
        N_("--rom <num>:    ROM Size:\n"),
        N_("                0=32Kb, 1=64Kb, 2=128Kb, 3=256Kb, 4=512Kb, 5=1Mb\n"),
        N_("                6=2Mb, 7=4Mb, 8=8Mb\n"),
        N_("--ram <num>:    RAM Size:\n"),
        N_("                0=2KB, 1=8KB, 2=32KB, 3=128KB\n"),
    };
    console->line();
    for (const char* text : lines) {
        if (text == nullptr)
            console->line();
        else
            console->print(gettext(text));
    }
    console->line();
}

int parse_params(int, char** argv) {
    // The order is tied to the switch below and to the one in main(): from index 7 on, an entry's
    // action number is its index less 6, so "--read-rom" at 8 is action 2 and "--get-ram-size" at
    // 16 is action 10. A name put in between shifts all that follow.
    static const char* const names[] = {
        N_("-12bit"),         N_("-longer"),     N_("-default"),   N_("-datapoll"),
        N_("-showbbl"),       N_("-lowspeed"),   N_("-highspeed"), N_("--status"),
        N_("--read-rom"),     N_("--write-rom"), N_("--read-ram"), N_("--write-ram"),
        N_("--erase-rom"),    N_("--erase-ram"), N_("--help"),     N_("--get-rom-size"),
        N_("--get-ram-size"),
    };
    int action = 0;
    Pending pending = Pending::none;
    for (char** arg = argv + 1; *arg != nullptr; arg++) {
        // Each argument overwrites the name, so the file has to come last on the command line.
        settings->filename = *arg;
        // The argument after --ram or --rom is taken as its number and not compared with the
        // options. atoi gives 0 for text that is no number, which selects the first size. Without
        // a following argument the default size stays.
        if (pending != Pending::none) {
            if (pending == Pending::ram)
                settings->setRam(std::atoi(*arg));
            else
                settings->setFlash(std::atoi(*arg));
            pending = Pending::none;
            continue;
        }
        for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); i++) {
            // Compared in translated form, so a catalogue that translates an option changes what
            // has to be typed. --ram and --rom below are compared as they stand.
            if (std::strcmp(*arg, gettext(names[i])) != 0) continue;
            switch (i) {
            case 0: Settings::algorythm = 1; break;
            case 1: Settings::dap = 0; break;
            case 2: Settings::dap = 1; break;
            case 3: Settings::dap = 2; break;
            case 4: Settings::showbbl = true; break;
            case 5: Settings::speed = 0; break;
            case 6: Settings::speed = 2; break;
            // A later action replaces an earlier one; 0 is left when none was given.
            default: action = i - 6; break; // "--status" is action 1
            }
        }
        if (std::strcmp(*arg, "--ram") == 0) pending = Pending::ram;
        if (std::strcmp(*arg, "--rom") == 0) pending = Pending::rom;
    }
    return action;
}

int show_info() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;

    console->print(_("\n--Device information--"));
    console->line();
    console->print(_("Device firmware version:"));
    // Four numbers without padding: 0, 1, 2 and 3 print as 01.23.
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
    // The title, sizes and checksum are shown only when the logo matched.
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
        // The boot block text above has no line end. The other branch's heading begins with one;
        // here it has to be added.
        if (Settings::showbbl) console->line();
        console->print(_("Game logo signature is incorrect.\n"));
        console->print(_("Cartridge is blank, damaged or not connected."));
        console->line();
    }
    return 0;
}

namespace {

// Ends the process with 10 + the row of the first of `rows` rows whose text is
// `size`; returns 0 when none is.
template <size_t N>
int size_exit(const code_text_t (&table)[N], int rows, const char* label, const char* size) {
    console->print(label);
    console->print(size);
    console->line();
    // The text must match letter for letter. Leaving through std::exit skips the destructors of
    // local objects, but the port is already gone by then, as status_query() owned it.
    for (int i = 0; i < rows && i < int(N); i++)
        if (std::strcmp(size, table[i].text) == 0) std::exit(10 + i);
    return 0;
}

} // namespace

// The row sets the exit status, not the code: "1MB" is row 5 and gives 15. get_romsize() searches
// the first 7 rows, so the last three sizes give 0. Reordering rows changes the statuses that
// callers see.
const code_text_t rom_s[10] = {
    {0x00, "32KB"}, {0x01, "64KB"}, {0x02, "128KB"}, {0x03, "256KB"}, {0x04, "512KB"},
    {0x05, "1MB"},  {0x06, "2MB"},  {0x52, "1.1MB"}, {0x53, "1.2MB"}, {0x54, "1.5MB"},
};

// All five rows are searched: "8KB" is row 2 and gives 12.
const code_text_t ram_s[5] = {
    {0x00, "0KB"}, {0x01, "2KB"}, {0x02, "8KB"}, {0x03, "32KB"}, {0x04, "128KB"},
};

int get_romsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    return size_exit(rom_s, 7, _("ROM size: "), status.rom_size);
}

int get_ramsize() {
    status_t status;
    if (status_query(&status) != RES_SUCCESS) return 1;
    return size_exit(ram_s, 5, _("RAM size: "), status.ram_size);
}

namespace {

// A job with its port, the device opened; both null after a port that did not open.
template <class Job> struct Opened {
    std::unique_ptr<Job> job;
    std::unique_ptr<USBPort> port;
    // Tests the job alone, which is enough because open_device() fills or empties both pointers
    // together.
    explicit operator bool() const { return job != nullptr; }
};

template <class Job> Opened<Job> open_device() {
    Opened<Job> o{std::unique_ptr<Job>(new Job), std::unique_ptr<USBPort>(new USBPort)};
    // The job does not own the port. Returning `o` moves only the unique_ptrs, so this address
    // stays valid as long as the pair is kept.
    o.job->port = o.port.get();
    if (o.port->open_port("")) return o;
    print_error(RES_PORT_OPEN);
    return Opened<Job>();
}

// Runs a read job into `out`, with Ctrl-C handled, and gives the exit status.
template <class Job> int run_read(Job& job, OutputFile& out) {
    // Armed just around run(). It is disarmed before finish_output() deals with the temporary
    // file, and run() has closed that file by then.
    arm_cancel(&job, out.temp_path());
    job.run();
    interrupt::disarm();
    return finish_output(out, job.result);
}

// Opens the image of a write and takes its size in KB with `measure`; 0 after
// reporting why not, with the port closed.
int open_image(const std::string& name, AbstractPort& port, FILE*& file,
               int16_t (*measure)(FILE*)) {
    // `file` is the job's own field. After a success the job closes it at the end of the transfer;
    // after a bad size it is closed here and set to null, so that no closed handle stays behind.
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        print_error(RES_FILE_OPEN);
        port.close_port();
        return 0;
    }
    int kb = measure(file);
    if (kb == 0) {
        print_error(RES_FILE_SIZE);
        port.close_port();
        std::fclose(file);
        file = nullptr;
    }
    return kb;
}

void announce_write(const char* heading, const std::string& name, int kb) {
    console->print(std::string(heading) + name + "\n");
    std::fputs(_("File size: "), stdout);
    std::printf("%d KB\n", kb);
}

} // namespace

int read_flash() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    Opened<ReadFlashThread> device = open_device<ReadFlashThread>();
    if (!device) return 1;
    // Looked for anywhere in the name: "game.gbc" stays as it is, "game" becomes "game.gb".
    if (name.find(".gb") == std::string::npos && name.find(".gbc") == std::string::npos &&
        name.find(".sgb") == std::string::npos)
        name += ".gb";
    ReadFlashThread& job = *device.job;
    OutputFile out(name);
    // May be null. The job checks for that, closes the port and ends with RES_FILE_OPEN, so the
    // failure takes the same way out as any other.
    job.file = out.open();
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    // A ROM bank is 16 KB, so 512 KB makes 32 banks.
    job.banks = settings->getFlash() / 16;
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    console->print(std::string(_("Reading data from ROM to file: ")) + name + " ...");
    console->line();
    return run_read(job, out);
}

int write_flash() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    Opened<WriteFlashThread> device = open_device<WriteFlashThread>();
    if (!device) return 1;
    WriteFlashThread& job = *device.job;
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    int kb = open_image(name, *device.port, job.file, Logic::flash_file_size);
    if (kb == 0) return 1;
    // The image decides how much is written; the --rom size plays no part.
    job.banks = kb / 16;
    announce_write(_("Writing data to ROM from file: \n"), name, kb);
    arm_cancel(&job, nullptr);
    job.run(); // returns only after a success
    interrupt::disarm();
    return 0;
}

int read_ram() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    Opened<ReadRamThread> device = open_device<ReadRamThread>();
    if (!device) return 1;
    if (name.find(".sav") == std::string::npos) name += ".sav";
    ReadRamThread& job = *device.job;
    OutputFile out(name);
    job.file = out.open();
    job.mbc = static_cast<uint8_t>(settings->getMbc());
    job.algorythm = static_cast<uint8_t>(Settings::algorythm);
    // 2 / 8 would give no banks at all, so a 2 KB RAM counts as one bank and the flag makes the
    // job stop after its first 2 KB. Otherwise 32 KB gives 4 banks.
    job.ram2k = settings->getRam() == 2;
    job.banks = job.ram2k ? 1 : settings->getRam() / 8;
    console->print(std::string(_("Reading data from RAM to file:\n")) + name);
    console->line();
    return run_read(job, out);
}

int write_ram() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    Opened<WriteRamThread> device = open_device<WriteRamThread>();
    if (!device) return 1;
    WriteRamThread& job = *device.job;
    job.mbc = static_cast<unsigned char>(settings->getMbc());
    int kb = open_image(name, *device.port, job.file, Logic::ram_file_size);
    if (kb == 0) return 1;
    // As in read_ram(), 2 KB is one shortened bank, but here the size comes from the file and not
    // from --ram.
    job.ram2k = kb == 2;
    job.banks = job.ram2k ? 1 : kb / 8;
    announce_write(_("Writing data to RAM from file:\n"), name, kb);
    arm_cancel(&job, nullptr);
    job.run();
    interrupt::disarm();
    return exit_status_for(job.result);
}

namespace {

// `param` depends on the target: the algorithm for flash, the number of the last bank for RAM.
// EraseThread has no canceled(), so nothing is armed and run() lasts until the ACK or its time
// limit.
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
    // Banks of 8 KB counted from 0: 32 KB has four, the last being 3, and 128 KB has sixteen, the
    // last being 15. Other sizes are treated as a single bank.
    switch (settings->getRam()) {
    case 32: last_bank = 3; break;
    case 128: last_bank = 15; break;
    default: last_bank = 0; break;
    }
    return erase(1, last_bank, _("Erasing RAM memory..."));
}

#ifndef KELV_NO_MAIN
// Left out when KELV_NO_MAIN is defined, so that the functions above can be linked into a program
// with its own main().
int main(int argc, char** argv) {
    // Output that nobody reads any more must not end a transfer half way.
    std::signal(SIGPIPE, SIG_IGN);
    // The locale and catalogue must be in place before parse_params(), which compares options
    // through gettext.
    setlocale(LC_ALL, "");
    bindtextdomain("kelv", locale_directory().c_str());
    textdomain("kelv");
    // The entries that help() lists as 1Mb and 32KB. Set before the command line is read, so that
    // --rom and --ram can replace them.
    settings->setFlash(5);
    settings->setRam(2);
    // Cleared before the command line is read, so that "-12bit" reaches the jobs.
    Settings::algorythm = 0;
    int action = parse_params(argc, argv);

    console->print(BANNER);
    console->line();

    // No action and help end here, before anything touches the device.
    switch (action) {
    case 0:
        console->print(_(">> ERROR. No action specified, try --help"));
        console->line();
        return 1;
    case 8: help(); return 0;
    default: break;
    }
    // Has to precede the actions, which copy it into their jobs with getMbc().
    settings->setMbc(0);
    switch (action) {
    case 1: return show_info();
    case 2: return read_flash();
    case 3: return write_flash();
    case 4: return read_ram();
    case 5: return write_ram();
    case 6: return erase_flash();
    case 7: return erase_ram();
    case 9: return get_romsize();
    case 10: return get_ramsize();
    default: return 1;
    }
}
#endif
