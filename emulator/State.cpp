/*
 * Keeps a cartridge's two memories as plain files in one directory. Loading creates the directory
 * if need be and lays the files it finds over the cartridge. Saving goes through temporary files,
 * then renames, then a sync of the directory. The system calls' failures travel in errno until
 * reason() turns them into text, so nothing that may change errno belongs between a failure and
 * that call.
 */
#include "State.h"

#include "Scenario.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

const char* const STATE_ROM = "rom.gb";
const char* const STATE_RAM = "ram.sav";

namespace {

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// mkdir -p, with the mode the umask leaves.
bool make_directories(const std::string& dir) {
    // The search starts at 1 so that a leading slash yields no empty part: "/a/b" makes "/a", then
    // "/a/b". At npos, substr gives the whole path, which is why the loop tests for the end only
    // after mkdir.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        std::string part = dir.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST was accepted above even for a plain file of that name, so the last part is checked
    // here. stat succeeded, so ENOTDIR is set by hand for the caller's message.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool load_file(const std::string& path, std::vector<uint8_t>& into, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true; // a fresh state: the scenario's memory stays
        error = reason("cannot read " + path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a plain file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0 || !read_file(path, into)) {
        error = reason("cannot read " + path);
        return false;
    }
    return true;
}

bool write_whole(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so each round resumes at `done`; an interrupted
        // call wrote nothing and is repeated.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The memory in a temporary file beside `path`, synced; its name, or "" on failure.
std::string write_temporary(const std::string& path, const std::vector<uint8_t>& data,
                            std::string& error) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    unlink(tmp.c_str()); // left by a killed run that had this process id
    // O_EXCL fails on an existing name, hence the unlink first. Being in the same directory as
    // `path`, the file can later be renamed over it.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = reason("cannot write " + tmp);
        return "";
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = write_whole(fd, data) && fsync(fd) == 0;
    if (!ok) error = reason("cannot write " + tmp);
    // close runs even after a failed write, and its own error is reported only when no earlier one
    // was.
    if (close(fd) != 0 && ok) {
        error = reason("cannot write " + tmp);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

} // namespace

bool load_state(const std::string& dir, Cartridge& cart, std::string& error) {
    if (!make_directories(dir)) {
        error = reason("cannot make the state directory " + dir);
        return false;
    }
    return load_file(dir + "/" + STATE_ROM, cart.flash, error) &&
           load_file(dir + "/" + STATE_RAM, cart.ram, error);
}

bool save_state(const std::string& dir, const Cartridge& cart, std::string& error) {
    const std::string rom = dir + "/" + STATE_ROM;
    const std::string ram = dir + "/" + STATE_RAM;
    // Both are written before either is renamed, so the window in which the
    // two files are of different runs is as short as it can be.
    std::string rom_tmp = write_temporary(rom, cart.flash, error);
    if (rom_tmp.empty()) return false;
    std::string ram_tmp = write_temporary(ram, cart.ram, error);
    if (ram_tmp.empty()) {
        unlink(rom_tmp.c_str());
        return false;
    }
    if (rename(rom_tmp.c_str(), rom.c_str()) != 0) {
        error = reason("cannot replace " + rom);
        unlink(rom_tmp.c_str());
        unlink(ram_tmp.c_str());
        return false;
    }
    // The ROM's temporary name went with its rename, so only the RAM's is left to remove.
    if (rename(ram_tmp.c_str(), ram.c_str()) != 0) {
        error = reason("cannot replace " + ram);
        unlink(ram_tmp.c_str());
        return false;
    }
    // Makes the renames themselves last through a crash; the save counts as done even if this step
    // fails.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

} // namespace emu
