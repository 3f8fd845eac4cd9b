#include "frontend/Startup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

bool leaves_directory(const std::string& name) {
    return name.find('/') != std::string::npos || (!name.empty() && name[0] == '.');
}

} // namespace

namespace startup {

void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void confine_locale_names() {
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string kept;
        std::string list(language);
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string entry = list.substr(start, end - start);
            if (!entry.empty() && !leaves_directory(entry))
                kept += (kept.empty() ? "" : ":") + entry;
            start = end + 1;
        }
        if (kept != list) {
            if (kept.empty())
                unsetenv("LANGUAGE");
            else
                setenv("LANGUAGE", kept.c_str(), 1);
        }
    }
    std::vector<std::string> dropped;
    for (char** e = environ; *e != nullptr; e++) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr) continue;
        std::string name(*e, static_cast<size_t>(eq - *e));
        if (name != "LANG" && name.compare(0, 3, "LC_") != 0) continue;
        if (leaves_directory(eq + 1)) dropped.push_back(name);
    }
    for (const std::string& name : dropped)
        unsetenv(name.c_str());
}

} // namespace startup
