#include "backups/SaveBackup.h"
#include "image/RomImage.h"
#include "messages/Format.h"
#include "messages/i18n.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace backup {

namespace {

// The length test comes first, so a name that is too short is refused and never read past its end.
bool digits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

std::string error_text(int err) { return std::strerror(err); }

// The parent of a path without a trailing slash; empty for a bare name.
std::string parent_of(const std::string& path) {
    std::string dir, base;
    platform::split_path(path, dir, base);
    return dir == "." && base == path ? "" : dir;
}

// Creates every missing directory of `path` with mode 0700: whatever is made
// here holds saves, so it is the user's alone.
bool make_directories(const std::string& path, std::string& why) {
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && !platform::is_separator(path[at])) continue;
        std::string part = path.substr(0, at);
        int error = platform::make_directory(part, platform::Access::owner_whole);
        if (error == 0) continue;
        if (error == EEXIST && platform::is_directory(part)) continue;
        why = part + ": " + error_text(error == EEXIST ? ENOTDIR : error);
        return false;
    }
    return true;
}

// Stamps have a fixed width with the year first, so comparing them as text orders them by time.
// Within one second titles go alphabetically, and the higher counter, made later, comes first.
bool newer(const Entry& a, const Entry& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    if (a.title != b.title) return a.title < b.title;
    return a.counter > b.counter;
}

} // namespace

bool save_size(long long bytes) { return RomImage::possible_save_size(bytes); }

namespace {

// False, with `why`, when `d` is another user's or others may write into it.
bool judge(const std::string& d, const platform::Ownership& st, std::string& why) {
    if (!st.mine) {
        why = printf_text(_("%s belongs to another user; backups go only into a directory of "
                            "your own: move it away, and kelv makes a new one"),
                          d.c_str());
        return false;
    }
    if (st.others_write) {
        why = printf_text(_("others may write into %s; make it yours alone: chmod 700 %s"),
                          d.c_str(), d.c_str());
        return false;
    }
    return true;
}

// The directory and its parent held open and judged as they were opened, so
// that what is checked is what the backup goes into. The parent is reached as
// the user set it up; the directory itself never through a link.
bool open_safe(const std::string& dir, platform::Folder& folder, std::string& why) {
    platform::Folder parent;
    std::string up = parent_of(dir);
    int error = parent.open(up.empty() ? "." : up, true);
    if (error == 0) error = parent.open_child(platform::base_name(dir), folder);
    if (error != 0) {
        why = dir + ": " + error_text(error);
        return false;
    }
    platform::Ownership st;
    for (const platform::Folder* f : {&parent, &folder}) {
        if (!f->ownership(st)) {
            why = f->path() + ": " + error_text(errno);
            return false;
        }
        if (!judge(f == &parent ? up : dir, st, why)) return false;
    }
    return true;
}

bool list_in(const platform::Folder& folder, std::vector<Entry>& entries, std::string& why) {
    entries.clear();
    std::vector<std::string> names;
    if (int error = folder.list(names)) {
        why = folder.path() + ": " + error_text(error);
        return false;
    }
    for (const std::string& name : names) {
        Entry e;
        if (!parse_name(name, e)) continue;
        e.path = folder.path_of(name);
        platform::FileFacts st = folder.facts(name);
        if (st.kind != platform::Kind::regular) continue;
        e.size = st.size;
        e.damaged = !save_size(e.size);
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), newer);
    return true;
}

// All of `f`, which is closed; false when there is none or it cannot be read.
bool read_stream(std::FILE* f, std::vector<uint8_t>& data) {
    if (f == nullptr) return false;
    data.clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

void (*after_check)() = nullptr;

bool safe_directory(const std::string& dir, std::string& why) {
    for (const std::string& d : {parent_of(dir), dir}) {
        platform::Ownership st;
        if (d.empty() || !platform::ownership(d, st)) continue;
        if (!judge(d, st, why)) return false;
    }
    return true;
}

std::string directory(const char* xdg_state_home, const char* home, const char* account_home) {
    return platform::user_path(platform::Place::state, "kelv/backups", xdg_state_home, home,
                               account_home);
}

std::string directory() { return platform::user_path(platform::Place::state, "kelv/backups"); }

// A separator is written only when another letter or digit follows, so blanks at either end
// vanish: "F-1  RACE " becomes "F_1_RACE". No '-' survives, which parse_name() relies on to find
// the end of the title.
std::string name_title(const char* title) {
    std::string out;
    bool blank = false;
    for (const char* c = title; *c != '\0'; c++) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            if (blank && !out.empty()) out += '_';
            out += *c;
            blank = false;
        } else {
            blank = true;
        }
    }
    return out.empty() ? "UNTITLED" : out;
}

