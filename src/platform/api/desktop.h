// What a program shown in the browser asks of the desktop: secret bytes, the
// user's documents, the default browser, and how the program was started.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// `count` bytes from the operating system's random source; false when it
// gave none (the caller must not go on with a guessable secret).
bool random_bytes(unsigned char* out, size_t count);

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs on
// Linux, the known folder on Windows; empty when the system names none.
std::string documents_directory();

// Opens `url` in the user's default browser without waiting for it; false
// when nothing could be started.
bool open_browser(const std::string& url);

// The process is the only one on its console: it was started by a
// double-click rather than from a terminal (never on Linux).
bool alone_on_console();

} // namespace platform
