#include "frontend/ImageReport.h"

#include "image/DumpIndex.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "platform/api/files.h"
#include "protocol/Logic.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

namespace ImageReport {

namespace {

const size_t KB = 1024;
const size_t MB = 1024 * KB;

template <size_t N> const char* table_text(const code_text_t (&table)[N], uint8_t code) {
    for (const code_text_t& row : table)
        if (row.code == code) return row.text;
    return nullptr;
}

// The status report's text where its table has the code, the same style where not.
std::string rom_size_field(uint8_t code) {
    if (const char* text = table_text(rom_sizes, code)) return text;
    size_t bytes = RomImage::rom_bytes(code);
    if (bytes != 0) return std::to_string(bytes / MB) + "MB";
    return printf_text(_("unknown code 0x%02x"), code);
}

std::string ram_size_field(uint8_t code) {
    if (const char* text = table_text(ram_sizes, code)) return text;
    long bytes = RomImage::ram_bytes(code);
    if (bytes > 0) return std::to_string(bytes / long(KB)) + "KB";
    return printf_text(_("unknown code 0x%02x"), code);
}

std::string cart_type_field(uint8_t code) {
    if (const char* text = table_text(carts, code)) return text;
    return printf_text(_("Unknown type (0x%02x)"), code);
}

// --status answers "Designed for Color GB" YES for 0x80 alone; a game for the
// Color GB only gets a line of its own, so that the label means the same in both.
std::string colour_line(uint8_t flag) {
    if (flag == 0xC0) return _("Color GB: only");
    return std::string(_("Designed for Color GB: ")) + (flag == 0x80 ? _("YES") : _("NO"));
}

void header_lines(const RomImage::header_t& h, std::vector<std::string>& out) {
    out.push_back(_("Game title:") + h.title);
    out.push_back(colour_line(h.cgb_flag));
    out.push_back(std::string(_("Designed for Super GB: ")) +
                  (h.sgb_flag == 3 ? _("YES") : _("NO")));
    out.push_back(_("Cartridge type: ") + cart_type_field(h.cart_type));
    out.push_back(_("ROM size: ") + rom_size_field(h.rom_code));
    out.push_back(_("RAM size: ") + ram_size_field(h.ram_code));
    out.push_back(printf_text(_("Mask ROM version: %u"), unsigned(h.version)));
}

void checksum_lines(const RomImage::check_t& c, Mode mode, std::vector<std::string>& out) {
    const RomImage::header_t& h = c.header;
    if (h.header_ok()) {
        out.push_back(
            printf_text(_("Header checksum: 0x%02x, right"), unsigned(h.header_checksum)));
    } else {
        out.push_back(
            printf_text(_("Header checksum: WRONG, 0x%02x in the header, 0x%02x computed"),
                        unsigned(h.header_checksum), unsigned(h.header_computed)));
        out.push_back(mode == Mode::check
                          ? _("A Game Boy does not start a cartridge with this header: the image "
                              "is damaged, or its header was never made right.")
                          : _("Warning: the cartridge may be blank, dirty or loose in the slot: "
                              "clean its contacts and read again. Its size cannot be trusted."));
    }
    if (!c.global_checked)
        out.push_back(printf_text(_("Global checksum: 0x%04x, not checked: the image is cut short"),
                                  unsigned(h.global_checksum)));
    else if (h.global_ok())
        out.push_back(
            printf_text(_("Global checksum: 0x%04x, right"), unsigned(h.global_checksum)));
    else
        out.push_back(
            printf_text(_("Global checksum: 0x%04x in the header, 0x%04x computed: a warning "
                          "only, many homebrew images carry a wrong one"),
                        unsigned(h.global_checksum), unsigned(h.global_computed)));
}

void size_line(const facts_t& f, std::vector<std::string>& out) {
    using RomImage::Fit;
    const RomImage::size_verdict_t& v = f.check.size;
    std::string size = size_text(f.size);
    switch (v.fit) {
    case Fit::agrees:
        out.push_back(printf_text(_("Size: %s, as the header says"), size.c_str()));
        break;
    case Fit::cut:
        out.push_back(printf_text(_("The header says %s; this image holds the first %s: read again "
                                    "with --rom %d or -autosize"),
                                  size_text(v.header_bytes).c_str(), size.c_str(),
                                  RomImage::rom_option_for(v.header_bytes)));
        break;
    case Fit::mirrored:
        if (v.holds == v.header_bytes)
            out.push_back(printf_text(_("Size: %s, the first %s repeated %zu times: the cartridge "
                                        "holds %s, as the header says"),
                                      size.c_str(), size_text(v.holds).c_str(), f.size / v.holds,
                                      size_text(v.holds).c_str()));
        else
            out.push_back(printf_text(_("Size: %s, the first %s repeated %zu times: the cartridge "
                                        "holds %s (the header says %s)"),
                                      size.c_str(), size_text(v.holds).c_str(), f.size / v.holds,
                                      size_text(v.holds).c_str(),
                                      size_text(v.header_bytes).c_str()));
        break;
    case Fit::excess:
        out.push_back(
            printf_text(_("Size: %s, more than the %s the header says, and the rest is no "
                          "mirror of it"),
                        size.c_str(), size_text(v.header_bytes).c_str()));
        break;
    case Fit::unknown_code:
        out.push_back(
            printf_text(_("Size: %s; the header's ROM size code 0x%02x is unknown, so the "
                          "size cannot be checked"),
                        size.c_str(), unsigned(f.check.header.rom_code)));
        break;
    }
}

void identification_lines(const facts_t& f, const lists_t& lists, std::vector<std::string>& out) {
    std::vector<std::string> problems = render_problems(lists);
    out.insert(out.end(), problems.begin(), problems.end());
    if (!f.hashed) return;
    for (const DumpLists::match_t& m : f.matches)
        out.push_back(printf_text(m.entry->bad_dump ? _("Identified: %s (%s), listed as a bad dump")
                                                    : _("Identified: %s (%s)"),
                                  m.entry->name.c_str(), m.list->path.c_str()));
    std::string part = size_text(f.check.size.holds);
    for (const DumpLists::match_t& m : f.part_matches)
        out.push_back(printf_text(
            m.entry->bad_dump ? _("Identified by its first %s: %s (%s), listed as a bad dump")
                              : _("Identified by its first %s: %s (%s)"),
            part.c_str(), m.entry->name.c_str(), m.list->path.c_str()));
    if (!f.matches.empty() || !f.part_matches.empty()) return;
    if (lists.lists.empty())
        out.push_back(_("Not identified: no dump list found (install mame-data, or put DAT files "
                        "in ~/.local/share/kelv/dat/)"));
    else
        out.push_back(_("Not found in the dump lists."));
}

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
        image["cartridge_type"] = cart_type_field(h.cart_type);
        image["rom_size_code"] = h.rom_code;
        image["ram_size_code"] = h.ram_code;
        image["version"] = h.version;
    }
    image["header_checksum"] = {
        {"stored", h.header_checksum}, {"computed", h.header_computed}, {"ok", h.header_ok()}};
    image["global_checksum"] = {{"stored", h.global_checksum},
                                {"computed", h.global_computed},
                                {"ok", f.check.global_checked && h.global_ok()},
                                {"checked", f.check.global_checked}};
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

namespace {

void describe(const facts_t& f, const lists_t& lists, Mode mode) {
    output::field("image", image_json(f, lists, mode));
}

bool same_file(const std::string& a, const std::string& b) {
    platform::FileId ia, ib;
    return platform::file_id(a, ia) && platform::file_id(b, ib) && ia == ib;
}

enum class Read { ok, failed, bad_size };

// Reads a whole image; a size no cartridge has is refused before reading, so
// that a huge file is never taken into memory.
Read read_image(const std::string& path, bool refuse_size, std::vector<uint8_t>& image,
                size_t& size, std::string& why) {
    platform::WholeFile whole = platform::read_whole_file(path, image, [refuse_size](size_t n) {
        return !refuse_size || RomImage::possible_rom_size(n);
    });
    size = whole.size;
    switch (whole.outcome) {
    case platform::WholeFile::ok: return Read::ok;
    case platform::WholeFile::refused: return Read::bad_size;
    case platform::WholeFile::not_regular: why = _("not a regular file"); return Read::failed;
    case platform::WholeFile::failed: why = std::strerror(whole.error); return Read::failed;
    }
    return Read::failed;
}

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        console->print(line);
        console->line();
    }
}

} // namespace

