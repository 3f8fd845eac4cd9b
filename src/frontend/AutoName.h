// -autoname: a dump is read to a temporary name in the target directory and,
// once it is whole and identified, given its own name: the dump list's name
// for it, or the header title and the CRC32, never replacing a file.
#pragma once

#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include <string>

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

// The directory the FILE argument names (`given` empty: the working
// directory); false after saying why it cannot take the dump.
bool usable_directory(const std::string& given, std::string& dir);
// The same, held open in `folder` for the names made in it: a link the user
// named is followed once, here, and never again.
bool usable_directory(const std::string& given, std::string& dir, platform::Folder& folder);
// A new file in `folder` for the read, `made` holding it: a fresh hidden name
// where one is taken, never a file that was there. Its path, or empty after
// saying why there is none.
std::string temporary(const platform::Folder& folder, const std::string& ext,
                      platform::Handle& made);

struct placed_t {
    bool ok = false;
    std::string path;     // the dump's name once placed
    std::string why;      // the system's text when it could not be placed
    platform::Handle log; // its log's name, made empty and new for the log
};

// Renames `temp` (a name in `folder`) to base+ext, or base-2+ext, base-3+ext,
// ... where a file (or its log) has that name, and makes the log's name beside
// it first (unless `with_log` is false: data that gets no log); nothing is ever
// replaced or opened through a link.
placed_t place(const platform::Folder& folder, const std::string& temp, const std::string& base,
               const std::string& ext, bool with_log = true);

// The no-replace rename within the folder; tests put a failing one here.
extern int (*move_file)(const platform::Folder& folder, const std::string& from,
                        const std::string& to);

// The base name the ROM dump of this run was given, for the save after it.
void remember_rom(const std::string& base);
const std::string& rom_base();

} // namespace autoname
