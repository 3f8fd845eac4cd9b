/*
 * Turns dump lists into entries and finds the entries that fit an image. Loading empties the list,
 * reads the file whole up to a size limit, parses the XML in its own buffer and walks one of two
 * layouts, chosen by the root element. `find` checks the entries held in memory, then asks the
 * list's source, whose hits it moves into the list's deque. Its matches are pointers into the
 * lists, so the lists have to outlive them and stay unchanged meanwhile.
 */
#include "image/DumpLists.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef KELV_MAME_HASH_DIR
#define KELV_MAME_HASH_DIR "/usr/share/games/mame/hash"
#endif

namespace DumpLists {

namespace {

// Changes ASCII letters only, whatever the locale, so that a SHA-1 written in capitals compares
// equal to the image check's lower-case hex.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// MAME writes sizes in hex ("0x20000"), Logiqx in decimal.
bool parse_number(const char* text, int base, uint64_t& value) {
    if (text == nullptr || *text == '\0') return false;
    // Base 0 is worked out here because strtoull's own base 0 would take a leading zero for octal:
    // "010" gives 10, not 8.
    if (base == 0) {
        base = 10;
        if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text += 2;
        }
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, base);
    // strtoull takes a minus sign and wraps the value round, so "-1" would pass as a huge size.
    // Overflow and trailing characters fail as well, and `value` is then left as it was.
    if (errno != 0 || end == text || *end != '\0' || *text == '-') return false;
    value = v;
    return true;
}

void add_rom(list_t& list, const std::string& name, const pugi::xml_node& rom) {
    uint64_t size = 0, crc = 0;
    if (!parse_number(rom.attribute("size").value(), 0, size) ||
        !parse_number(rom.attribute("crc").value(), 16, crc) || crc > 0xFFFFFFFFu)
        return; // fills and entries without a dump
    // pugixml gives an empty string for an attribute that is absent, so an entry without a SHA-1
    // is kept with an empty one, and `find` then goes by size and CRC32 alone.
    list.entries.push_back({name, size, static_cast<uint32_t>(crc),
                            lower(rom.attribute("sha1").value()),
                            std::strcmp(rom.attribute("status").value(), "baddump") == 0});
}

Load parse(const std::string& path, list_t& list, std::string& why);
Load parse_buffer(std::string& text, list_t& list, std::string& why);

template <typename Parse> Load guarded(list_t& list, std::string& why, Parse parse) {
    try {
        return parse();
    } catch (const std::bad_alloc&) {
        // A new vector gives back the memory of the entries read so far; clear() would keep the
        // capacity while memory is short.
        list.entries = std::vector<entry_t>();
        why = std::strerror(ENOMEM);
        return Load::unreadable;
    }
}

bool read_all(const std::string& path, std::string& text, int& error) {
    // Opened without waiting, and only a plain file is read: a pipe or a
    // device would hold the run, or never end.
    std::vector<uint8_t> data;
    platform::WholeFile whole = platform::read_whole_file(
        path, data, [](size_t n) { return static_cast<uint64_t>(n) <= LIST_LIMIT; });
    // Each outcome becomes an errno value so that `parse` has one kind of error to sort: EFBIG
    // comes back as `too_large`, and EINVAL as `unreadable` with the system's words for it.
    switch (whole.outcome) {
    case platform::WholeFile::ok: break;
    case platform::WholeFile::refused: error = EFBIG; return false;
    case platform::WholeFile::not_regular: error = EINVAL; return false;
    case platform::WholeFile::failed: error = whole.error; return false;
    }
    text.assign(data.begin(), data.end());
    error = 0;
    return true;
}

} // namespace

Load load(const std::string& path, list_t& list, std::string& why) {
    return guarded(list, why, [&] { return parse(path, list, why); });
}

Load parse_text(std::string& text, list_t& list, std::string& why) {
    return guarded(list, why, [&] {
        list.entries.clear();
        list.source.reset();
        return parse_buffer(text, list, why);
    });
}