std::string size_text(size_t bytes) {
    if (bytes != 0 && bytes % MB == 0) return std::to_string(bytes / MB) + " MB";
    if (bytes % KB == 0) return std::to_string(bytes / KB) + " KB";
    return printf_text(_("%zu bytes"), bytes);
}

lists_t load_lists(const std::string& extra) {
    lists_t result;
    // Without an index (no cache directory, or one that fails) every list is parsed, as before.
    std::shared_ptr<DumpLists::Index> index = DumpLists::Index::open(
        DumpLists::index_file(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")));
    std::vector<std::string> paths = DumpLists::mame_lists();
    for (const std::string& p : DumpLists::dat_files(
             DumpLists::dat_directory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))))
        paths.push_back(p);
    if (!extra.empty()) paths.push_back(extra);
    std::vector<std::string> done;
    for (const std::string& path : paths) {
        bool seen = false;
        for (const std::string& d : done)
            seen = seen || same_file(d, path);
        if (seen) continue;
        done.push_back(path);
        DumpLists::list_t list;
        std::string why;
        DumpLists::Load load =
            index ? index->load(path, list, why) : DumpLists::load(path, list, why);
        if (load == DumpLists::Load::ok)
            result.lists.push_back(std::move(list));
        else if (load != DumpLists::Load::missing || path == extra)
            result.problems.push_back({path, load, why});
    }
    return result;
}

