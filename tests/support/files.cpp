/*
 * Reads and writes whole files byte for byte, and manages scratch directories and tmpfs mounts
 * whose lifetime follows an object. ScratchDir takes its path from made_dir() and hands it to
 * remove_tree() at the end. A Tmpfs inside one must be declared after it, so that it is destroyed,
 * and unmounted, first.
 */
#include "support/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>

namespace harness {

// A file that cannot be opened gives an empty string, just like an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string made_dir(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp() replaces the X's in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
    return pattern;
}

} // namespace

void remove_tree(const std::string& dir) {
    // FTW_DEPTH visits a directory after its contents, as remove() only takes empty ones; FTW_PHYS
    // removes symbolic links themselves instead of following them.
    if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string bytes(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir(const std::string& name) : path(made_dir(name)) {}

ScratchDir::~ScratchDir() { remove_tree(path); }

std::string ScratchDir::put(const std::string& name, const std::string& data) const {
    std::string file = *this / name;
    write_file(file, data);
    return file;
}

Tmpfs::Tmpfs(const std::string& at, const std::string& options) : at_(at) {
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void Tmpfs::unmount() {
    // Detaching works even while a file on the mount is still open. The flag is cleared
    // afterwards, so the destructor does nothing after an explicit unmount.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
}

} // namespace harness
