// A scripted Backend for the page's tests: readers and cartridges in memory,
// operations whose progress moves in real time, files in a real library
// folder.
#pragma once

#include "gui/Backend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace fake {

struct Cartridge {
    bool seated = true;
    std::string title = "KELV DEMO";
    std::string dat_name = "Kelv Demo (World)";
    uint64_t rom = 64 << 10;  // the ROM the header gives
    uint64_t flash = 1 << 20; // what the chip holds
    uint64_t ram = 8 << 10;
    bool holds_game = true;
    bool camera = false;
    bool stall = false;  // each pass stops for 1.5 s after its third step
    uint8_t fill = 0x5a; // the ROM's bytes
};

class Backend : public gui::Backend {
public:
    // "one": a reader "A1" with a cartridge; "two": "A1" and "B2" with two
    // cartridges; "none": no reader, no permission for the one there.
    Backend(const std::string& scenario, std::string library);

    // How long one step of an operation takes (16 steps a pass).
    void set_step_ms(int ms) { step_ms = ms; }
    // The commands of the test programs: "insert R", "empty R", "hostile R",
    // "stall R".
    bool command(const std::string& line);
    // How many operations have started, for "nothing changed".
    int operations() const { return started; }

    gui::Readers readers() override;
    gui::Status status(const std::string& reader) override;
    gui::Outcome dump_rom(const std::string& reader, gui::Feed& feed) override;
    gui::Outcome back_up_save(const std::string& reader, gui::Feed& feed) override;
    gui::Outcome restore_backup(const std::string& reader, const std::string& backup,
                                gui::Feed& feed) override;
    gui::Outcome restore_file(const std::string& reader, const std::string& path,
                              gui::Feed& feed) override;
    gui::WriteChecks check_rom(const std::string& reader, const std::string& path) override;
    gui::Outcome flash_rom(const std::string& reader, const std::string& path, bool checked,
                           gui::Feed& feed) override;
    gui::Outcome erase_rom(const std::string& reader, gui::Feed& feed) override;
    gui::Outcome erase_ram(const std::string& reader, gui::Feed& feed) override;
    void cancel(const std::string& reader) override;
    gui::Library library() override;
    bool camera_photo(const std::string& save, int number, std::vector<uint8_t>& png) override;

private:
    // Runs `passes` of 16 steps each over `size` bytes; false when canceled.
    bool stalls(const std::string& reader);
    bool transfer(const std::string& reader, gui::Feed& feed,
                  std::initializer_list<const char*> passes, uint64_t size);
    bool keep_backup(const std::string& reader, gui::Feed& feed);
    Cartridge* cartridge(const std::string& reader);

    std::string folder;
    std::string diagnosis_cause;
    std::map<std::string, Cartridge> slots;
    std::map<std::string, std::atomic<bool>> canceled;
    std::map<std::string, gui::Dump> dumps;                  // by file name
    std::map<std::string, std::vector<gui::Backup>> backups; // by title, newest first
    std::map<std::string, std::string> save_checks;          // by reader
    int backup_count = 0;
    int step_ms = 40;
    std::atomic<int> started{0};
    std::recursive_mutex mutex;
};

} // namespace fake
