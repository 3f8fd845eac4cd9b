// The dump lists an image is looked up in.
#include "frontend/ImageReport.h"

#include "image/DumpIndex.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "messages/i18n.h"

namespace ImageReport {

namespace {

// The one line that says why the index is left out, with the fix.
void tell(const DumpLists::Refusal& refusal) {
    // Kept in a variable of its own because p points into its text until the last case has
    // formatted its message.
    std::string path = shown(refusal.path);
    const char* p = path.c_str();
    std::string why;
    switch (refusal.kind) {
    // Nothing was refused, so it returns before the line after the switch, which would otherwise
    // end in an empty reason.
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

engine::ListPlaces list_places(const std::string& extra) {
    engine::ListPlaces places;
    places.index = DumpLists::index_file();
    // The MAME lists are assigned first and the DAT files appended after them. The other way
    // round, this assignment would drop the DAT files already gathered.
    places.files = DumpLists::mame_lists();
    for (const std::string& p : DumpLists::dat_files(DumpLists::dat_directory()))
        places.files.push_back(p);
    // The user's extra list stays in a field of its own, apart from the files found by looking in
    // the known places.
    places.extra = extra;
    return places;
}

// Loading comes first because the refusal is part of its result. A refused index costs one printed
// line; the result is returned to the caller either way.
lists_t load_lists(const std::string& extra) {
    lists_t result = engine::load_dump_lists(list_places(extra));
    tell(result.refusal);
    return result;
}

} // namespace ImageReport
