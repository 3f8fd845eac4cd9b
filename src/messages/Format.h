// printf into a string sized by what it holds: paths and translations have no
// bound a fixed buffer could keep.
#pragma once

#include <cstdarg>
#include <string>

// gnu_printf: the C99 formats (%zu) are checked alike on every system, and the
// Windows build prints through mingw-w64's C99 printf, not the old runtime's.
// Clang (the fuzz build) checks the same under the name printf.
#if defined(__clang__)
#define KELV_PRINTF_FORMAT printf
#else
#define KELV_PRINTF_FORMAT gnu_printf
#endif
std::string printf_text(const char* pattern, ...) __attribute__((format(KELV_PRINTF_FORMAT, 1, 2)));
std::string vprintf_text(const char* pattern, va_list args)
    __attribute__((format(KELV_PRINTF_FORMAT, 1, 0)));

// Text from a file or a cartridge as it may reach a terminal: its control
// characters (C0, DEL and C1, which can move the cursor, set the window's
// title or clear the screen) shown as \xNN, everything else as it is.
std::string shown(const std::string& text);

// A text on a line of its own, through the console (defined beside it).
void say(const std::string& text);
