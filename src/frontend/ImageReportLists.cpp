// The dump lists an image is looked up in.
#include "frontend/ImageReport.h"

#include "image/DumpIndex.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/i18n.h"
#include "platform/api/files.h"

#include <cstdlib>
#include <memory>

namespace ImageReport {

namespace {

bool same_file(const std::string& a, const std::string& b) {
    platform::FileId ia, ib;
    return platform::file_id(a, ia) && platform::file_id(b, ib) && ia == ib;
}

// The one line that says why the index is left out, with the fix.
void tell(const DumpLists::Refusal& refusal) {
    std::string path = shown(refusal.path);
    const char* p = path.c_str();
    std::string why;
    switch (refusal.kind) {
    case DumpLists::Refusal::none: return;
    case DumpLists::Refusal::others_folder:
        why = printf_text(_("%s belongs to another user; the index is kept only in a directory of "
                            "your own: move it away, and kelv makes a new one"),
                          p);
        break;
    case DumpLists::Refusal::open_folder:
        why = printf_text(_("others may write into %s; make it yours alone: chmod 700 %s"), p, p);
        break;
    case DumpLists::Refusal::link:
        why = printf_text(_("%s is a link; the index is kept only in a directory itself: move the "
                            "link away, and kelv makes a new one"),
                          p);
        break;
    case DumpLists::Refusal::not_an_index:
        why = printf_text(_("%s is not kelv's index and is left as it is: move it away, and kelv "
                            "makes a new one"),
                          p);
        break;
    }
    say(printf_text(_("The dump lists are parsed without their index: %s."), why.c_str()));
}

} // namespace

lists_t load_lists(const std::string& extra) {
    lists_t result;
    // Without an index (no cache directory, or one that fails) every list is parsed, as before.
    DumpLists::Refusal refusal;
    std::shared_ptr<DumpLists::Index> index =
        DumpLists::Index::open(DumpLists::index_file(), refusal);
    tell(refusal);
    std::vector<std::string> paths = DumpLists::mame_lists();
    for (const std::string& p : DumpLists::dat_files(DumpLists::dat_directory()))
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

} // namespace ImageReport
