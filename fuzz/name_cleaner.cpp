// The -autoname cleaner over any text a DAT file or a cartridge title may
// hold: the name it gives must be one a file can take, as its header says.
#include "frontend/AutoName.h"
#include "support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

// Well-formed UTF-8 (no check for overlong forms: the cleaner only cuts).
bool whole_characters(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t n = lead < 0x80         ? 1
                   : (lead >> 5) == 6  ? 2
                   : (lead >> 4) == 14 ? 3
                   : (lead >> 3) == 30 ? 4
                                       : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t room = in.ConsumeIntegralInRange<size_t>(0, 2 * autoname::MAX_BASE);
    std::string raw = in.ConsumeRemainingBytesAsString();

    std::string name = autoname::safe(raw, room);
    FUZZ_REQUIRE(name.size() <= room);
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        FUZZ_REQUIRE(c != '/' && u >= 0x20 && u != 0x7F);
    }
    if (!name.empty()) {
        FUZZ_REQUIRE(name[0] != '.' && name[0] != '-' && name[0] != ' ');
        FUZZ_REQUIRE(name.back() != ' ');
    }
    if (whole_characters(raw)) FUZZ_REQUIRE(whole_characters(name));
    // A clean name stays as it is.
    FUZZ_REQUIRE(autoname::safe(name, room) == name);

    // A header's title is 16 bytes at most.
    std::string titled = autoname::from_title(raw.substr(0, 16), "1a2b3c4d");
    FUZZ_REQUIRE(titled.size() > 9 && titled.compare(titled.size() - 9, 9, "-1a2b3c4d") == 0);
    FUZZ_REQUIRE(autoname::safe(titled) == titled);
    return 0;
}
