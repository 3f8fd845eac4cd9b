// The names a dump takes in a folder: a hidden one while it is read, then the
// dump list's name for it, or the header title and the CRC32, with a counter
// where a name is taken, never replacing a file. Errors come back as values.
#pragma once

#include "engine/Offline.h"
#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace autoname {

// Bytes a name may take before its counter and extensions, so that the dump's
// log (".log.json") still fits in a file name.
const size_t MAX_BASE = 200;

// `raw` made fit for a file name: separators, control characters and what
// else the system refuses in a name (on Windows ? * | " < > : and a trailing
// dot or blank) become '_', leading dots, dashes and blanks go, it is cut to
// `room` bytes on a UTF-8 character boundary, and a device's name gets a '_'
// after it. Empty when nothing is left.
std::string safe(const std::string& raw, size_t room = MAX_BASE,
                 platform::PathStyle style = platform::path_style());
// "TITLE-1a2b3c4d": the cleaned header title, then the CRC32.
std::string from_title(const std::string& title, const std::string& crc32);

// A ROM's name before its extension: the first name a dump list gives it
// that is left once made safe (`named_after` "dump_list"), else its title
// and CRC32 ("title"); empty when its hashes are not known.
std::string rom_base(const ImageFacts& facts, std::string& named_after);
// The title a ROM goes by when no dump list names it: the one the status
// exchange gave (`cartridge`, empty when none did), else the one the data's
// header holds (`head`, its first bytes); empty when neither is known.
std::string dump_title(const std::string& cartridge, const std::vector<uint8_t>& head);
// A save's: `rom_base` (the ROM dumped before it), else the cartridge's title
// (empty: none is known, "UNTITLED").
std::string save_base(const std::string& rom_base, const std::string& title);
// ".gbc" for a colour game, as the dump lists name them, else ".gb"; ".sav"
// for a save. `facts` null: the ROM was not examined.
const char* extension(bool rom, const ImageFacts* facts);

struct Temporary {
    std::string path;      // in the folder; empty when none could be made
    std::string name;      // the same, the bare name
    platform::Handle made; // the new file, for the read's output file
    int error = 0;         // the system's error number when there is none
};
// A new file in `folder` for the read: a fresh hidden name where one is
// taken, never a file that was there.
Temporary temporary(const platform::Folder& folder, const std::string& ext);

struct placed_t {
    bool ok = false;
    std::string path;     // the dump's name once placed
    std::string why;      // the system's text when it could not be placed
    int error = 0;        // and its number
    platform::Handle log; // its log's name, made empty and new for the log
};

// The no-replace rename within the folder: 0, or -1 with errno.
using Rename = int (*)(const platform::Folder& folder, const std::string& from,
                       const std::string& to);

// Renames `temp` (a name in `folder`) to base+ext, or base-2+ext, base-3+ext,
// ... where a file (or its log) has that name, and makes the log's name beside
// it first (unless `with_log` is false: data that gets no log); nothing is ever
// replaced or opened through a link. `rename` null: the folder's own.
placed_t place(const platform::Folder& folder, const std::string& temp, const std::string& base,
               const std::string& ext, bool with_log = true, Rename rename = nullptr);

} // namespace autoname
} // namespace engine
