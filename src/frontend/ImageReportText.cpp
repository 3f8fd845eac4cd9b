// The report's lines: the header's fields, the checksums, the size, the hashes
// and what the dump lists know, worded through the catalogue.
#include "frontend/ImageReport.h"

#include "messages/Format.h"
#include "messages/i18n.h"
#include "protocol/Logic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ImageReport {

namespace {

const size_t KB = 1024;
// Binary units: 1 MB is 1048576 bytes, here and in the texts built from it.
const size_t MB = 1024 * KB;

// N is deduced from the array, so a table can grow without a count to keep in step. The rows are
// searched in order and the first with the code wins; nullptr tells the caller to word the code
// itself.
template <size_t N> const char* table_text(const code_text_t (&table)[N], uint8_t code) {
    for (const code_text_t& row : table)
        if (row.code == code) return row.text;
    return nullptr;
}

// The status report's text where its table has the code, the same style where not.
std::string rom_size_field(uint8_t code) {
    // The table goes first. For a code it lacks, the size is worked out, and 0 bytes from
    // rom_bytes means that the code stands for no known size. 8388608 bytes gives "8MB", without
    // the space that size_text puts before the unit.
    if (const char* text = table_text(rom_sizes, code)) return text;
    size_t bytes = RomImage::rom_bytes(code);
    if (bytes != 0) return std::to_string(bytes / MB) + "MB";
    return printf_text(_("unknown code 0x%02x"), code);
}

std::string ram_size_field(uint8_t code) {
    if (const char* text = table_text(ram_sizes, code)) return text;
    // The size is signed here, and zero or less falls through to the unknown code. KB is cast to
    // long so that the division stays signed as well: 32768 gives "32KB".
    long bytes = RomImage::ram_bytes(code);
    if (bytes > 0) return std::to_string(bytes / long(KB)) + "KB";
    return printf_text(_("unknown code 0x%02x"), code);
}

// --status answers "Designed for Color GB" YES for 0x80 alone; a game for the
// Color GB only gets a line of its own, so that the label means the same in both.
std::string colour_line(uint8_t flag) {
    if (flag == 0xC0) return _("Color GB: only");
    return std::string(_("Designed for Color GB: ")) + (flag == 0x80 ? _("YES") : _("NO"));
}

// Used by render in check mode alone. The order of the calls is the order of the printed lines,
// since each one appends to out.
void header_lines(const RomImage::header_t& h, std::vector<std::string>& out) {
    out.push_back(_("Game title:") + h.title);
    out.push_back(colour_line(h.cgb_flag));
    out.push_back(std::string(_("Designed for Super GB: ")) +
                  (h.sgb_flag == 3 ? _("YES") : _("NO")));
    out.push_back(_("Cartridge type: ") + cart_type_text(h.cart_type));
    out.push_back(_("ROM size: ") + rom_size_field(h.rom_code));
    out.push_back(_("RAM size: ") + ram_size_field(h.ram_code));
    out.push_back(printf_text(_("Mask ROM version: %u"), unsigned(h.version)));
}

// Adds the logo line in check mode, then the header checksum and the global checksum in both
// modes. A wrong header checksum gets a second line with its consequence. A wrong global checksum
// is a warning, in line with exit_status, which does not look at it.
void checksum_lines(const RomImage::check_t& c, size_t size, Mode mode,
                    std::vector<std::string>& out) {
    const RomImage::header_t& h = c.header;
    if (mode == Mode::check)
        out.push_back(h.logo_ok ? _("Logo: right")
                                : _("Logo: WRONG, not the bytes the boot ROM compares: a Game Boy "
                                    "does not start this image."));
    if (h.header_ok()) {
        out.push_back(
            printf_text(_("Header checksum: 0x%02x, right"), unsigned(h.header_checksum)));
    } else {
        out.push_back(
            printf_text(_("Header checksum: WRONG, 0x%02x in the header, 0x%02x computed"),
                        unsigned(h.header_checksum), unsigned(h.header_computed)));
        // The same fault calls for different advice. A file being checked can merely be reported
        // as damaged, while after a read the cartridge is still at hand and can be cleaned and
        // read again. The size comes from the same header, hence the last sentence.
        out.push_back(mode == Mode::check
                          ? _("A Game Boy does not start a cartridge with this header: the image "
                              "is damaged, or its header was never made right.")
                          : _("Warning: the cartridge may be blank, dirty or loose in the slot: "
                              "clean its contacts and read again. Its size cannot be trusted."));
    }
    // The order of these tests matters. An image cut short has no sum to compare, so it is taken
    // out first. Next come the sums that cover less than the file: with a 2 MB file and
    // global_over at 1 MB, the line says "over the first 1 MB". What remains was summed over the
    // whole file and needs no such addition.
    if (!c.global_checked)
        out.push_back(printf_text(_("Global checksum: 0x%04x, not checked: the image is cut short"),
                                  unsigned(h.global_checksum)));
    else if (h.global_over < size && h.global_ok())
        out.push_back(printf_text(_("Global checksum: 0x%04x, right over the first %s"),
                                  unsigned(h.global_checksum), size_text(h.global_over).c_str()));
    else if (h.global_over < size)
        out.push_back(
            printf_text(_("Global checksum: 0x%04x in the header, 0x%04x computed over the first "
                          "%s: a warning only, many homebrew images carry a wrong one"),
                        unsigned(h.global_checksum), unsigned(h.global_computed),
                        size_text(h.global_over).c_str()));
    else if (h.global_ok())
        out.push_back(
            printf_text(_("Global checksum: 0x%04x, right"), unsigned(h.global_checksum)));
    else
        out.push_back(
            printf_text(_("Global checksum: 0x%04x in the header, 0x%04x computed: a warning "
                          "only, many homebrew images carry a wrong one"),
                        unsigned(h.global_checksum), unsigned(h.global_computed)));
}

// Turns the size verdict into one line. The verdict was reached before this; here it is worded,
// with the file's own size from f.size and the header's claim from header_bytes.
void size_line(const facts_t& f, std::vector<std::string>& out) {
    using RomImage::Fit;
    const RomImage::size_verdict_t& v = f.check.size;
    std::string size = size_text(f.size);
    switch (v.fit) {
    case Fit::agrees:
        out.push_back(printf_text(_("Size: %s, as the header says"), size.c_str()));
        break;
    case Fit::cut:
        // rom_option_for turns the size the header claims into the number for --rom, so the advice
        // asks for the full size and not for the size of this short file.
        out.push_back(printf_text(_("The header says %s; this image holds the first %s: read again "
                                    "with --rom %d or -autosize"),
                                  size_text(v.header_bytes).c_str(), size.c_str(),
                                  RomImage::rom_option_for(v.header_bytes)));
        break;
    // holds is the length of the part that repeats, and must not be zero, as it divides the file's
    // size. A 4 MB file with holds at 1 MB reads "the first 1 MB repeated 4 times".
    case Fit::mirrored:
        // The repeated part may match the header's claim or contradict it. In the second case both
        // sizes are printed, so that the reader can see the difference.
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
                          "mirror of it: an overdump, or a multi-cartridge"),
                        size.c_str(), size_text(v.header_bytes).c_str()));
        break;
    // With an unknown code there is no header size to compare, so the raw code is printed in its
    // place.
    case Fit::unknown_code:
        out.push_back(
            printf_text(_("Size: %s; the header's ROM size code 0x%02x is unknown, so the "
                          "size cannot be checked"),
                        size.c_str(), unsigned(f.check.header.rom_code)));
        break;
    }
}

