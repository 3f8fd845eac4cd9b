/*
 * Puts the engine's naming rules to work for the command line: open the directory, make the
 * temporary file in it, then rename that file to its final name. A failure in the first two steps
 * is told here, while place() only hands back what the engine returns.
 */
#include "frontend/AutoName.h"

#include "messages/Console.h"
#include "messages/Format.h"
#include "platform/api/dirs.h"
#include "platform/api/paths.h"

#include <cstring>

namespace autoname {

namespace {

// Each thread's own: a station names the dumps of several readers at once.
thread_local std::string remembered;

int rename_in(const platform::Folder& folder, const std::string& from, const std::string& to) {
    return folder.rename_noreplace(from, to);
}

void cannot_put(const std::string& dir, int error) {
    say(printf_text(_(">Cannot put the dump in %s: %s"), shown(dir).c_str(), std::strerror(error)));
}

} // namespace

// place() reads this pointer at each call, so a replacement takes effect from the next dump, in
// all threads.
engine::autoname::Rename move_file = rename_in;

bool usable_directory(const std::string& given, std::string& dir) {
    platform::Folder folder;
    return usable_directory(given, dir, folder);
}

bool usable_directory(const std::string& given, std::string& dir, platform::Folder& folder) {
    // An empty name becomes "." before the trimming. `dir` is set even when the open then fails.
    dir = platform::without_trailing_separators(given.empty() ? "." : given);
    int error = folder.open(dir, true);
    if (error == 0) return true;
    cannot_put(dir, error);
    return false;
}

std::string temporary(const platform::Folder& folder, const std::string& ext,
                      platform::Handle& made) {
    engine::autoname::Temporary t = engine::autoname::temporary(folder, ext);
    made = std::move(t.made);
    if (t.path.empty()) cannot_put(folder.path(), t.error);
    return t.path;
}

placed_t place(const platform::Folder& folder, const std::string& temp, const std::string& base,
               const std::string& ext, bool with_log) {
    return engine::autoname::place(folder, temp, base, ext, with_log, move_file);
}

void remember_rom(const std::string& base) { remembered = base; }

// The reference is to the calling thread's own string, which its next remember_rom() changes.
const std::string& rom_base() { return remembered; }

} // namespace autoname
