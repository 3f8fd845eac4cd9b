// printf into a string sized by what it holds: paths and translations have no
// bound a fixed buffer could keep.
#pragma once

#include <cstdarg>
#include <string>

std::string printf_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string vprintf_text(const char* pattern, va_list args) __attribute__((format(printf, 1, 0)));

// A text on a line of its own, through the console (defined beside it).
void say(const std::string& text);
