/*
 * Chooses a dump's file name and moves the finished dump to it without overwriting anything.
 * temporary makes the hidden file that the data goes into; the base comes from rom_base or
 * save_base and the ending from extension, and place joins the two and renames the temporary file.
 * Errors travel in the returned structs, so errno is copied into them before another call can
 * change it.
 */
#include "engine/AutoName.h"

#include "backups/SaveBackup.h"
#include "files/Interrupt.h"
#include "image/Header.h"
#include "image/RomImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {
namespace autoname {

namespace {

bool taken(const platform::Folder& folder, const std::string& name) {
    return folder.facts(name).kind != platform::Kind::none;
}

int rename_in(const platform::Folder& folder, const std::string& from, const std::string& to) {
    return folder.rename_noreplace(from, to);
}

} // namespace

// The order of the steps matters: leading characters go before the cut, so that room counts only
// bytes that stay, and the device check comes last because earlier steps can produce such a name,
// as when "-con" becomes "con".
std::string safe(const std::string& raw, size_t room, platform::PathStyle style) {
    std::string out;
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        bool refused = platform::is_separator(c, style) || platform::refused_in_name(c, style);
        out += refused || u < 0x20 || u == 0x7F ? '_' : c;
    }
    size_t start = out.find_first_not_of(".- ");
    out = start == std::string::npos ? "" : out.substr(start);
    if (out.size() > room) {
        // out is longer than room here, so out[cut] exists. With room 4 and "abc" followed by a
        // two-byte character, out[4] is a continuation byte and the cut moves back to 3.
        size_t cut = room;
        // Not inside a character: back to the byte that starts one.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            cut--;
        out.resize(cut);
    }
    if (style == platform::PathStyle::windows) {
        // Windows drops a name's trailing dots and blanks, so they are kept as '_'.
        for (size_t at = out.size(); at > 0 && (out[at - 1] == '.' || out[at - 1] == ' '); at--)
            out[at - 1] = '_';
    }
    // For Windows the loop above has already turned trailing blanks into '_', so this takes effect
    // only for other styles.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // A device's name opens the device, in whichever folder it is.
    if (platform::device_name(out, style)) out.insert(std::min(out.find('.'), out.size()), "_");
    return out;
}

std::string from_title(const std::string& title, const std::string& crc32) {
    return backup::name_title(title.c_str()) + "-" + crc32;
}

std::string rom_base(const ImageFacts& f, std::string& named_after) {
    // Entries in matches win over those in part_matches, and a name that safe reduces to nothing
    // is passed over for the next.
    for (const auto* matches : {&f.matches, &f.part_matches})
        for (const DumpLists::match_t& m : *matches) {
            std::string name = safe(m.entry->name);
            if (!name.empty()) {
                named_after = "dump_list";
                return name;
            }
        }
    if (!f.hashed) return "";
    named_after = "title";
    return from_title(f.check.header.title, f.hashes.crc32);
}

std::string dump_title(const std::string& cartridge, const std::vector<uint8_t>& head) {
    if (!cartridge.empty()) return cartridge;
    if (head.size() < header::END) return "";
    return RomImage::short_title(RomImage::clean_title(head.data() + header::TITLE));
}

std::string save_base(const std::string& rom_base, const std::string& title) {
    if (!rom_base.empty()) return rom_base;
    // A title such as "CON" would name a device on Windows.
    return safe(backup::name_title(title.c_str()));
}

const char* extension(bool rom, const ImageFacts* facts) {
    if (!rom) return ".sav";
    return facts != nullptr && (facts->check.header.cgb_flag & 0x80) ? ".gbc" : ".gb";
}

Temporary temporary(const platform::Folder& folder, const std::string& ext) {
    // Made here and handed to the read, so that no name is looked at twice.
    Temporary t;
    std::string name = ".kelv-dump-XXXXXX" + ext;
    t.made = folder.create_unique(name);
    if (!t.made.valid()) {
        // An error of 0 would read as no error, so EIO stands in when errno was not set.
        t.error = errno != 0 ? errno : EIO;
        return t;
    }
    t.name = name;
    t.path = folder.path_of(name);
    return t;
}

placed_t place(const platform::Folder& folder, const std::string& temp, const std::string& base,
               const std::string& ext, bool with_log, Rename rename) {
    if (rename == nullptr) rename = rename_in;
    placed_t p;
    auto failed = [&p](int error) {
        p.error = error;
        p.why = std::strerror(error);
        return std::move(p);
    };
    // The log's name and the dump's change together, or not at all.
    interrupt::Hold hold;
    // Tries base+ext, then base-2+ext and so on up to base-9999+ext, and gives up with EEXIST
    // after that.
    for (int counter = 1; counter < 10000; counter++) {
        std::string name = base + (counter > 1 ? "-" + std::to_string(counter) : "") + ext;
        std::string log = name + ".log.json";
        if (taken(folder, name)) continue;
        // Creating the log before the rename means that a name whose log already exists is passed
        // over while the dump still has its temporary name.
        if (with_log) p.log = folder.create(log);
        if (with_log && !p.log.valid()) {
            if (errno == EEXIST) continue;
            return failed(errno);
        }
        if (rename(folder, temp, name) == 0) {
            p.ok = true;
            p.path = folder.path_of(name);
            return p;
        }
        // Kept before close and remove, which may change errno. EEXIST means the name was taken
        // after the check above: the new log is removed, so that it does not stay behind without a
        // dump, and the next counter is tried.
        int error = errno;
        if (with_log) {
            p.log.close();
            folder.remove(log);
        }
        if (error != EEXIST) return failed(error);
    }
    return failed(EEXIST);
}

} // namespace autoname
} // namespace engine
