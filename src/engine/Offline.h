// The work on files that needs no reader, as facts for any front end to word:
// a ROM image's check, a save file's check and the save backups kept.
#pragma once

#include "backups/SaveBackup.h"
#include "image/DumpIndex.h"
#include "image/DumpLists.h"
#include "image/RomAccumulator.h"
#include "image/RomImage.h"
#include "image/SaveCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// A ROM image file handed to an accumulator in pieces: none of it is held,
// and a size no cartridge has is refused before a byte is read.
struct ImageFile {
    enum class Outcome { ok, bad_size, not_regular, failed };
    Outcome outcome = Outcome::failed;
    int error = 0;   // for failed: the system's error number
    size_t size = 0; // as found, also for bad_size
};
ImageFile read_image_file(const std::string& path, RomImage::Accumulator& into);

// Where the dump lists are, as the front end finds them: the index's file,
// the lists in the order they are looked in, and the one the
// user named, whose absence counts as a problem.
struct ListPlaces {
    std::string index;
    std::vector<std::string> files;
    std::string extra;
};

// A dump list that could not be used, and why.
struct ListProblem {
    std::string path;
    DumpLists::Load load;
    std::string why;
};

struct DumpListSet {
    std::vector<DumpLists::list_t> lists;
    std::vector<ListProblem> problems;
    // Why the lists were parsed without their index, when they were.
    DumpLists::Refusal refusal;
};

// Each file once (the same file under two names counts once), through the
// index when it opens, parsed whole otherwise.
DumpListSet load_dump_lists(const ListPlaces& places);

// What an image is: its size, header, checksums and fit, its hashes, and the
// lists' entries that know it.
struct ImageFacts {
    size_t size = 0;
    RomImage::check_t check{};
    RomImage::hashes_t hashes;
    bool hashed = false;
    std::vector<DumpLists::match_t> matches;
    // A mirrored image is also looked up by the part that repeats.
    std::vector<DumpLists::match_t> part_matches;
};

// The facts of the image whose bytes `seen` gathered; needs seen.has_header().
ImageFacts examine_image(const RomImage::Accumulator& seen, const DumpListSet& lists);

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
