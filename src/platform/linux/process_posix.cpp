#include "platform/api/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace platform {

void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        // EBADF alone means the number is free. Since open returns the lowest free descriptor,
        // going upwards normally lands on fd itself; a gap left here could let a later file become
        // stdout and receive printed text.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

std::vector<std::string> environment_names() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; e++) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) names.emplace_back(*e, static_cast<size_t>(eq - *e));
    }
    return names;
}

bool environment_value(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
}

void set_environment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment(const std::string& name) { unsetenv(name.c_str()); }

bool executable_directory(std::string& dir) {
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    dir = exe;
    dir.erase(dir.rfind('/'));
    return true;
}

std::string interface_language() { return ""; }

} // namespace platform
