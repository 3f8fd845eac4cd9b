#include "platform/api/dirs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

// getpwuid_r: a station's threads may each ask at once.
std::string account_home() {
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found != nullptr && pw.pw_dir != nullptr ? pw.pw_dir : "";
}

std::string user_place(Place) { return ""; }

// Names are appended in the order readdir gives them, unsorted, and what the vector already held
// stays.
int list_directory(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errno;
    while (dirent* de = readdir(d))
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.emplace_back(de->d_name);
    closedir(d);
    return 0;
}

int make_directory(const std::string& path, Access access) {
    // The umask still cuts these bits: 0777 under 022 becomes 0755.
    if (mkdir(path.c_str(), access == Access::everyone ? 0777 : 0700) != 0) return errno;
    // The umask may have taken bits the owner needs.
    if (access == Access::owner_whole) chmod(path.c_str(), 0700);
    return 0;
}

int remove_directory(const std::string& path) { return rmdir(path.c_str()) != 0 ? errno : 0; }

bool ownership(const std::string& path, Ownership& found) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // The effective user is compared, since file access is decided by that one.
    found.mine = st.st_uid == geteuid();
    found.others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return true;
}

} // namespace platform
