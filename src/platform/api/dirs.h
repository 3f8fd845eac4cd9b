// The user's own directories and the entries of one.
#pragma once

#include "platform/api/files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The home directory of this user's account, from the account database;
// empty when it has none.
std::string account_home();

// Where this system keeps a user's files when the XDG base directory
// variables are not set: empty where HOME's folders are the convention.
enum class Place {
    state, // kept, not shared between machines (backups)
    data,  // the user's own files (DAT files)
    cache, // made again when lost (the dump-list index)
};
std::string user_place(Place which);

// The folder of one of the user's places, by the one rule every place keeps:
// its XDG base directory variable when that is absolute (XDG_STATE_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME), else this system's place (user_place), else
// its folder under HOME (.local/state, .local/share, .cache), else under the
// account's home directory (a run without HOME); relative values are passed
// over, and separators at the end dropped. Empty when none is absolute.
std::string user_folder(Place which);
// The same over given values (null where unset), for the tests.
std::string user_folder(Place which, const char* xdg, const char* home, const char* account_home);
// `name` in that folder; empty when there is none.
std::string user_path(Place which, const std::string& name);
std::string user_path(Place which, const std::string& name, const char* xdg, const char* home,
                      const char* account_home);

// The names in `dir` (without . and ..); 0, or errno.
int list_directory(const std::string& dir, std::vector<std::string>& names);

// Who a new directory is for: everyone or its owner, as the umask allows, or
// its owner with all the owner's bits whatever the umask says.
enum class Access { everyone, owner, owner_whole };
// Makes one directory; 0, or errno (EEXIST: the name is there).
int make_directory(const std::string& path, Access access);
// Removes an empty directory; 0, or errno.
int remove_directory(const std::string& path);

// Who may change what a directory holds: false when `path` cannot be examined.
struct Ownership {
    bool mine = false;         // owned by the user the run acts as
    bool others_write = false; // its group or everybody may write into it
};
bool ownership(const std::string& path, Ownership& found);

// A directory held open while files are made in it: opened once, judged on
// what was opened, and every name in it reached through it, so that nobody
// can put a link or another directory in its place between the check and
// the use. On Windows the folder is held without sharing its deletion, so it
// cannot be renamed or removed meanwhile, and a reparse point is no folder.
class Folder {
public:
    // 0, or errno; without `follow_links` a link is refused (ELOOP), as
    // anything that is no directory is (ENOTDIR).
    int open(const std::string& path, bool follow_links);
    // The directory `name` in this one, never through a link.
    int open_child(const std::string& name, Folder& child) const;
    bool valid() const { return handle.valid(); }
    // As it was opened, for messages.
    const std::string& path() const { return where; }
    std::string path_of(const std::string& name) const;
    bool ownership(Ownership& found) const;
    // The folder's own identity.
    FileId id() const;

    // The names in it (without . and ..); 0, or errno.
    int list(std::vector<std::string>& names) const;
    // What `name` is, the link itself where it is one.
    FileFacts facts(const std::string& name) const;
    // A new file for writing under `name`, never through a link: invalid with
    // errno (EEXIST when anything has the name).
    Handle create(const std::string& name) const;
    // As create, under a name from `pattern` whose XXXXXX (anywhere in it) is
    // tried with fresh letters while the name is taken; `pattern` then names it.
    Handle create_unique(std::string& pattern) const;
    // A regular file for reading, never through a link; null otherwise.
    std::FILE* open_regular(const std::string& name) const;
    // As platform::write_unique, in this folder; `pattern` is a bare name.
    int write_unique(std::string& pattern, const std::vector<uint8_t>& data) const;
    // 0, or -1 with errno (EEXIST: `to` is taken, and `from` is left as it was).
    int rename_noreplace(const std::string& from, const std::string& to) const;
    void remove(const std::string& name) const;
    // Puts its entries on the disk.
    void sync() const;

private:
    Handle handle;
    std::string where;
};

} // namespace platform
