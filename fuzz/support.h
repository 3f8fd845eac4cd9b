// What the fuzz targets share: a scratch folder of their own, removed when the
// run ends, files written anew, and a stop where a promise is broken. Standard
// output goes to /dev/null from the start: the program prints there, and
// libFuzzer reports on standard error.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A folder below $TMPDIR (else /tmp) for this process, made on first use.
const std::string& scratch();
// `data` as the file `path`, a new file each time: a list rewritten in place
// may keep its size and time within a clock tick, which no index can tell.
void write_file(const std::string& path, const uint8_t* data, size_t size);
// `size` bytes from a few input bytes, so that short inputs reach the checks
// deep in a 128 KB save: one byte fills it, then pieces land where the input says.
std::vector<uint8_t> patched_image(FuzzedDataProvider& in, size_t size);
// The rest of the input as pieces over `bytes`, where the input says.
void patch(FuzzedDataProvider& in, std::vector<uint8_t>& bytes);
// Stops the run with `what` on stderr: the fuzzer keeps the input.
[[noreturn]] void broken(const char* what, const char* file, int line);

} // namespace fuzz

#define FUZZ_REQUIRE(condition)                                                                    \
    ((condition) ? static_cast<void>(0) : fuzz::broken(#condition, __FILE__, __LINE__))