// Adds the lists' problems, then the matches of the whole image, then those of its first part. If
// there is no match of either kind, one closing line says why.
void identification_lines(const facts_t& f, const lists_t& lists, std::vector<std::string>& out) {
    std::vector<std::string> problems = render_problems(lists);
    out.insert(out.end(), problems.begin(), problems.end());
    // The problems above are told even when hashing failed. Past this point the lines would speak
    // of a lookup, and without hashes "Not found" would be a false answer.
    if (!f.hashed) return;
    for (const DumpLists::match_t& m : f.matches)
        out.push_back(printf_text(m.entry->bad_dump ? _("Identified: %s (%s), listed as a bad dump")
                                                    : _("Identified: %s (%s)"),
                                  shown(m.entry->name).c_str(), shown(m.list->path).c_str()));
    // The length of the part that part_matches speaks of, worded once for all its lines.
    std::string part = size_text(f.check.size.holds);
    for (const DumpLists::match_t& m : f.part_matches)
        out.push_back(printf_text(
            m.entry->bad_dump ? _("Identified by its first %s: %s (%s), listed as a bad dump")
                              : _("Identified by its first %s: %s (%s)"),
            part.c_str(), shown(m.entry->name).c_str(), shown(m.list->path).c_str()));
    // One match of either kind is enough to leave out the "not identified" lines below.
    if (!f.matches.empty() || !f.part_matches.empty()) return;
    // No list loaded and no MAME list on the system: installing mame-data is not suggested, and
    // the DAT folder is named by its real path. The next branch has MAME lists to expect and names
    // both ways.
    if (lists.lists.empty() && DumpLists::mame_lists().empty())
        // A system without MAME's lists (Windows): only the DAT folder can help.
        out.push_back(printf_text(_("Not identified: no dump list found (put DAT files in %s)"),
                                  shown(DumpLists::dat_directory()).c_str()));
    else if (lists.lists.empty())
        out.push_back(_("Not identified: no dump list found (install mame-data, or put DAT files "
                        "in ~/.local/share/kelv/dat/)"));
    else
        out.push_back(_("Not found in the dump lists."));
}

} // namespace

