/*
 * Checks image and save files, loads dump lists and surveys kept backups, handing back plain
 * results with an outcome instead of printing. An image is streamed through an accumulator, whose
 * figures examine_image then looks up in the loaded lists; a save is held whole and checked in
 * memory. The backup listing uses the same save check for its entries.
 */
#include "engine/Offline.h"

#include "engine/Digest.h"
#include "platform/api/files.h"

#include <algorithm>
#include <memory>

namespace engine {

namespace {

// The limit itself passes: 1048576 bytes are read, 1048577 are refused.
const size_t LARGEST_SAVE = 1024 * 1024;

} // namespace

ImageFile read_image_file(const std::string& path, RomImage::Accumulator& into) {
    ImageFile out;
    // Pieces handed on before a failure stay in `into`, so its content counts only with
    // Outcome::ok.
    platform::WholeFile whole = platform::read_file_in_pieces(
        path, [&into](const uint8_t* data, size_t n) { into.update(data, n); },
        [](size_t n) { return RomImage::possible_rom_size(n); });
    out.size = whole.size;
    switch (whole.outcome) {
    case platform::WholeFile::ok: out.outcome = ImageFile::Outcome::ok; break;
    case platform::WholeFile::refused: out.outcome = ImageFile::Outcome::bad_size; break;
    case platform::WholeFile::not_regular: out.outcome = ImageFile::Outcome::not_regular; break;
    case platform::WholeFile::failed:
        out.outcome = ImageFile::Outcome::failed;
        out.error = whole.error;
        break;
    }
    return out;
}

namespace {

// False when either file's identity cannot be had, so a missing file is not taken for a duplicate
// and gets its own load result.
bool same_file(const std::string& a, const std::string& b) {
    platform::FileId ia, ib;
    return platform::file_id(a, ia) && platform::file_id(b, ib) && ia == ib;
}

} // namespace

DumpListSet load_dump_lists(const ListPlaces& places) {
    DumpListSet result;
    // Without an index (no cache directory, or one that fails) every list is parsed, as before.
    std::shared_ptr<DumpLists::Index> index = DumpLists::Index::open(places.index, result.refusal);
    std::vector<std::string> paths = places.files;
    if (!places.extra.empty()) paths.push_back(places.extra);
    std::vector<std::string> done;
    for (const std::string& path : paths) {
        bool seen = false;
        for (const std::string& d : done)
            seen = seen || same_file(d, path);
        if (seen) continue;
        // Noted before the load, so a list that fails is not tried again under a second name.
        done.push_back(path);
        DumpLists::list_t list;
        std::string why;
        DumpLists::Load load =
            index ? index->load(path, list, why) : DumpLists::load(path, list, why);
        if (load == DumpLists::Load::ok)
            result.lists.push_back(std::move(list));
        else if (load != DumpLists::Load::missing || path == places.extra)
            result.problems.push_back({path, load, why});
    }
    return result;
}

ImageFacts examine_image(const RomImage::Accumulator& seen, const DumpListSet& lists) {
    ImageFacts f;
    f.size = seen.size();
    f.check = seen.check();
    f.hashed = seen.hashes(f.hashes);
    if (f.hashed) f.matches = DumpLists::find(lists.lists, f.size, f.hashes.crc32, f.hashes.sha1);
    RomImage::hashes_t part;
    size_t holds = f.check.size.holds;
    // A 65536-byte image that holds 32768 is looked up again with size 32768 and the hashes of
    // that part.
    if (f.check.size.fit == RomImage::Fit::mirrored && seen.part_hashes(holds, part))
        f.part_matches = DumpLists::find(lists.lists, holds, part.crc32, part.sha1);
    return f;
}

SaveFile check_save_file(const std::string& path, const uint8_t* header) {
    SaveFile out;
    platform::WholeFile whole =
        platform::read_whole_file(path, out.bytes, [](size_t n) { return n <= LARGEST_SAVE; });
    out.size = whole.size;
    switch (whole.outcome) {
    case platform::WholeFile::ok: out.outcome = SaveFile::Outcome::ok; break;
    case platform::WholeFile::refused: out.outcome = SaveFile::Outcome::too_large; break;
    case platform::WholeFile::not_regular: out.outcome = SaveFile::Outcome::not_regular; break;
    case platform::WholeFile::failed:
        out.outcome = SaveFile::Outcome::failed;
        out.error = whole.error;
        break;
    }
    // An empty file is still ok, but its report stays at the defaults.
    if (out.outcome == SaveFile::Outcome::ok && !out.bytes.empty())
        out.report = SaveCheck::check(out.bytes.data(), out.bytes.size(), header);
    return out;
}

BackupListing list_backups(const std::string& dir) {
    BackupListing out;
    std::vector<backup::Entry> entries;
    if (!backup::list(dir, entries, out.why)) {
        out.readable = false;
        return out;
    }
    for (backup::Entry& e : entries) {
        BackupFacts f;
        // A damaged entry is listed with its title, date and checksum left empty; its stamp is not
        // taken apart, as substr throws when it starts past the end.
        if (!e.damaged) {
            digest_t digest;
            // An unreadable file only leaves the checksum empty; the entry stays in the listing.
            if (digest_file(e.path, digest)) f.crc32 = digest.crc32;
            const std::string& st = e.stamp; // YYYYMMDD-HHMMSS
            // The offsets step over the dash at position 8: the hour starts at 9, the minutes at
            // 11, the seconds at 13.
            f.date = st.substr(0, 4) + "-" + st.substr(4, 2) + "-" + st.substr(6, 2) + " " +
                     st.substr(9, 2) + ":" + st.substr(11, 2) + ":" + st.substr(13, 2);
            f.title = e.title;
            std::replace(f.title.begin(), f.title.end(), '_', ' ');
            // A backup keeps no header: its bytes alone.
            SaveFile save = check_save_file(e.path);
            if (save.outcome == SaveFile::Outcome::ok && !save.bytes.empty())
                f.verdict = save.report.verdict;
        }
        // Moved last, because the path, stamp and title are read from `e` above.
        f.entry = std::move(e);
        out.backups.push_back(std::move(f));
    }
    return out;
}

} // namespace engine
