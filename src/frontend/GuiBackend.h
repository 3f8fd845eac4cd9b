// The page's backend over the engine: the readers on the bus, the cartridge,
// the operations as the command line runs them and the library folder. Every
// word it gives is the command line's, caught instead of printed.
#pragma once

#include "gui/Backend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace frontend {

class GuiBackend : public gui::Backend {
public:
    // `library`: the folder dumps go into, made already.
    explicit GuiBackend(std::string library);
    ~GuiBackend() override;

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

    struct Running;
    struct Album;

private:
    std::string folder;
    std::mutex mutex;                                     // guards what follows
    std::map<std::string, Running*> running;              // by reader id
    std::map<std::string, std::string> save_checks;       // by reader id, after a backup
    std::map<std::string, std::shared_ptr<Album>> albums; // by save name

    // `changes`: the operation changes the cartridge (all but the backup).
    template <class Body>
    gui::Outcome operate(const std::string& reader, gui::Feed& feed, Body body,
                         bool changes = true);
    std::shared_ptr<Album> album_of(const std::string& save);
};

} // namespace frontend
