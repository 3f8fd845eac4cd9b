// The dump lists parsed once: an SQLite file in the user's cache that holds
// every list's entries, keyed by the list's path, size, modification and
// change times and inode, so a run parses only a list that is new or changed and looks an
// image up by size and CRC32 without holding any list in memory.
#pragma once

#include "image/DumpLists.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace DumpLists {

// Why there is no index where the user has something to mend.
struct Refusal {
    enum Kind {
        none,
        others_folder, // `path`, the index's folder or the one above, is another user's
        open_folder,   // others may write into `path`
        link,          // the index's folder is a link
        not_an_index,  // the file at `path` is not this program's index, and is left alone
    } kind = none;
    std::string path;
};

class Index : public std::enable_shared_from_this<Index> {
public:
    // Opens the index at `path`, making it and its directory (mode 0700) when
    // they are missing. The directory and the one above it must be the
    // user's alone, and the file this program's own (its application id), or
    // a new one; nothing else is ever changed. Null when there can be no
    // index there, with `refusal` saying why when the user can mend it.
    static std::shared_ptr<Index> open(const std::string& path, Refusal& refusal);
    static std::shared_ptr<Index> open(const std::string& path) {
        Refusal unused;
        return open(path, unused);
    }
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // As DumpLists::load, through the index: the list's entries stay in the
    // index (`list.source`) and it is parsed only when it is not indexed as it
    // is now. An index that fails falls back to parsing.
    Load load(const std::string& path, list_t& list, std::string& why);

    // Whether the last load found the list indexed, for the tests.
    bool reused() const { return last_reused; }
    // Called between writing a list's entries and committing them, for the tests.
    static void (*before_commit)();

    bool lookup(int64_t list, uint64_t size, uint32_t crc, std::vector<entry_t>& out);

private:
    Index(sqlite3* handle, platform::Folder dir, std::string name)
        : db(handle), folder(std::move(dir)), file(std::move(name)) {}
    bool prepare();
    // 1: indexed as it is now, with `id`, `outcome` and `why`; 0: not; -1: the index failed.
    int find_row(const std::string& path, const platform::FileFacts& st, int64_t& id, Load& outcome,
                 std::string& why);
    bool store(const std::string& path, const platform::FileFacts& st, Load outcome,
               const std::string& why, const list_t& parsed, int64_t& id);
    void forget(const std::string& path);
    Load use(int64_t id, Load outcome, const std::string& stored_why, list_t& list,
             std::string& why);
    void broken(int code);

    sqlite3* db;
    sqlite3_stmt* find_stmt = nullptr;
    sqlite3_stmt* lookup_stmt = nullptr;
    platform::Folder folder;
    std::string file; // its name in `folder`
    bool failed = false;
    bool last_reused = false;
};

// Where the index lives: kelv/dumplists.sqlite in the user's cache folder
// (platform::user_folder: $XDG_CACHE_HOME, else ~/.cache); empty when there is
// none. The values as for dat_directory.
std::string index_file(const char* xdg_cache_home, const char* home, const char* account_home);
// The same, from this process's environment and account.
std::string index_file();

} // namespace DumpLists
