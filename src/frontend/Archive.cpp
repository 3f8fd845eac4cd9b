#include "frontend/Archive.h"

#include "backups/SaveBackup.h"
#include "engine/Digest.h"
#include "files/Interrupt.h"
#include "frontend/Actions.h"
#include "frontend/AutoName.h"
#include "frontend/DumpLog.h"
#include "image/Header.h"
#include "image/RomImage.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Output.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "results/Result.h"
#include "settings/Settings.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace archive {

namespace {

const char* extension(Kind kind, const ImageReport::examined_t* seen) {
    bool examined = seen != nullptr && seen->done;
    return engine::autoname::extension(kind == Kind::rom, examined ? &seen->facts : nullptr);
}

// The name the dump lists give it, else the title and the CRC32; the save is
// named after the ROM this run dumped, else after the cartridge's title.
std::string base_for(Kind kind, const ImageReport::examined_t* seen) {
    if (kind == Kind::ram)
        return engine::autoname::save_base(autoname::rom_base(), dumplog::status_title());
    if (seen == nullptr || !seen->done) return "";
    std::string named_after;
    std::string base = engine::autoname::rom_base(seen->facts, named_after);
    if (!named_after.empty()) output::field("named_after", named_after);
    return base;
}

} // namespace

Dump::Dump(Kind k) : kind(k) {}

bool Dump::naming() const { return Settings::autoname; }

bool Dump::prepare(const std::string& given, bool given_is_option) {
    return autoname::usable_directory(given_is_option ? "" : given, dir, folder);
}

std::string Dump::temporary() {
    // From the moment it exists a second signal removes it, as the output
    // file would once opened: no empty hidden file is left behind.
    interrupt::Hold hold;
    temp = autoname::temporary(folder, kind == Kind::rom ? ".gb" : ".sav", made);
    if (!temp.empty()) interrupt::remove_when_killed(0, temp.c_str());
    temp_name = platform::base_name(temp);
    return temp;
}

namespace {

bool name_failures = false;

// The cartridge's title from the status exchange, else the one the data holds.
std::string title_for(const std::string& data) {
    return engine::autoname::dump_title(actions::expected_title(), actions::header_of(data));
}

} // namespace

void name_failed_data(bool visibly) { name_failures = visibly; }

int Dump::failed(int status) {
    if (!naming() || temp.empty()) return status;
    // The data stayed in the temporary file, or a first pass that the second
    // did not confirm beside it.
    std::string held = temp_name;
    const char* key = "kept_in";
    platform::FileFacts facts = folder.facts(held);
    if (facts.kind == platform::Kind::none) {
        held = temp_name + ".unverified";
        key = "unverified";
        facts = folder.facts(held);
    }
    if (facts.kind != platform::Kind::regular) return status;
    // Nothing arrived: no file is left behind under a name nobody chose.
    if (facts.size == 0) {
        folder.remove(held);
        return status;
    }
    std::string path = folder.path_of(held);
    {
        // A second signal removes what a failed read left, until it is named.
        interrupt::Hold hold;
        interrupt::remove_when_killed(1, path.c_str());
    }
    bool cut_short = held == temp_name && !name_failures;
    digest_t digest;
    if (!cut_short && digest_file(path, digest)) {
        // Data that is whole (a first pass the second did not confirm), or a
        // batch's: under a name that says whose it is.
        std::string base = kind == Kind::ram ? base_for(kind, nullptr)
                                             : autoname::from_title(title_for(path), digest.crc32);
        if (base.empty()) base = "UNTITLED";
        std::string ext = std::string(kind == Kind::rom ? ".gb" : ".sav") + ".unverified";
        autoname::placed_t placed;
        {
            interrupt::Hold hold;
            placed = autoname::place(folder, held, base, ext, false);
            if (placed.ok) interrupt::remove_when_killed(1, placed.path.c_str());
        }
        if (placed.ok) path = placed.path;
    }
    output::field(key, path);
    say(std::string(_(">The data read is kept in: ")) + shown(path));
    if (cut_short) actions::leave_armed();
    return status;
}

int Dump::finish(const std::string& path, int status, const ImageReport::examined_t* seen) {
    if (!naming() && !Settings::log) return status;
    std::string dump = path;
    platform::Handle log_file;
    if (naming()) {
        std::string base = base_for(kind, seen);
        if (base.empty()) base = "UNTITLED";
        autoname::placed_t placed = autoname::place(folder, temp_name, base, extension(kind, seen));
        if (!placed.ok) {
            output::result(RES_FILE_WRITE);
            output::field("kept_in", temp);
            say(printf_text(_(">The dump could not be given its name: %s"), placed.why.c_str()));
            say(std::string(_(">The data read is kept in: ")) + shown(temp));
            return 1;
        }
        dump = placed.path;
        log_file = std::move(placed.log);
        std::string name = platform::base_name(dump);
        if (kind == Kind::rom) autoname::remember_rom(name.substr(0, name.rfind('.')));
        output::field("file", dump);
        say(printf_text(_("The dump is named %s"), shown(dump).c_str()));
    }
    if (!log_file.valid() && platform::file_facts(dump).kind != platform::Kind::regular) {
        say(_("No dump log: the dump is not a regular file."));
        return status;
    }
    int code = status == 0 ? RES_SUCCESS : RES_FILE_SIZE;
    dumplog::dump_t d{dump, kind == Kind::rom ? "read-rom" : "read-ram", code, seen};
    std::string log, why;
    bool written =
        naming() ? dumplog::write(d, log, why, std::move(log_file)) : dumplog::write(d, log, why);
    if (!written) {
        output::result(RES_FILE_WRITE);
        say(printf_text(_(">Cannot write the dump log %s: %s"), shown(log).c_str(), why.c_str()));
        return 1;
    }
    output::field("log", log);
    say(printf_text(_("Dump log: %s"), shown(log).c_str()));
    return status;
}

} // namespace archive