facts_t examine(const std::vector<uint8_t>& image, const lists_t& lists) {
    facts_t f;
    f.size = image.size();
    f.check = RomImage::check(image.data(), image.size());
    f.hashed = RomImage::hash(image.data(), image.size(), f.hashes);
    if (f.hashed) f.matches = DumpLists::find(lists.lists, f.size, f.hashes.crc32, f.hashes.sha1);
    RomImage::hashes_t part;
    size_t holds = f.check.size.holds;
    if (f.check.size.fit == RomImage::Fit::mirrored && RomImage::hash(image.data(), holds, part))
        f.part_matches = DumpLists::find(lists.lists, holds, part.crc32, part.sha1);
    return f;
}

std::vector<std::string> render_problems(const lists_t& lists) {
    std::vector<std::string> out;
    for (const problem_t& p : lists.problems) {
        switch (p.load) {
        case DumpLists::Load::missing:
            out.push_back(printf_text(_("Dump list %s cannot be read: %s"), p.path.c_str(),
                                      std::strerror(ENOENT)));
            break;
        case DumpLists::Load::unreadable:
            out.push_back(
                printf_text(_("Dump list %s cannot be read: %s"), p.path.c_str(), p.why.c_str()));
            break;
        case DumpLists::Load::malformed:
            out.push_back(printf_text(_("Dump list %s is not well-formed XML, left out: %s"),
                                      p.path.c_str(), p.why.c_str()));
            break;
        case DumpLists::Load::not_a_list:
            out.push_back(
                printf_text(_("Dump list %s is neither a software list nor a DAT file, left "
                              "out"),
                            p.path.c_str()));
            break;
        case DumpLists::Load::too_large:
            out.push_back(
                printf_text(_("Dump list %s is larger than 256 MB, left out"), p.path.c_str()));
            break;
        case DumpLists::Load::ok: break;
        }
    }
    return out;
}

