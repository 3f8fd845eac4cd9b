// The dump lists an image is looked up in.
#include "frontend/ImageReport.h"

#include "image/DumpIndex.h"
#include "platform/api/files.h"

#include <cstdlib>
#include <memory>

namespace ImageReport {

namespace {

// Compares the files' identities and not the path texts, so two names for one file count as the
// same. When either cannot be identified the answer is false, and both paths are tried.
bool same_file(const std::string& a, const std::string& b) {
    platform::FileId ia, ib;
    return platform::file_id(a, ia) && platform::file_id(b, ib) && ia == ib;
}

} // namespace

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
    // Holds each path tried, also those that failed to load, so a bad list reached by two names is
    // reported once. The first path wins, in the order MAME, DAT directory, `extra`.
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
        // A missing list is passed over in silence unless it is the one named by the user; other
        // failures are always reported.
        if (load == DumpLists::Load::ok)
            result.lists.push_back(std::move(list));
        else if (load != DumpLists::Load::missing || path == extra)
            result.problems.push_back({path, load, why});
    }
    return result;
}

} // namespace ImageReport