namespace {

Load parse(const std::string& path, list_t& list, std::string& why) {
    list.path = path;
    list.entries.clear();
    // Without this `find` would go on asking the former source beside the new entries. `found` is
    // left alone, so matches that point into it stay good.
    list.source.reset();
    std::string text;
    int error = 0;
    if (!read_all(path, text, error)) {
        if (error == ENOENT) return Load::missing;
        if (error == EFBIG) return Load::too_large;
        why = std::strerror(error);
        return Load::unreadable;
    }
    return parse_buffer(text, list, why);
}

Load parse_buffer(std::string& text, list_t& list, std::string& why) {
    pugi::xml_document doc;
    // Parsed where it lies: a copy would cost the list's size once more.
    pugi::xml_parse_result parsed = doc.load_buffer_inplace(&text[0], text.size());
    // pugixml can report a lack of memory as a status instead of throwing. It is tested before the
    // general failure, or a sound list would be called malformed.
    if (parsed.status == pugi::status_out_of_memory) {
        why = std::strerror(ENOMEM);
        return Load::unreadable;
    }
    if (!parsed) {
        why = std::string(parsed.description()) + " (byte " + std::to_string(parsed.offset) + ")";
        return Load::malformed;
    }
    pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "softwarelist") == 0) {
        for (pugi::xml_node sw : root.children("software")) {
            std::string name = sw.child_value("description");
            // A software item can have several parts and data areas; each ROM in them becomes an
            // entry of its own under the same description.
            for (pugi::xml_node part : sw.children("part"))
                for (pugi::xml_node area : part.children("dataarea"))
                    for (pugi::xml_node rom : area.children("rom"))
                        add_rom(list, name, rom);
        }
    } else if (std::strcmp(root.name(), "datafile") == 0) {
        for (pugi::xml_node game : root.children()) {
            if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0)
                continue;
            std::string name = game.attribute("name").value();
            if (name.empty()) name = game.child_value("description");
            for (pugi::xml_node rom : game.children("rom"))
                add_rom(list, name, rom);
        }
    } else {
        return Load::not_a_list;
    }
    return Load::ok;
}

} // namespace

std::vector<match_t> find(const std::vector<list_t>& lists, uint64_t size, const std::string& crc,
                          const std::string& sha1) {
    std::vector<match_t> found;
    uint64_t want = 0;
    if (!parse_number(crc.c_str(), 16, want) || want > 0xFFFFFFFFu) return found;
    auto matches = [&](const entry_t& e) {
        return e.size == size && e.crc == want && (e.sha1.empty() || e.sha1 == sha1);
    };
    for (const list_t& list : lists) {
        for (const entry_t& e : list.entries)
            if (matches(e)) found.push_back({&e, &list});
        std::vector<entry_t> hits;
        // A source that fails is passed over like one without hits, and the search goes on with
        // the next list.
        if (!list.source || !list.source->lookup(size, static_cast<uint32_t>(want), hits)) continue;
        for (entry_t& e : hits)
            if (matches(e)) {
                // The source looked only at size and CRC32, hence the second test for the SHA-1.
                // push_back on a deque leaves its elements where they are, so pointers handed out
                // earlier hold; a vector could move them.
                list.found->push_back(std::move(e));
                found.push_back({&list.found->back(), &list});
            }
    }
    return found;
}

std::vector<std::string> mame_lists() {
    const std::string dir = KELV_MAME_HASH_DIR;
    if (dir.empty()) return {}; // a system where MAME's lists have no place
    return {dir + "/gameboy.xml", dir + "/gbcolor.xml"};
}

std::string dat_directory(const char* xdg_data_home, const char* home, const char* account_home) {
    return platform::user_path(platform::Place::data, "kelv/dat", xdg_data_home, home,
                               account_home);
}

std::string dat_directory() { return platform::user_path(platform::Place::data, "kelv/dat"); }

std::vector<std::string> dat_files(const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty()) return files;
    std::vector<std::string> names;
    if (platform::list_directory(dir, names) != 0) return files;
    for (const std::string& name : names) {
        // Five characters is the least that leaves a name before the extension, as in "a.dat".
        if (name.size() < 5 || name[0] == '.') continue;
        std::string ext = lower(name.substr(name.size() - 4));
        if (ext != ".dat" && ext != ".xml") continue;
        std::string path = platform::join_path(dir, name);
        // A directory or a pipe can also be called "x.dat".
        if (platform::file_facts(path).kind != platform::Kind::regular) continue;
        files.push_back(path);
    }
    // The order of the result is thus the same whatever order the directory gives its names in.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace DumpLists
