/*
 * Turns what WriteCheck finds before a write into console lines, JSON fields and a yes or no. The
 * status is first reduced to the facts the check takes, the check gives a list of findings, and
 * tell prints each one and decides whether the write may start. rom_findings runs the same ROM
 * check but returns the sentences, so both routes word a finding alike. Whether a finding refuses
 * comes from its refuse flag, not from its text.
 */
#include "frontend/WriteGuard.h"
#include "frontend/ImageReport.h"
#include "image/WriteCheck.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace WriteGuard {

namespace {

using WriteCheck::Finding;

// The enumerator's value is the index, so finding_keys must keep the order of Finding.
const char* key(Finding f) { return WriteCheck::finding_keys[static_cast<size_t>(f)]; }

std::string size(size_t bytes) { return ImageReport::size_text(bytes); }

// What need and have hold depends on the finding: for a size refusal need is the image and have
// the cartridge, for a wrong checksum have is the value found and need the right one.
std::string text(const WriteCheck::finding_t& f) {
    switch (f.what) {
    case Finding::not_seated:
        return _(">The cartridge is not seated or not readable (its logo check failed); nothing "
                 "was written. Reseat it, or add -nocheck to write all the same (a blank flash "
                 "cartridge fails the check too).");
    case Finding::no_ram:
        return _(">The cartridge has no save RAM, says its header; nothing was written (add "
                 "-nocheck to write all the same).");
    case Finding::ram_smaller:
        return printf_text(
            _(">The image (%s) is larger than the cartridge's save RAM (%s, says its "
              "header); nothing was written (add -nocheck to write all the same)."),
            size(f.need).c_str(), size(f.have).c_str());
    case Finding::chip_smaller:
        return printf_text(_(">The image (%s) is larger than the cartridge's flash chip (%s, %s); "
                             "nothing was written (add -nocheck to write all the same)."),
                           size(f.need).c_str(), f.part, size(f.have).c_str());
    case Finding::ram_larger:
        return printf_text(
            _("Warning: the cartridge's save RAM (%s, says its header) is larger than "
              "the image (%s); the rest keeps what it holds."),
            size(f.have).c_str(), size(f.need).c_str());
    case Finding::boot_block_locked:
        return _("Warning: the flash chip reports its boot block locked; that part may not take "
                 "the image.");
    case Finding::image_logo_wrong:
        return _("Warning: the image's header logo is wrong; a Game Boy will not start it.");
    case Finding::image_checksum_wrong:
        return printf_text(_("Warning: the image's header checksum is wrong (0x%02X, should be "
                             "0x%02X); a Game Boy will not start it."),
                           static_cast<unsigned>(f.have), static_cast<unsigned>(f.need));
    case Finding::flash_not_blank:
        return _("Warning: the flash is not blank (it holds a game): unless the reader erases as "
                 "it writes, run --erase-rom first; -verify proves a write.");
    case Finding::image_size_disagrees:
        return printf_text(_("Warning: the image holds %s, but its header gives the ROM size %s."),
                           size(f.need).c_str(), size(f.have).c_str());
    }
    return "";
}

WriteCheck::cartridge_t cartridge(const status_t& status) {
    WriteCheck::cartridge_t c;
    // Exactly 1 counts as a good logo; any other value is a failed check.
    c.logo_ok = status.logo_ok == 1;
    c.manufacturer_id = status.manufacturer_id;
    c.chip_id = status.chip_id;
    c.boot_block_locked = status.boot_block_locked == 1;
    c.header = status.header;
    return c;
}

// With one refusal and one warning, both lines are printed, the document gets a key under refused
// and a warnings array of one, and the return is false. An empty list prints nothing and gives
// true.
bool tell(const std::vector<WriteCheck::finding_t>& found) {
    bool refused = false;
    // Made an array at once, so that a run without warnings shows [] and not null.
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const WriteCheck::finding_t& f : found) {
        console->print(text(f));
        console->line();
        if (f.refuse) {
            refused = true;
            // Holds a single key, that of the last refusal in the list.
            doc["refused"] = key(f.what);
        } else {
            warnings.push_back(key(f.what));
        }
    }
    doc["warnings"] = warnings;
    output::field("write_check", doc);
    // No result is set when the write may go on, since it has not run yet.
    if (refused) output::result(RES_FAILURE);
    return !refused;
}

} // namespace

bool ram_write(const status_t& status, size_t image_size) {
    return tell(WriteCheck::before_ram_write(cartridge(status), image_size));
}

bool rom_write(const status_t& status, const std::vector<uint8_t>& image) {
    return tell(WriteCheck::before_rom_write(cartridge(status), image.data(), image.size()));
}

// Keeps the order of the check; an empty vector means it found nothing.
std::vector<Said> rom_findings(const status_t& status, const std::vector<uint8_t>& image) {
    std::vector<Said> words;
    for (const WriteCheck::finding_t& f :
         WriteCheck::before_rom_write(cartridge(status), image.data(), image.size()))
        words.push_back({f.refuse, text(f)});
    return words;
}

} // namespace WriteGuard
