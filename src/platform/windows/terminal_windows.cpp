#include "platform/api/terminal.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

HANDLE console_out() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // _isatty says yes to NUL too; only a console has a console mode.
    return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode) ? out
                                                                                       : nullptr;
}

} // namespace

bool stdout_is_terminal() { return console_out() != nullptr; }

int stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE out = console_out();
    if (out == nullptr || !GetConsoleScreenBufferInfo(out, &info)) return 0;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 0;
}

void prepare_output() {
    SetConsoleOutputCP(CP_UTF8);
    // Text mode would make every line end CR LF: scripts get what Linux gives.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

const char* text_encoding() { return "UTF-8"; }

} // namespace platform
