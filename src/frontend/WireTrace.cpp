/*
 * Hands a trace file to the platform layer only once it is open and proved to be none of the run's
 * own files; every earlier way out leaves the run untraced.
 */
#include "frontend/WireTrace.h"

#include "messages/Console.h"
#include "platform/api/files.h"
#include "platform/api/process.h"
#include "platform/api/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wire_trace {

void start(const std::vector<std::string>& files) {
    std::string named;
    // Unset and empty both mean that no trace was asked for, so neither warns.
    if (!platform::environment_value("KELV_TRACE", named) || named.empty()) return;
    const char* path = named.c_str();
    // Without waiting: a FIFO that nobody reads fails at once.
    bool created = false;
    std::FILE* file = platform::open_for_append(path, created);
    if (file == nullptr) {
        // On standard error, so that what the run prints stays as without a trace.
        if (errno == ENXIO)
            std::fprintf(stderr, _("kelv: warning: no wire trace: nothing reads the FIFO %s\n"),
                         path);
        else
            std::fprintf(stderr, _("kelv: warning: cannot write the wire trace to %s: %s\n"), path,
                         std::strerror(errno));
        return;
    }
    platform::FileId trace;
    // Compares file ids, not names, and only after the open: with KELV_TRACE=game.gb and a read
    // into a new game.gb, the open has just created that file, so the ids match.
    if (platform::file_id(file, trace)) {
        for (const std::string& name : files) {
            platform::FileId id;
            if (name.empty() || !platform::file_id(name, id) || !(id == trace)) continue;
            std::fclose(file);
            // A file that was there before the open is only closed, never removed.
            if (created) platform::remove_now(path);
            std::fprintf(stderr,
                         _("kelv: warning: no wire trace: %s is the file this run reads or "
                           "writes (%s)\n"),
                         path, name.c_str());
            return;
        }
    }
    start_wire_trace(file);
}

} // namespace wire_trace
