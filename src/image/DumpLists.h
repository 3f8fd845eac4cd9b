// Known good dumps, from the lists a machine holds: MAME's software lists and
// Logiqx-format DAT files such as No-Intro's. An image is known when an entry
// has its size, its CRC32 and its SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace DumpLists {

struct entry_t {
    std::string name; // the software's description, or the DAT game's name
    uint64_t size;
    uint32_t crc;
    std::string sha1; // lower-case hex; empty when the list gives none
    bool bad_dump;    // the list marks it as a known bad dump
};

// Entries kept outside the process (the index), looked up by size and CRC32.
class Source {
public:
    virtual ~Source() = default;
    // Appends the entries with that size and CRC32, in the list's order;
    // false when the store failed.
    virtual bool lookup(uint64_t size, uint32_t crc, std::vector<entry_t>& out) const = 0;
};

struct list_t {
    std::string path;
    std::vector<entry_t> entries;
    // When set, the entries are there and not in `entries`.
    std::shared_ptr<const Source> source;
    // The entries lookups brought in from `source`, where matches point.
    std::shared_ptr<std::deque<entry_t>> found = std::make_shared<std::deque<entry_t>>();
};

enum class Load {
    ok,
    missing,    // no such file: no error, there is just no list
    unreadable, // `why` says what the system said
    malformed,  // `why` says what the XML parser said
    not_a_list, // well-formed, but neither a software list nor a DAT file
    too_large   // larger than LIST_LIMIT: not read at all
};
// Each one's key in the JSON results, in the enum's order.
constexpr const char* load_keys[] = {"ok",        "missing",    "unreadable",
                                     "malformed", "not_a_list", "too_large"};
static_assert(sizeof(load_keys) / sizeof(load_keys[0]) == static_cast<size_t>(Load::too_large) + 1,
              "a key for every Load");

// No dump list is this large; a file that is costs more memory than it is worth.
const uint64_t LIST_LIMIT = 256ull * 1024 * 1024;

// Parses the whole file. Running out of memory gives `unreadable`.
Load load(const std::string& path, list_t& list, std::string& why);
// The same over a file's text, which the parse changes; `list.path` stays.
Load parse_text(std::string& text, list_t& list, std::string& why);

struct match_t {
    const entry_t* entry;
    const list_t* list;
};

// `crc` and `sha1` as the image check gives them (lower-case hex).
std::vector<match_t> find(const std::vector<list_t>& lists, uint64_t size, const std::string& crc,
                          const std::string& sha1);

// The software lists Debian's mame-data installs for Game Boy and Game Boy Color.
std::vector<std::string> mame_lists();
// The user's DAT directory: kelv/dat in the user's data folder
// (platform::user_folder: $XDG_DATA_HOME, else ~/.local/share); empty when
// there is none. The values are the environment's (null when unset) and the
// account's home directory.
std::string dat_directory(const char* xdg_data_home, const char* home, const char* account_home);
// The same, from this process's environment and account.
std::string dat_directory();
// The .dat and .xml files in `dir`, by name; none when it does not exist.
std::vector<std::string> dat_files(const std::string& dir);

} // namespace DumpLists
