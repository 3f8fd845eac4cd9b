// -autoname on the command line: the directory the user names, what is said
// when a name cannot be made, and the ROM's name the save after it takes. The
// rules of the names themselves are the engine's (engine/AutoName.h).
#pragma once

#include "engine/AutoName.h"
#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include <string>

namespace autoname {

// The engine's rules for the names, as the front end has always called them.
using engine::autoname::from_title;
using engine::autoname::MAX_BASE;
using engine::autoname::placed_t;
using engine::autoname::safe;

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

// engine::autoname::place through `move_file`.
placed_t place(const platform::Folder& folder, const std::string& temp, const std::string& base,
               const std::string& ext, bool with_log = true);

// The no-replace rename within the folder; tests put a failing one here.
extern engine::autoname::Rename move_file;

// The base name the ROM dump of this run was given, for the save after it.
void remember_rom(const std::string& base);
const std::string& rom_base();

} // namespace autoname
