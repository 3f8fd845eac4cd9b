#include "platform/api/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

int stdout_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

void prepare_output() {} // the locale says how to show text

const char* text_encoding() { return nullptr; }

} // namespace platform
