// The work on files that needs no reader, as facts for any front end to word:
// a save file's check and the save backups kept.
#pragma once

#include "backups/SaveBackup.h"
#include "image/SaveCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

struct SaveFile {
    enum class Outcome { ok, too_large, not_regular, failed };
    Outcome outcome = Outcome::failed;
    int error = 0;   // for failed: the system's error number
    size_t size = 0; // as found, also when too large
    std::vector<uint8_t> bytes;
    // For ok with bytes: the checks over them; `header` (from 0x134, may be
    // null) is the cartridge's when known.
    SaveCheck::report_t report{};
};

// Reads a save (at most 1 MB, a regular file only) and checks it.
SaveFile check_save_file(const std::string& path, const uint8_t* header = nullptr);

struct BackupFacts {
    backup::Entry entry;
    std::string title; // the name's title, '_' shown as ' '
    std::string date;  // YYYY-MM-DD HH:MM:SS
    std::string crc32; // empty when the file could not be read
    SaveCheck::Verdict verdict = SaveCheck::Verdict::none;
};

struct BackupListing {
    bool readable = true;
    std::string why;                  // when not readable
    std::vector<BackupFacts> backups; // newest first, damaged ones among them
};

// The backups in `dir` (the front end says where they are kept).
BackupListing list_backups(const std::string& dir);

} // namespace engine
