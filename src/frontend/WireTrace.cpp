#include "frontend/WireTrace.h"

#include "messages/Console.h"
#include "platform/api/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wire_trace {

void start(const std::vector<std::string>& files) {
    const char* path = std::getenv("KELV_TRACE");
    if (path == nullptr || *path == '\0') return;
    // Without waiting: a FIFO that nobody reads fails at once.
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path, flags);
    }
    if (fd < 0) {
        // On standard error, so that what the run prints stays as without a trace.
        if (errno == ENXIO)
            std::fprintf(stderr, _("kelv: warning: no wire trace: nothing reads the FIFO %s\n"),
                         path);
        else
            std::fprintf(stderr, _("kelv: warning: cannot write the wire trace to %s: %s\n"), path,
                         std::strerror(errno));
        return;
    }
    struct stat trace;
    if (fstat(fd, &trace) == 0) {
        for (const std::string& file : files) {
            struct stat st;
            if (file.empty() || stat(file.c_str(), &st) != 0 || st.st_dev != trace.st_dev ||
                st.st_ino != trace.st_ino)
                continue;
            if (created) unlink(path);
            close(fd);
            std::fprintf(stderr,
                         _("kelv: warning: no wire trace: %s is the file this run reads or "
                           "writes (%s)\n"),
                         path, file.c_str());
            return;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        std::fprintf(stderr, _("kelv: warning: cannot write the wire trace to %s: %s\n"), path,
                     std::strerror(error));
        return;
    }
    start_wire_trace(file);
}

} // namespace wire_trace
