#include "platform/api/desktop.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

bool random_bytes(unsigned char* out, size_t count) {
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs line: "$HOME/..." or an
// absolute path, in double quotes, as xdg-user-dirs-update writes it.
std::string documents_value(const std::string& line, const std::string& home) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.compare(0, key.size(), key) != 0) return "";
    size_t end = line.find('"', key.size());
    if (end == std::string::npos) return "";
    std::string value = line.substr(key.size(), end - key.size());
    if (value.compare(0, 5, "$HOME") == 0) {
        if (home.empty()) return "";
        value = home + value.substr(5);
    }
    return !value.empty() && value[0] == '/' ? value : "";
}

} // namespace

std::string documents_directory() {
    const char* h = std::getenv("HOME");
    std::string home = h != nullptr && h[0] == '/' ? h : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dir = config != nullptr && config[0] == '/' ? config
                      : home.empty()                        ? ""
                                                            : home + "/.config";
    if (dir.empty()) return "";
    std::ifstream in(dir + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        std::string value = documents_value(line, home);
        if (!value.empty()) found = value;
    }
    // The folder set to the home itself is how the file says "none".
    if (!found.empty() && found != home && found != home + "/") return found;
    return "";
}

bool open_browser(const std::string& url) {
    // The shell hands the browser to the background and ends at once, so
    // nothing is left to wait for here.
    const char* argv[] = {"/bin/sh", "-c",        "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &",
                          "sh",      url.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool alone_on_console() { return false; }

} // namespace platform
