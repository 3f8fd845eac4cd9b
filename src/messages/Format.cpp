/*
 * Formats printf patterns into strings, and makes text printable by spelling control characters as
 * \xNN. printf_text only gathers its arguments for vprintf_text, while shown walks its input one
 * character at a time, with utf8_length telling multi-byte characters from stray bytes.
 */
#include "messages/Format.h"

#include <cstdio>

std::string vprintf_text(const char* pattern, va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, pattern, args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminating null; a failed or empty measurement skips this and
    // gives an empty string.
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

namespace {

// The length of the UTF-8 character at `at`, or 0 where none starts there.
size_t utf8_length(const std::string& text, size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (size_t i = 1; i < n; i++)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return n;
}

} // namespace

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t n = c < 0x80 ? 1 : utf8_length(text, at);
        unsigned code = c;
        // C2 80 to C2 9F encode U+0080 to U+009F, so the second byte is the code point: C2 9B
        // becomes \x9b.
        if (n == 2 && c == 0xC2) code = static_cast<unsigned char>(text[at + 1]);
        // C0, DEL and C1, as a character or as a byte of no character.
        bool control = n <= 1 ? code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)
                              : n == 2 && c == 0xC2 && code <= 0x9F;
        if (control) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", code);
            out += hex;
        } else {
            out.append(text, at, n == 0 ? 1 : n);
        }
        // A stray byte counts as one, so the loop still advances.
        at += n == 0 ? 1 : n;
    }
    return out;
}