std::vector<std::string> render(const facts_t& f, const lists_t& lists, Mode mode) {
    std::vector<std::string> out;
    if (mode == Mode::check) header_lines(f.check.header, out);
    checksum_lines(f.check, mode, out);
    size_line(f, out);
    if (!f.hashed) {
        out.push_back(_("The hashes cannot be computed: the crypto library failed."));
    } else {
        out.push_back(printf_text(_("CRC32: %s"), f.hashes.crc32.c_str()));
        if (mode == Mode::check) out.push_back(printf_text(_("MD5: %s"), f.hashes.md5.c_str()));
        out.push_back(printf_text(_("SHA-1: %s"), f.hashes.sha1.c_str()));
        if (mode == Mode::check)
            out.push_back(printf_text(_("SHA-256: %s"), f.hashes.sha256.c_str()));
    }
    identification_lines(f, lists, out);
    return out;
}

int exit_status(const facts_t& f, Mode mode) {
    RomImage::Fit fit = f.check.size.fit;
    bool header_ok = f.check.header.header_ok();
    if (mode == Mode::after_read) return header_ok && fit == RomImage::Fit::cut ? 1 : 0;
    return header_ok && fit != RomImage::Fit::cut && fit != RomImage::Fit::unknown_code ? 0 : 1;
}

namespace {

int report_after_read(const std::string& path, const std::string& dat, examined_t* kept);

int report_check(const std::string& path, const std::string& dat) {
    std::vector<uint8_t> image;
    size_t size = 0;
    std::string why;
    Read read = read_image(path, true, image, size, why);
    output::field("file", path);
    if (read == Read::failed) {
        print({printf_text(_(">Cannot read %s: %s"), path.c_str(), why.c_str())});
        output::field("detail", why);
        output::result(RES_FILE_READ);
        return 1;
    }
    print({printf_text(_("Image: %s, %s"), path.c_str(), size_text(size).c_str())});
    if (read == Read::bad_size) {
        print({_("This is not a size a ROM image can have (32 KB to 8 MB, a power of two, or "
                 "1152, 1280 or 1536 KB).")});
        output::field("image", {{"size", size}});
        output::result(RES_FILE_SIZE);
        return 1;
    }
    lists_t lists = load_lists(dat);
    facts_t facts = examine(image, lists);
    print(render(facts, lists, Mode::check));
    describe(facts, lists, Mode::check);
    int status = exit_status(facts, Mode::check);
    output::result(status == 0 ? RES_SUCCESS : RES_FAILURE);
    return status;
}

} // namespace

int after_read(const std::string& path, const std::string& dat, examined_t* kept) {
    // The dump is in place and "Success." said: running out of memory for
    // the report must not end the run with a failure after that.
    try {
        return report_after_read(path, dat, kept);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int check_file(const std::string& path, const std::string& dat) {
    try {
        return report_check(path, dat);
    } catch (const std::bad_alloc&) {
        print({printf_text(_(">Cannot read %s: %s"), path.c_str(), std::strerror(ENOMEM))});
        output::result(RES_FILE_READ);
        return 1;
    }
}

namespace {

int report_after_read(const std::string& path, const std::string& dat, examined_t* kept) {
    std::vector<uint8_t> image;
    size_t size = 0;
    std::string why;
    // The transfer succeeded. A dump that went to a pipe or a device, or into a
    // file the user may write but not read, cannot be read back: it goes
    // unchecked, and the run ends as it did before there was a check.
    if (read_image(path, false, image, size, why) != Read::ok) return 0;
    if (image.size() < RomImage::HEADER_END) return 0;
    examined_t here;
    examined_t& seen = kept != nullptr ? *kept : here;
    seen.lists = load_lists(dat);
    seen.facts = examine(image, seen.lists);
    seen.done = true;
    const lists_t& lists = seen.lists;
    const facts_t& facts = seen.facts;
    print(render(facts, lists, Mode::after_read));
    describe(facts, lists, Mode::after_read);
    int status = exit_status(facts, Mode::after_read);
    // The transfer worked, but the file holds only part of the game.
    if (status != 0) output::result(RES_FILE_SIZE);
    return status;
}

} // namespace

} // namespace ImageReport
