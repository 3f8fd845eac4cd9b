// Known good dumps, from the lists a machine holds: MAME's software lists and
// Logiqx-format DAT files such as No-Intro's. An image is known when an entry
// has its size, its CRC32 and its SHA-1.
#pragma once

#include <cstdint>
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

struct list_t {
    std::string path;
    std::vector<entry_t> entries;
};

enum class Load {
    ok,
    missing,    // no such file: no error, there is just no list
    unreadable, // `why` says what the system said
    malformed,  // `why` says what the XML parser said
    not_a_list  // well-formed, but neither a software list nor a DAT file
};

Load load(const std::string& path, list_t& list, std::string& why);

struct match_t {
    const entry_t* entry;
    const list_t* list;
};

// `crc` and `sha1` as the image check gives them (lower-case hex).
std::vector<match_t> find(const std::vector<list_t>& lists, uint64_t size, const std::string& crc,
                          const std::string& sha1);

// The software lists Debian's mame-data installs for Game Boy and Game Boy Color.
std::vector<std::string> mame_lists();
// The user's DAT directory: $XDG_DATA_HOME/kelv/dat, else ~/.local/share/kelv/dat;
// empty when neither variable gives an absolute path.
std::string dat_directory(const char* xdg_data_home, const char* home);
// The .dat and .xml files in `dir`, by name; none when it does not exist.
std::vector<std::string> dat_files(const std::string& dir);

} // namespace DumpLists
