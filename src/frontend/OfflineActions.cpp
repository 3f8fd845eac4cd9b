#include "frontend/Actions.h"

#include "backups/SaveBackup.h"
#include "engine/Digest.h"
#include "engine/Offline.h"
#include "files/Interrupt.h"
#include "files/MemoryImage.h"
#include "files/OutputFile.h"
#include "frontend/Archive.h"
#include "frontend/Batch.h"
#include "frontend/CameraPhotos.h"
#include "frontend/DumpLog.h"
#include "frontend/ImageReport.h"
#include "frontend/Readers.h"
#include "frontend/SaveReport.h"
#include "frontend/Version.h"
#include "frontend/WireTrace.h"
#include "frontend/WriteGuard.h"
#include "frontend/kelvmain.h"
#include "image/RomImage.h"
#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/i18n.h"
#include "platform/api/clock.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace actions {

// The banner's first line, then the build's version.
int show_version() {
    console->print(::banner_name() + "\n");
    console->print(version_text());
    console->line();
    output::field("version", version_number());
    if (*git_description() != '\0') output::field("git", git_description());
    output::result(RES_SUCCESS);
    return 0;
}

} // namespace actions

using namespace actions;

// An offline action: it works on the file named last and never opens the
// device (its row starts with the banner only, so the controller selector is
// left alone). Like every action it prints the banner first; a missing name
// is ">Error opening file." as for the transfers. Exit status 0 when the file
// passed, 1 when it did not or cannot be read; warnings keep 0. With -json
// the result document carries the file and the facts, and the result code
// says why a check failed (file_read, file_size, failure).
int check_image() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    return ImageReport::check_file(name, settings->dat);
}

// Offline like --check: exit status 0 when every check that applies passes
// (or none applies), 1 when one fails, the file is blank or cannot be read.
int check_save() {
    std::string name = settings->filename;
    if (!have_file_name(name)) return 1;
    return SaveReport::check_file(name);
}

int list_backups() {
    std::string dir = backup::directory();
    if (dir.empty()) {
        say(_(">No home directory: set HOME or XDG_STATE_HOME."));
        return 1;
    }
    output::field("directory", dir);
    engine::BackupListing listing = engine::list_backups(dir);
    if (!listing.readable) {
        output::result(RES_FILE_READ);
        say(printf_text(_(">Cannot read the backups: %s"), listing.why.c_str()));
        return 1;
    }
    output::result(RES_SUCCESS);
    if (listing.backups.empty()) {
        say(printf_text(_("No save backups in %s"), shown(dir).c_str()));
        return 0;
    }
    say(printf_text(_("Save backups in %s, newest first:"), shown(dir).c_str()));
    for (const engine::BackupFacts& f : listing.backups) {
        const backup::Entry& e = f.entry;
        if (e.damaged) {
            // Such as what a store cut short by a crash leaves: no save to restore.
            say(printf_text(_(">Damaged, not a backup (%lld bytes, no save size): %s"), e.size,
                            shown(e.path).c_str()));
            output::emit({{"event", "damaged_backup"}, {"size", e.size}, {"file", e.path}});
            continue;
        }
        std::string crc = f.crc32.empty() ? "--------" : f.crc32;
        std::string size = e.size % 1024 == 0 ? printf_text("%lld KB", e.size / 1024)
                                              : printf_text("%lld B", e.size);
        std::string word = SaveReport::verdict_word(f.verdict);
        if (!word.empty()) word += "  ";
        say(printf_text("%s  %-16s  %6s  CRC32 %s  %s%s", f.date.c_str(), f.title.c_str(),
                        size.c_str(), crc.c_str(), word.c_str(), shown(e.path).c_str()));
        nlohmann::ordered_json entry = {{"event", "backup"}, {"title", f.title}, {"date", f.date},
                                        {"size", e.size},    {"crc32", crc},     {"file", e.path}};
        if (f.verdict != SaveCheck::Verdict::none)
            entry["save_check"] = SaveReport::verdict_key(f.verdict);
        output::emit(entry);
    }
    say(_("A backup is kept only when two reads of the save agree, the cartridge still seated."));
    return 0;
}

namespace {

// A whole number from 1 to MAX_SCALE, or 0.
int scale_factor(const std::string& text) {
    if (text.empty()) return 1;
    if (text.size() > 1 || text[0] < '1' || text[0] > '0' + MAX_SCALE) return 0;
    return text[0] - '0';
}

} // namespace

// Works on a file and never opens the device; the banner comes first, as for
// every action.
int camera_photos() {
    camera_export_t request;
    request.save = settings->filename;
    if (!have_file_name(request.save)) return 1;
    request.out_dir = settings->out_dir;
    request.force = settings->force;
    request.scale = scale_factor(settings->scale);
    if (request.scale == 0) {
        console->print(std::string(_(">Bad --scale (a whole number from 1 to 8): ")) +
                       settings->scale);
        console->line();
        output::result(RES_FAILURE);
        output::field("scale", settings->scale);
        return 1;
    }
    return export_camera_photos(request);
}
