/*
 * Formats in two passes: one vsnprintf call measures the text, a second fills a string of that
 * size, and a failed measurement gives an empty string.
 */
#include "messages/Format.h"

#include <cstdio>

std::string vprintf_text(const char* pattern, va_list args) {
    va_list again;
    // Measuring uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, pattern, args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&out[0], out.size() + 1, pattern, again);
    va_end(again);
    return out;
}

std::string printf_text(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::string out = vprintf_text(pattern, args);
    va_end(args);
    return out;
}
