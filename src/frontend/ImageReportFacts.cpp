// What the report finds in an image, the exit status it gives, and its facts
// as the result document's `image`.
#include "frontend/ImageReport.h"

#include <nlohmann/json.hpp>

namespace ImageReport {

namespace {

const char* fit_key(RomImage::Fit fit) { return RomImage::fit_keys[static_cast<size_t>(fit)]; }

const char* load_key(DumpLists::Load load) {
    return DumpLists::load_keys[static_cast<size_t>(load)];
}

nlohmann::ordered_json matches_json(const std::vector<DumpLists::match_t>& matches) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const DumpLists::match_t& m : matches)
        all.push_back(
            {{"name", m.entry->name}, {"list", m.list->path}, {"bad_dump", m.entry->bad_dump}});
    return all;
}

} // namespace

// The report's facts for the result document, raw codes beside what they mean.
nlohmann::ordered_json image_json(const facts_t& f, const lists_t& lists, Mode mode) {
    const RomImage::header_t& h = f.check.header;
    const RomImage::size_verdict_t& v = f.check.size;
    nlohmann::ordered_json image = {{"size", f.size}};
    if (mode == Mode::check) {
        image["title"] = h.title;
        image["cgb_flag"] = h.cgb_flag;
        image["sgb_flag"] = h.sgb_flag;
        image["cartridge_type_code"] = h.cart_type;
        image["cartridge_type"] = cart_type_text(h.cart_type);
        image["rom_size_code"] = h.rom_code;
        image["ram_size_code"] = h.ram_code;
        image["version"] = h.version;
        image["logo_ok"] = h.logo_ok;
    }
    image["header_checksum"] = {
        {"stored", h.header_checksum}, {"computed", h.header_computed}, {"ok", h.header_ok()}};
    image["global_checksum"] = {{"stored", h.global_checksum},
                                {"computed", h.global_computed},
                                {"ok", f.check.global_checked && h.global_ok()},
                                {"checked", f.check.global_checked}};
    if (f.check.global_checked && h.global_over < f.size)
        image["global_checksum"]["over"] = h.global_over;
    image["fit"] = fit_key(v.fit);
    image["header_size"] = v.header_bytes;
    if (v.fit == RomImage::Fit::mirrored) image["holds"] = v.holds;
    if (f.hashed) {
        image["crc32"] = f.hashes.crc32;
        if (mode == Mode::check) image["md5"] = f.hashes.md5;
        image["sha1"] = f.hashes.sha1;
        if (mode == Mode::check) image["sha256"] = f.hashes.sha256;
    }
    image["identified"] = matches_json(f.matches);
    if (!f.part_matches.empty()) image["identified_by_part"] = matches_json(f.part_matches);
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const problem_t& p : lists.problems)
        problems.push_back({{"path", p.path}, {"problem", load_key(p.load)}, {"detail", p.why}});
    image["list_problems"] = problems;
    return image;
}

int exit_status(const facts_t& f, Mode mode) {
    RomImage::Fit fit = f.check.size.fit;
    bool header_ok = f.check.header.header_ok();
    if (mode == Mode::after_read) return header_ok && fit == RomImage::Fit::cut ? 1 : 0;
    bool starts = header_ok && f.check.header.logo_ok;
    return starts && fit != RomImage::Fit::cut && fit != RomImage::Fit::unknown_code ? 0 : 1;
}

} // namespace ImageReport