// Also handed to engine::image_json as the function that words the type, so the result document
// and the printed report agree. A change of signature must suit that call too.
std::string cart_type_text(uint8_t code) {
    if (const char* text = table_text(carts, code)) return text;
    return printf_text(_("Unknown type (0x%02x)"), code);
}

// Takes the largest unit that divides the size exactly, so nothing is rounded: 2097152 is "2 MB",
// 1572864 is "1536 KB" and 1000 is "1000 bytes". The test for zero keeps an empty image from
// reading "0 MB"; it becomes "0 KB".
std::string size_text(size_t bytes) {
    if (bytes != 0 && bytes % MB == 0) return std::to_string(bytes / MB) + " MB";
    if (bytes % KB == 0) return std::to_string(bytes / KB) + " KB";
    return printf_text(_("%zu bytes"), bytes);
}

// One line for each list that could not be used, in the order of lists.problems. A problem marked
// ok adds none.
std::vector<std::string> render_problems(const lists_t& lists) {
    std::vector<std::string> out;
    for (const problem_t& p : lists.problems) {
        std::string path = shown(p.path);
        switch (p.load) {
        case DumpLists::Load::missing:
            // A missing file shares the wording of an unreadable one. Its reason is the system's
            // own text for ENOENT, where the other cases with a reason take it from p.why.
            out.push_back(printf_text(_("Dump list %s cannot be read: %s"), path.c_str(),
                                      std::strerror(ENOENT)));
            break;
        case DumpLists::Load::unreadable:
            out.push_back(printf_text(_("Dump list %s cannot be read: %s"), path.c_str(),
                                      shown(p.why).c_str()));
            break;
        case DumpLists::Load::malformed:
            out.push_back(printf_text(_("Dump list %s is not well-formed XML, left out: %s"),
                                      path.c_str(), shown(p.why).c_str()));
            break;
        case DumpLists::Load::not_a_list:
            out.push_back(
                printf_text(_("Dump list %s is neither a software list nor a DAT file, left "
                              "out"),
                            path.c_str()));
            break;
        case DumpLists::Load::too_large:
            // The limit is written out in the message, so this text has to change together with
            // the loader's limit.
            out.push_back(
                printf_text(_("Dump list %s is larger than 256 MB, left out"), path.c_str()));
            break;
        case DumpLists::Load::ok: break;
        }
    }
    return out;
}

// Builds the report from top to bottom without printing it. After a read it leaves out the
// header's fields, the logo, MD5 and SHA-256, and keeps the checksums, the size, CRC32, SHA-1 and
// the identification.
std::vector<std::string> render(const facts_t& f, const lists_t& lists, Mode mode) {
    std::vector<std::string> out;
    if (mode == Mode::check) header_lines(f.check.header, out);
    checksum_lines(f.check, f.size, mode, out);
    size_line(f, out);
    // A failed hash replaces the hash lines with one message and does not end the report.
    // identification_lines still runs, and then tells no more than the lists' problems.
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

} // namespace ImageReport
