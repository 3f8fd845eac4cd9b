/*
 * Turns the facts already gathered about one image into an ordered JSON object, whose keys come
 * out in the order they are assigned here. The detail level decides whether the header's fields
 * and the longer hashes go in; checksums, fit, matches and list problems go in at either level.
 * Nothing is computed from the image itself.
 */
#include "engine/ImageJson.h"

#include "protocol/Logic.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace engine {

namespace {

// The enum's value is the index, so fit_keys must keep the order of Fit.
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

std::string cart_type_name(uint8_t code) {
    for (const code_text_t& row : carts)
        if (row.code == code) return row.text;
    // Code 0xab gives "Unknown type (0xab)", 20 bytes with its terminator.
    char text[32];
    std::snprintf(text, sizeof(text), "Unknown type (0x%02x)", code);
    return text;
}

bool cut_short(const ImageFacts& f) {
    // The size a header declares counts only when the header's own checksum matches.
    return f.check.header.header_ok() && f.check.size.fit == RomImage::Fit::cut;
}

nlohmann::ordered_json image_json(const ImageFacts& f, const DumpListSet& lists, ImageDetail detail,
                                  TypeName type_name) {
    const bool every = detail == ImageDetail::every_fact;
    const RomImage::header_t& h = f.check.header;
    const RomImage::size_verdict_t& v = f.check.size;
    nlohmann::ordered_json image = {{"size", f.size}};
    if (every) {
        image["title"] = h.title;
        image["cgb_flag"] = h.cgb_flag;
        image["sgb_flag"] = h.sgb_flag;
        image["cartridge_type_code"] = h.cart_type;
        image["cartridge_type"] = (type_name != nullptr ? type_name : cart_type_name)(h.cart_type);
        image["rom_size_code"] = h.rom_code;
        image["ram_size_code"] = h.ram_code;
        image["version"] = h.version;
        image["logo_ok"] = h.logo_ok;
    }
    image["header_checksum"] = {
        {"stored", h.header_checksum}, {"computed", h.header_computed}, {"ok", h.header_ok()}};
    // "ok" is false also when the checksum was not checked; "checked" tells that from a mismatch.
    image["global_checksum"] = {{"stored", h.global_checksum},
                                {"computed", h.global_computed},
                                {"ok", f.check.global_checked && h.global_ok()},
                                {"checked", f.check.global_checked}};
    // Given only when the sum ran over less than the image, such as 32768 bytes of 65536.
    if (f.check.global_checked && h.global_over < f.size)
        image["global_checksum"]["over"] = h.global_over;
    image["fit"] = fit_key(v.fit);
    image["header_size"] = v.header_bytes;
    if (v.fit == RomImage::Fit::mirrored) image["holds"] = v.holds;
    if (f.hashed) {
        image["crc32"] = f.hashes.crc32;
        if (every) image["md5"] = f.hashes.md5;
        image["sha1"] = f.hashes.sha1;
        if (every) image["sha256"] = f.hashes.sha256;
    }
    // No match gives an empty array here, while identified_by_part is left out altogether.
    image["identified"] = matches_json(f.matches);
    if (!f.part_matches.empty()) image["identified_by_part"] = matches_json(f.part_matches);
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const ListProblem& p : lists.problems)
        problems.push_back({{"path", p.path}, {"problem", load_key(p.load)}, {"detail", p.why}});
    image["list_problems"] = problems;
    return image;
}

} // namespace engine
