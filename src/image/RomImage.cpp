/*
 * Reads a Game Boy ROM's header, computes its checksums, turns size codes into bytes, looks for
 * mirrored contents and compares images. `check` reads the header first, then judges the size with
 * the mirror's period at hand, and passes on a function that sums any leading part of the image.
 * The header functions take bare pointers and do not test lengths, so a caller must have the bytes
 * up to 0x150 before `read_header` or `check`.
 */
#include "image/RomImage.h"
#include "image/Header.h"

#include <algorithm>
#include <cstring>

namespace RomImage {

namespace {

const size_t KB = 1024;
const size_t BANK = 16 * KB;

const uint8_t LOGO[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                          0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                          0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                          0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

bool letter_or_digit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

bool logo_right(const uint8_t* data) {
    return std::memcmp(data + header::LOGO, LOGO, sizeof(LOGO)) == 0;
}

// Characters keep their places and other bytes become spaces, so the result is 16 long. The last
// of the 16 bytes is also the CGB flag at 0x143; a value such as 0x80 there turns into a space.
std::string clean_title(const uint8_t* title16) {
    std::string title(16, ' ');
    for (int i = 0; i < 16; i++)
        if (letter_or_digit(title16[i])) title[i] = static_cast<char>(title16[i]);
    return title;
}

std::string short_title(const std::string& title) {
    size_t end = title.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : title.substr(0, end + 1);
}

uint8_t header_checksum(const uint8_t* data) {
    return header_checksum_from_title(data + header::TITLE);
}

// `header` points at the title's address, 0x134, so this serves a whole ROM and the status reply's
// copy alike. It covers the 25 bytes up to 0x14C, modulo 256: if they are all zero the result is
// 0xE7.
uint8_t header_checksum_from_title(const uint8_t* header) {
    uint8_t x = 0;
    for (size_t i = 0; i < header::in_copy(header::CHECKSUM); i++)
        x = static_cast<uint8_t>(x - header[i] - 1);
    return x;
}

uint16_t global_checksum(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; i++)
        if (i != header::GLOBAL_CHECKSUM && i != header::GLOBAL_CHECKSUM + 1)
            sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}

header_t read_header(const uint8_t* data, size_t size) {
    header_t h;
    h.title = clean_title(data + header::TITLE);
    h.cgb_flag = data[header::CGB_FLAG];
    h.sgb_flag = data[header::SGB_FLAG];
    h.cart_type = data[header::CART_TYPE];
    h.rom_code = data[header::ROM_SIZE];
    h.ram_code = data[header::RAM_SIZE];
    h.version = data[header::VERSION];
    h.header_checksum = data[header::CHECKSUM];
    h.header_computed = header_checksum(data);
    const size_t global = header::GLOBAL_CHECKSUM;
    // The high byte comes first: 0x12 then 0x34 is 0x1234.
    h.global_checksum = static_cast<uint16_t>(data[global] << 8 | data[global + 1]);
    h.global_computed = global_checksum(data, size);
    h.global_over = size;
    h.logo_ok = logo_right(data);
    return h;
}

// Codes 0 to 8 double from 32 KB, so 5 is 1 MB. The three others are no powers of two (0x52 is
// 1152 KB), and 0 means an unknown code.
size_t rom_bytes(uint8_t code) {
    if (code < header::ROM_STEPS) return header::rom_step_bytes(code);
    switch (code) {
    case 0x52: return 72 * BANK;
    case 0x53: return 80 * BANK;
    case 0x54: return 96 * BANK;
    default: return 0;
    }
}

// -1 is an unknown code, as 0 is a real answer: no RAM. Sizes do not rise with the code, for 4 is
// 128 KB and 5 is 64 KB.
long ram_bytes(uint8_t code) {
    switch (code) {
    case 0: return 0;
    case 1: return 2 * KB;
    case 2: return 8 * KB;
    case 3: return 32 * KB;
    case 4: return 128 * KB;
    case 5: return 64 * KB;
    default: return -1;
    }
}

// The smallest step that holds `bytes`: 1152 KB gives 6, which is 2 MB. Above 8 MB there is none,
// hence -1.
int rom_option_for(size_t bytes) {
    for (int n = 0; n < header::ROM_STEPS; n++)
        if (header::rom_step_bytes(n) >= bytes) return n;
    return -1;
}

long save_bytes(uint8_t cart_type, uint8_t ram_code) {
    // MBC2 keeps its 512 half-bytes in the controller, and the header says 0.
    return header::mbc2(cart_type) ? 2 * static_cast<long>(KB) : ram_bytes(ram_code);
}

long save_bytes(const uint8_t* copy) {
    return save_bytes(copy[header::in_copy(header::CART_TYPE)],
                      copy[header::in_copy(header::RAM_SIZE)]);
}

bool possible_save_size(long long bytes) {
    // Starts at 1, so a save of 0 bytes is not possible, and stops at the first code `ram_bytes`
    // does not know. The codes must therefore stay without gaps.
    for (uint8_t code = 1; ram_bytes(code) > 0; code++)
        if (ram_bytes(code) == bytes) return true;
    return false;
}

bool possible_rom_size(size_t bytes) {
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x52, 0x53, 0x54})
        if (rom_bytes(static_cast<uint8_t>(code)) == bytes) return true;
    return false;
}

size_t mirror_period(const uint8_t* data, size_t size) {
    for (size_t p = 32 * KB; p < size; p *= 2) {
        // A longer period cannot divide the size if this one does not: 96 KB is tried at 32 KB and
        // given up at 64 KB.
        if (size % p != 0) break;
        // Repeats with period p exactly when every byte equals the one p before it.
        if (std::memcmp(data, data + p, size - p) == 0) return p;
    }
    return size;
}

size_verdict_t check_size(const uint8_t* data, size_t size, const header_t& header) {
    return size_verdict(size, header, [&] { return mirror_period(data, size); });
}

check_t check(const uint8_t* data, size_t size) {
    header_t h = read_header(data, size);
    return checked(h, check_size(data, size, h),
                   [&](size_t n) { return global_checksum(data, n); });
}

// The leading `::` is needed because this function's name hides the namespace `hash`.
bool hash(const uint8_t* data, size_t size, hashes_t& out) { return ::hash::of(data, size, out); }

difference_t compare(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size) {
    size_t common = std::min(a_size, b_size);
    difference_t d{true, 0, std::max(a_size, b_size) - common};
    bool found = false;
    for (size_t i = 0; i < common; i++) {
        if (a[i] == b[i]) continue;
        if (!found) d.first = i;
        found = true;
        d.differing++;
    }
    // Without a difference `first` is the length of the common part. Sizes 4 and 6 with the same
    // first 4 bytes give `first` 4, two bytes over and `equal` true, since `equal` speaks of the
    // common part only.
    if (!found) d.first = common;
    d.equal = d.differing == 0;
    return d;
}

} // namespace RomImage
