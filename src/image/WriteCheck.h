// Whether an image fits the cartridge before a write starts: what the status
// exchange reported against the image's size and its own header. Pure: the
// caller words the findings and decides what a refusal stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace WriteCheck {

// What the status exchange reported.
struct cartridge_t {
    bool logo_ok = false;
    uint8_t manufacturer_id = 0;
    uint8_t chip_id = 0;
    bool boot_block_locked = false;
    const uint8_t* header = nullptr; // 0x134..0x14F as reported
};

enum class Finding {
    not_seated,           // the logo check failed
    no_ram,               // the header says the cartridge has no RAM
    ram_smaller,          // the header's RAM is smaller than the image
    ram_larger,           // larger: the rest of the RAM keeps what it holds
    chip_smaller,         // a known flash chip holds less than the image
    boot_block_locked,    // the chip reports its boot block locked
    image_logo_wrong,     // the image's logo bytes are not the ones the boot ROM wants
    image_checksum_wrong, // the image's header checksum is wrong
    image_size_disagrees, // the image's size is not what its ROM size code says
    flash_not_blank       // the flash holds a game (its logo is right): a write only clears bits
};
// Each one's key in the JSON results, in the enum's order.
constexpr const char* finding_keys[] = {"not_seated",           "no_ram",
                                        "ram_smaller",          "ram_larger",
                                        "chip_smaller",         "boot_block_locked",
                                        "image_logo_wrong",     "image_checksum_wrong",
                                        "image_size_disagrees", "flash_not_blank"};
static_assert(sizeof(finding_keys) / sizeof(finding_keys[0]) ==
                  static_cast<size_t>(Finding::flash_not_blank) + 1,
              "a key for every Finding");

struct finding_t {
    Finding what;
    bool refuse;                // the write must not start
    size_t have = 0;            // what the cartridge (or header) has, in bytes
    size_t need = 0;            // what the image needs, in bytes
    const char* part = nullptr; // the chip, for chip_smaller
};

// A parallel flash chip as its manufacturer and device IDs name it in byte mode.
struct chip_t {
    uint8_t manufacturer;
    uint8_t device;
    size_t bytes;
    const char* part;
};

// Only IDs that name one capacity; null for any other pair.
const chip_t* known_chip(uint8_t manufacturer, uint8_t device);

std::vector<finding_t> before_ram_write(const cartridge_t& cart, size_t image_size);
std::vector<finding_t> before_rom_write(const cartridge_t& cart, const uint8_t* image, size_t size);

} // namespace WriteCheck
