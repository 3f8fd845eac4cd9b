// What a ROM image says about itself: its header, both checksums, whether its
// size agrees with the header, and its hashes. Bytes in, facts out: no device,
// no files, no output.
#pragma once

#include "image/Hash.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace RomImage {

// The header lies in 0x100..0x14F; an image shorter than this has none.
const size_t HEADER_END = 0x150;

struct header_t {
    std::string title;        // 16 characters, cleaned as the status report cleans it
    uint8_t cgb_flag;         // 0x143
    uint8_t sgb_flag;         // 0x146
    uint8_t cart_type;        // 0x147
    uint8_t rom_code;         // 0x148
    uint8_t ram_code;         // 0x149
    uint8_t version;          // 0x14C, the mask ROM version
    uint8_t header_checksum;  // 0x14D as stored
    uint8_t header_computed;  // over 0x134..0x14C
    uint16_t global_checksum; // 0x14E..0x14F as stored, high byte first
    uint16_t global_computed; // over every byte but 0x14E and 0x14F
    size_t global_over;       // how many bytes from the start that sum covers
    bool logo_ok;             // 0x104..0x133 are the logo the boot ROM compares
    bool header_ok() const { return header_checksum == header_computed; }
    bool global_ok() const { return global_checksum == global_computed; }
};

// The 48 bytes at 0x104 the boot ROM compares; `data` holds at least 0x134 bytes.
bool logo_right(const uint8_t* data);

// Letters and digits stay, every other byte of the 16 becomes a space.
std::string clean_title(const uint8_t* title16);
// The cleaned title without its trailing spaces.
std::string short_title(const std::string& title);

// The boot ROM's rule over 0x134..0x14C; `data` holds at least 0x14D bytes.
uint8_t header_checksum(const uint8_t* data);
// The same over a header copied out of a cartridge: `header` is its byte 0x134.
uint8_t header_checksum_from_title(const uint8_t* header);
// The 16-bit sum of every byte but 0x14E and 0x14F.
uint16_t global_checksum(const uint8_t* data, size_t size);

// Needs size >= HEADER_END.
header_t read_header(const uint8_t* data, size_t size);

// Bytes the header's ROM size code stands for; 0 for a code it does not know.
size_t rom_bytes(uint8_t code);
// Bytes of save RAM for a RAM size code: 0 for none, -1 for a code it does not know.
long ram_bytes(uint8_t code);
// Bytes of save RAM by the header's cartridge type and RAM size code, as the
// reader moves them (MBC2's as 2 KB): 0 for none, -1 for a code it does not know.
long save_bytes(uint8_t cart_type, uint8_t ram_code);
// The same from the status reply's copy of the header (0x134..0x14F).
long save_bytes(const uint8_t* copy);
// A size a whole save can have: one the header's RAM size codes give (2, 8,
// 32, 64 or 128 KB; a 64 KB save is eight 8 KB banks).
bool possible_save_size(long long bytes);
// The --rom value that reads at least `bytes`, or -1 when none does.
int rom_option_for(size_t bytes);
// A size an image of a whole cartridge can have.
bool possible_rom_size(size_t bytes);

enum class Fit {
    agrees,      // the size the header gives
    cut,         // shorter: only the first part of the cartridge
    mirrored,    // longer, and the first `holds` bytes repeated
    excess,      // longer, and not a repetition of what the header covers
    unknown_code // the header's ROM size code is not one the check knows
};
// Each one's key in the JSON results, in the enum's order.
constexpr const char* fit_keys[] = {"agrees", "cut", "mirrored", "excess", "unknown_code"};
static_assert(sizeof(fit_keys) / sizeof(fit_keys[0]) == static_cast<size_t>(Fit::unknown_code) + 1,
              "a key for every Fit");

struct size_verdict_t {
    Fit fit;
    size_t header_bytes; // what the header says, 0 for an unknown code
    size_t holds;        // for `mirrored`: the size that repeats
};

size_verdict_t check_size(const uint8_t* data, size_t size, const header_t& header);
// The same rule for an image known by its size and, where the size asks for
// it, `period()`: what mirror_period gives for its bytes.
template <class Period>
size_verdict_t size_verdict(size_t size, const header_t& header, Period period) {
    size_verdict_t v{Fit::agrees, rom_bytes(header.rom_code), 0};
    if (v.header_bytes == 0)
        v.fit = Fit::unknown_code;
    else if (size < v.header_bytes)
        v.fit = Fit::cut;
    else if (size > v.header_bytes) {
        v.holds = period();
        v.fit = v.holds < size ? Fit::mirrored : Fit::excess;
    }
    return v;
}
// The smallest 2^k x 32 KB whose repetition makes up the whole image; the
// image's own size when none does.
size_t mirror_period(const uint8_t* data, size_t size);

// The header, the size verdict, and the global checksum over what the
// cartridge holds: the repeating part of a mirrored image, the header's size
// of a longer one. A cut image cannot have its global checksum checked.
struct check_t {
    header_t header;
    size_verdict_t size;
    bool global_checked;
};

check_t check(const uint8_t* data, size_t size);
// The same from the header, the verdict and `sum_over(n)`: the global
// checksum over the first n bytes.
template <class Sum>
check_t checked(const header_t& header, const size_verdict_t& size, Sum sum_over) {
    check_t c{header, size, size.fit != Fit::cut};
    if (size.fit == Fit::mirrored)
        c.header.global_over = size.holds;
    else if (size.fit == Fit::excess)
        c.header.global_over = size.header_bytes;
    c.header.global_computed = sum_over(c.header.global_over);
    return c;
}

using hashes_t = ::hash::hashes_t;

// Every hash of the image; false only when the crypto library fails.
bool hash(const uint8_t* data, size_t size, hashes_t& out);

// How two images differ: over the bytes both have, the first offset that
// differs and how many differ; bytes beyond the shorter image count as
// differing too.
struct difference_t {
    bool equal;
    size_t first;     // offset of the first difference, when not equal
    size_t differing; // bytes that differ
};

difference_t compare(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size);

} // namespace RomImage
