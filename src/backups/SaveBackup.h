// Copies of a cartridge's save, taken before anything overwrites or clears it:
// where they live, what they are called, and which of them are worth keeping.
// Nothing here talks to the device.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace backup {

// kelv/backups in the user's state folder (platform::user_folder:
// $XDG_STATE_HOME, else ~/.local/state). `xdg_state_home` and `home` are the
// environment's values (null when unset), `account_home` the home directory of
// the user's account, for a run without HOME. Empty when none of them gives an
// absolute directory.
std::string directory(const char* xdg_state_home, const char* home, const char* account_home);
// The same, from this process's environment and account.
std::string directory();

// The title as it goes into a file name: the status report's title without its
// padding, every run of blanks one underscore; "UNTITLED" for a blank title.
std::string name_title(const char* title);

// A file this program made in the backups directory.
struct Entry {
    std::string path;
    std::string title;     // as in the name
    std::string stamp;     // YYYYMMDD-HHMMSS, local time
    long long counter = 1; // 1, or the number that made the name unique
    long long size = 0;
    bool damaged = false; // its size is no save size: not a backup
};

// True for the size of a save this program backs up.
bool save_size(long long bytes);

// TITLE-YYYYMMDD-HHMMSS.sav, or TITLE-YYYYMMDD-HHMMSS-N.sav for a counter N above 1.
std::string file_name(const std::string& title, const std::tm& when, int counter);
// False for a name this program does not give.
bool parse_name(const std::string& name, Entry& entry);

// The backups in `dir`, newest first, damaged ones among them; other files are
// passed over. False, with `why` set, when the directory exists but cannot be
// read; a missing one is empty.
bool list(const std::string& dir, std::vector<Entry>& entries, std::string& why);

struct Kept {
    enum { saved, same_as_newest, failed } outcome = failed;
    std::string path; // the new file, or the newest backup that already holds the data
    std::string why;  // after a failure
};

// False, with `why` (the fix included), when `dir` or its parent, the two
// directories of this program's own, exists but is another user's or others
// may write into it: backups there could be changed or removed.
bool safe_directory(const std::string& dir, std::string& why);

// Creates `dir` (mode 0700, parents as needed), opens it and its parent once
// and refuses them unless they are safe as opened, and stores `data` there under a new name from
// `title` and `when`. The data is written and synced under a hidden name first and then given the
// backup's name, so a name never holds a partial backup; a name that exists is never reused. When
// the newest backup of the same title holds exactly `data`, nothing is stored. A failed store
// leaves no file behind.
Kept keep(const std::string& dir, const std::string& title, const std::tm& when,
          const std::vector<uint8_t>& data);

// Called between the check of the directory and the store, for the tests.
extern void (*after_check)();

// The whole file, or false.
bool read_all(const std::string& path, std::vector<uint8_t>& data);

} // namespace backup
