/*
 * Turns a fuzz input into byte images and gives targets a place for files. An image is filled with
 * one input byte, then overwritten piece by piece until the input runs out, so a caller must draw
 * its other values first. Failures here and in FUZZ_REQUIRE end in one abort.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fuzz {

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelv-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be writable and afterwards holds
        // the real name.
        if (mkdtemp(&pattern[0]) == nullptr) broken("a scratch folder", __FILE__, __LINE__);
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

[[maybe_unused]] const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;

} // namespace

const std::string& scratch() {
    static Scratch s;
    return s.path;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    // The inner scope closes the stream, flushing it, before the rename puts the new file in
    // place.
    const std::string next = path + ".next";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) broken("writing a file", __FILE__, __LINE__);
    }
    std::filesystem::rename(next, path);
}

void patch(FuzzedDataProvider& in, std::vector<uint8_t>& bytes) {
    // Drawing the length takes at least one byte while input remains, so the loop ends.
    while (!bytes.empty() && in.remaining_bytes() > 0) {
        size_t at = in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
        std::vector<uint8_t> piece =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 256));
        // Pieces are cut at the end: 5 bytes at offset 98 of 100 change only two.
        for (size_t i = 0; i < piece.size() && at + i < bytes.size(); i++)
            bytes[at + i] = piece[i];
    }
}

std::vector<uint8_t> patched_image(FuzzedDataProvider& in, size_t size) {
    std::vector<uint8_t> image(size, in.ConsumeIntegral<uint8_t>());
    patch(in, image);
    return image;
}

void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz
