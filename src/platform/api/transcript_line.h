// One line of a wire transcript: `<us> <kind>[ text][ hex bytes]`, where kind
// is H (host to device), D (device to host) or C (a configuration call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline void write_transcript_line(std::FILE* out, int64_t at_us, char kind, const std::string& text,
                                  const uint8_t* bytes, size_t n) {
    std::fprintf(out, "%lld %c", static_cast<long long>(at_us), kind);
    if (!text.empty()) std::fprintf(out, " %s", text.c_str());
    for (size_t i = 0; i < n; i++)
        std::fprintf(out, " %02X", bytes[i]);
    std::fputc('\n', out);
}
