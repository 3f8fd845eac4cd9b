// The user's own directories and the entries of one.
#pragma once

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

// The names in `dir` (without . and ..); 0, or errno.
int list_directory(const std::string& dir, std::vector<std::string>& names);

// Who a new directory is for: everyone or its owner, as the umask allows, or
// its owner with all the owner's bits whatever the umask says.
enum class Access { everyone, owner, owner_whole };
// Makes one directory; 0, or errno (EEXIST: the name is there).
int make_directory(const std::string& path, Access access);

// Who may change what a directory holds: false when `path` cannot be examined.
struct Ownership {
    bool mine = false;         // owned by the user the run acts as
    bool others_write = false; // its group or everybody may write into it
};
bool ownership(const std::string& path, Ownership& found);

} // namespace platform
