#include "frontend/AutoName.h"

#include "backups/SaveBackup.h"
#include "files/Interrupt.h"
#include "messages/Console.h"
#include "messages/Format.h"
#include "platform/api/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace autoname {

namespace {

bool taken(const std::string& path) { return platform::name_taken(path); }

std::string joined(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string remembered;

} // namespace

int (*move_file)(const char*, const char*) = platform::rename_noreplace;

std::string safe(const std::string& raw, size_t room) {
    std::string out;
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        out += c == '/' || u < 0x20 || u == 0x7F ? '_' : c;
    }
    size_t start = out.find_first_not_of(".- ");
    out = start == std::string::npos ? "" : out.substr(start);
    if (out.size() > room) {
        size_t cut = room;
        // Not inside a character: back to the byte that starts one.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            cut--;
        out.resize(cut);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string from_title(const std::string& title, const std::string& crc32) {
    return backup::name_title(title.c_str()) + "-" + crc32;
}

bool usable_directory(const std::string& given, std::string& dir) {
    dir = given.empty() ? "." : given;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    int error = platform::directory_error(dir);
    if (error == 0) return true;
    char line[4096];
    std::snprintf(line, sizeof(line), _(">Cannot put the dump in %s: %s"), dir.c_str(),
                  std::strerror(error));
    say(line);
    return false;
}

std::string temporary(const std::string& dir, const std::string& ext) {
    std::string pattern = joined(dir, ".kelv-dump-XXXXXX");
    // The read creates the file itself, as it creates any new file. The free
    // name is found by making a file and removing it: a signal waits.
    bool free = false;
    {
        interrupt::Hold hold;
        free = platform::free_name(pattern);
    }
    if (free) {
        std::string name = pattern + ext;
        if (!taken(name)) return name;
        errno = EEXIST;
    }
    char line[4096];
    std::snprintf(line, sizeof(line), _(">Cannot put the dump in %s: %s"), dir.c_str(),
                  std::strerror(errno));
    say(line);
    return "";
}

placed_t place(const std::string& temp, const std::string& dir, const std::string& base,
               const std::string& ext) {
    placed_t p;
    for (int counter = 1; counter < 10000; counter++) {
        std::string name = base + (counter > 1 ? "-" + std::to_string(counter) : "") + ext;
        std::string path = joined(dir, name);
        if (taken(path) || taken(path + ".log.json")) continue;
        if (move_file(temp.c_str(), path.c_str()) == 0) {
            p.ok = true;
            p.path = path;
            return p;
        }
        if (errno != EEXIST) {
            p.why = std::strerror(errno);
            return p;
        }
    }
    p.why = std::strerror(EEXIST);
    return p;
}

void remember_rom(const std::string& base) { remembered = base; }

const std::string& rom_base() { return remembered; }

} // namespace autoname
