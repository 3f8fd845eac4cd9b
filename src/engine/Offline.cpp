#include "engine/Offline.h"

#include "engine/Digest.h"
#include "platform/api/files.h"

#include <algorithm>

namespace engine {

namespace {

const size_t LARGEST_SAVE = 1024 * 1024;

} // namespace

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
        if (!e.damaged) {
            digest_t digest;
            if (digest_file(e.path, digest)) f.crc32 = digest.crc32;
            const std::string& st = e.stamp; // YYYYMMDD-HHMMSS
            f.date = st.substr(0, 4) + "-" + st.substr(4, 2) + "-" + st.substr(6, 2) + " " +
                     st.substr(9, 2) + ":" + st.substr(11, 2) + ":" + st.substr(13, 2);
            f.title = e.title;
            std::replace(f.title.begin(), f.title.end(), '_', ' ');
            // A backup keeps no header: its bytes alone.
            SaveFile save = check_save_file(e.path);
            if (save.outcome == SaveFile::Outcome::ok && !save.bytes.empty())
                f.verdict = save.report.verdict;
        }
        f.entry = std::move(e);
        out.backups.push_back(std::move(f));
    }
    return out;
}

} // namespace engine