std::string file_name(const std::string& title, const std::tm& when, int counter) {
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &when);
    std::string name = title + "-" + stamp;
    // Counter 1 is left out of the name, so the first backup of a second has no suffix and the
    // next one ends in "-2".
    if (counter > 1) name += "-" + std::to_string(counter);
    return name + ".sav";
}

bool parse_name(const std::string& name, Entry& e) {
    const std::string ext = ".sav";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    std::string stem = name.substr(0, name.size() - ext.size());
    // TITLE-YYYYMMDD-HHMMSS, then perhaps -N; the title has no '-' of its own.
    size_t dash = stem.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    std::string title = stem.substr(0, dash);
    for (char c : title)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    std::string rest = stem.substr(dash + 1);
    // The stamp takes exactly 15 characters: eight digits, a '-', then six digits. Only this shape
    // is checked.
    if (rest.size() < 15 || !digits(rest, 0, 8) || rest[8] != '-' || !digits(rest, 9, 6))
        return false;
    long long counter = 1;
    if (rest.size() > 15) {
        // As many digits as it takes: a counter past the largest number sorts as that.
        if (rest[15] != '-' || rest.size() == 16 || !digits(rest, 16, rest.size() - 16))
            return false;
        counter = 0;
        for (size_t i = 16; i < rest.size(); i++) {
            int digit = rest[i] - '0';
            // The limit is tested before multiplying, because signed overflow is undefined. Once
            // at LLONG_MAX the counter stays there, whatever digits follow.
            counter = counter > (LLONG_MAX - digit) / 10 ? LLONG_MAX : counter * 10 + digit;
        }
        // Names never carry 0 or 1 as a suffix, so such a file was not named by file_name().
        if (counter < 2) return false;
    }
    // The entry is filled only after every check has passed, so a refused name leaves it
    // untouched.
    e.title = title;
    e.stamp = rest.substr(0, 15);
    e.counter = counter;
    return true;
}

bool list(const std::string& dir, std::vector<Entry>& entries, std::string& why) {
    entries.clear();
    platform::Folder folder;
    if (int error = folder.open(dir, true)) {
        if (error == ENOENT) return true;
        why = dir + ": " + error_text(error);
        return false;
    }
    return list_in(folder, entries, why);
}

bool read_all(const std::string& path, std::vector<uint8_t>& data) {
    return read_stream(std::fopen(path.c_str(), "rb"), data);
}

Kept keep(const std::string& dir, const std::string& title, const std::tm& when,
          const std::vector<uint8_t>& data) {
    Kept k;
    if (dir.empty()) {
        k.why = "no home directory";
        return k;
    }
    platform::Folder folder;
    if (!make_directories(dir, k.why) || !open_safe(dir, folder, k.why)) return k;
    if (after_check != nullptr) after_check();

    std::vector<Entry> entries;
    if (!list_in(folder, entries, k.why)) return k;
    for (const Entry& e : entries) {
        if (e.title != title || e.damaged) continue;
        std::vector<uint8_t> old;
        if (read_stream(folder.open_regular(platform::base_name(e.path)), old) && old == data) {
            k.outcome = Kept::same_as_newest;
            k.path = e.path;
            return k;
        }
        break; // only the newest one counts
    }

    // Hidden and without the .sav ending: never listed, whatever becomes of it.
    std::string temp = "." + file_name(title, when, 1) + ".kelv-XXXXXX";
    if (int error = folder.write_unique(temp, data)) {
        k.why = dir + ": " + error_text(error);
        return k;
    }
    for (int counter = 1;; counter++) {
        std::string name = file_name(title, when, counter);
        // A name that exists is never replaced, whoever made it.
        if (folder.rename_noreplace(temp, name) != 0) {
            if (errno == EEXIST) continue;
            k.why = folder.path_of(name) + ": " + error_text(errno);
            folder.remove(temp);
            return k;
        }
        // The name must last as well as the data.
        folder.sync();
        k.outcome = Kept::saved;
        k.path = folder.path_of(name);
        return k;
    }
}

} // namespace backup
