// The checks before a write: the known flash chips, and what a cartridge's
// status and an image's own header give as refusals and warnings.
#include "Device.h"
#include "Scenario.h"
#include "image/WriteCheck.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const size_t KB = 1024;

struct ChipRow {
    std::string name;
    uint8_t manufacturer, device;
    size_t bytes; // 0: not a known chip
};

class KnownChips : public ::testing::TestWithParam<ChipRow> {};

TEST_P(KnownChips, NameOneCapacityOrNone) {
    const ChipRow& row = GetParam();
    const WriteCheck::chip_t* chip = WriteCheck::known_chip(row.manufacturer, row.device);
    if (row.bytes == 0) {
        EXPECT_EQ(chip, nullptr) << chip->part;
    } else {
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->bytes, row.bytes) << chip->part;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownChips,
    ::testing::Values(
        ChipRow{"Sst39sf040", 0xBF, 0xB7, 512 * KB}, ChipRow{"Sst39sf010a", 0xBF, 0xB5, 128 * KB},
        ChipRow{"Am29f016", 0x01, 0xAD, 2048 * KB}, ChipRow{"Mx29lv640t", 0xC2, 0xC9, 8192 * KB},
        ChipRow{"Intel28f320j3", 0x89, 0x16, 4096 * KB},
        // Sharp's parts that answer with Intel's code.
        ChipRow{"Lh28f008sa", 0x89, 0xA2, 1024 * KB},
        // The MirrorBit first byte stands for 4, 8 and 16 MB parts.
        ChipRow{"MirrorBitAmd", 0x01, 0x7E, 0}, ChipRow{"MirrorBitMacronix", 0xC2, 0x7E, 0},
        // Only other tables than the datasheets and flashrom give these.
        ChipRow{"UnconfirmedAm29f032b", 0x01, 0x41, 0},
        ChipRow{"UnconfirmedMbm29f016a", 0x04, 0xAD, 0},
        ChipRow{"UnconfirmedMx29f016", 0xC2, 0xAD, 0}, ChipRow{"Unknown", 0x12, 0x34, 0}),
    rows::ByName());

const uint8_t LOGO[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                          0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                          0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                          0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

// A game a Game Boy starts: the logo, a header and both checksums right.
Bytes game(int kb) {
    Bytes rom = emu::generate_rom(kb, 3);
    std::memcpy(&rom[0x104], LOGO, sizeof(LOGO));
    emu::seal_header(rom, true, true);
    return rom;
}

// A cartridge header as the status reports it (0x134..0x14F), checksum right.
Bytes cart_header(uint8_t cart_type, uint8_t ram_code) {
    Bytes rom = emu::generate_rom(32, 5);
    rom[0x147] = cart_type;
    rom[0x149] = ram_code;
    emu::seal_header(rom, true, false);
    return Bytes(rom.begin() + 0x134, rom.begin() + 0x150);
}

const char* key(WriteCheck::Finding f) {
    switch (f) {
    case WriteCheck::Finding::not_seated: return "not_seated";
    case WriteCheck::Finding::no_ram: return "no_ram";
    case WriteCheck::Finding::ram_smaller: return "ram_smaller";
    case WriteCheck::Finding::ram_larger: return "ram_larger";
    case WriteCheck::Finding::chip_smaller: return "chip_smaller";
    case WriteCheck::Finding::boot_block_locked: return "boot_block_locked";
    case WriteCheck::Finding::image_logo_wrong: return "image_logo_wrong";
    case WriteCheck::Finding::image_checksum_wrong: return "image_checksum_wrong";
    case WriteCheck::Finding::image_size_disagrees: return "image_size_disagrees";
    case WriteCheck::Finding::flash_not_blank: return "flash_not_blank";
    }
    return "?";
}

// "refuse:chip_smaller" or "warn:boot_block_locked", in order.
std::string findings(const std::vector<WriteCheck::finding_t>& found) {
    std::string s;
    for (const WriteCheck::finding_t& f : found)
        s += std::string(s.empty() ? "" : " ") + (f.refuse ? "refuse:" : "warn:") + key(f.what);
    return s;
}

struct RomRow {
    std::string name;
    bool logo_ok;
    uint8_t manufacturer, chip;
    bool locked;
    Bytes image;
    std::string want;
};

class RomWriteChecks : public ::testing::TestWithParam<RomRow> {};

TEST_P(RomWriteChecks, RefuseWhatCannotFitAndWarnOfTheRest) {
    const RomRow& row = GetParam();
    Bytes header = cart_header(0x1B, 0x03);
    WriteCheck::cartridge_t cart;
    cart.logo_ok = row.logo_ok;
    cart.manufacturer_id = row.manufacturer;
    cart.chip_id = row.chip;
    cart.boot_block_locked = row.locked;
    cart.header = header.data();
    EXPECT_EQ(findings(WriteCheck::before_rom_write(cart, row.image.data(), row.image.size())),
              row.want);
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

Bytes patched(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RomWriteChecks,
    ::testing::Values(
        // The flash holds a game: a write only clears bits, unless the reader erases first.
        RomRow{"FitsOverAGame", true, 0xBF, 0xB7, false, game(512), "warn:flash_not_blank"},
        // Nothing answers with a chip's ID: the cartridge may not be seated at all.
        RomRow{"NotSeated", false, 0xFF, 0xFF, false, game(32), "refuse:not_seated"},
        // A known chip answered: an erased flash fails the logo check and is written.
        RomRow{"BlankFlashOfAKnownChip", false, 0xBF, 0xB7, false, game(32), ""},
        RomRow{"BlankFlashTooSmall", false, 0xBF, 0xB7, false, game(1024), "refuse:chip_smaller"},
        RomRow{"LargerThanTheChip", true, 0xBF, 0xB7, false, game(1024), "refuse:chip_smaller"},
        RomRow{"UnknownChipNoCheck", true, 0x01, 0x7E, false, game(8192), "warn:flash_not_blank"},
        RomRow{"BootBlockLocked", true, 0xBF, 0xB7, true, game(32),
               "warn:flash_not_blank warn:boot_block_locked"},
        RomRow{"LogoWrong", true, 0xBF, 0xB7, false, patched(game(32), 0x104, 0x00),
               "warn:flash_not_blank warn:image_logo_wrong"},
        RomRow{"HeaderChecksumWrong", true, 0xBF, 0xB7, false,
               patched(game(32), 0x14D, game(32)[0x14D] ^ 1),
               "warn:flash_not_blank warn:image_checksum_wrong"},
        // The header says 64 KB; the image is a 32 KB cut of it.
        RomRow{"SizeDisagrees", true, 0xBF, 0xB7, false, cut(game(64), 32 * KB),
               "warn:flash_not_blank warn:image_size_disagrees"},
        RomRow{"AllWarnings", true, 0x01, 0x7E, true,
               patched(patched(cut(game(64), 32 * KB), 0x104, 0), 0x14D, 0),
               "warn:flash_not_blank warn:boot_block_locked warn:image_logo_wrong "
               "warn:image_checksum_wrong "
               "warn:image_size_disagrees"}),
    rows::ByName());

// The emulator's generated games are ones a Game Boy starts: no image check
// finds anything, whatever their size.
class GeneratedGame : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedGame, PassesEveryImageCheck) {
    Bytes rom = emu::generate_rom(GetParam());
    Bytes header(rom.begin() + 0x134, rom.begin() + 0x150);
    WriteCheck::cartridge_t cart; // an erased 8 MB chip, which answers with its IDs
    cart.logo_ok = false;
    cart.manufacturer_id = 0x89;
    cart.chip_id = 0x17;
    cart.header = header.data();
    EXPECT_EQ(findings(WriteCheck::before_rom_write(cart, rom.data(), rom.size())), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedGame, ::testing::Values(32, 64, 1024, 8192),
                         [](const auto& row) { return std::to_string(row.param) + "Kb"; });

// What a newcomer tries first: the default cartridge's own game written back
// onto it, as its status reports the cartridge, as it comes and once erased.
struct DefaultRow {
    std::string name;
    bool erased;
    std::string want;
};

class DefaultCartridge : public ::testing::TestWithParam<DefaultRow> {};

TEST_P(DefaultCartridge, TakesItsOwnGameBack) {
    const Bytes game = emu::default_scenario().device.cart.flash;
    emu::Cartridge cart = emu::default_scenario().device.cart;
    if (GetParam().erased) std::fill(cart.flash.begin(), cart.flash.end(), 0xFF);
    WriteCheck::cartridge_t status;
    status.logo_ok = emu::logo_flag(cart) == 1;
    status.manufacturer_id = cart.manufacturer_id;
    status.chip_id = cart.chip_id;
    status.boot_block_locked = cart.boot_block_locked;
    status.header = &cart.flash[0x134];
    ASSERT_NE(WriteCheck::known_chip(cart.manufacturer_id, cart.chip_id), nullptr)
        << "no capacity to check the game against";
    EXPECT_EQ(findings(WriteCheck::before_rom_write(status, game.data(), game.size())),
              GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultCartridge,
                         ::testing::Values(DefaultRow{"AsItComes", false, "warn:flash_not_blank"},
                                           DefaultRow{"Erased", true, ""}),
                         rows::ByName());

struct RamRow {
    std::string name;
    bool logo_ok;
    Bytes header;
    size_t image;
    std::string want;
};

class RamWriteChecks : public ::testing::TestWithParam<RamRow> {};

TEST_P(RamWriteChecks, RefuseWhatCannotFitAndWarnOfTheRest) {
    const RamRow& row = GetParam();
    WriteCheck::cartridge_t cart;
    cart.logo_ok = row.logo_ok;
    cart.header = row.header.data();
    EXPECT_EQ(findings(WriteCheck::before_ram_write(cart, row.image)), row.want);
}

Bytes bad_checksum(Bytes header) {
    header[0x14D - 0x134] ^= 1;
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RamWriteChecks,
    ::testing::Values(
        RamRow{"Fits", true, cart_header(0x1B, 0x03), 32 * KB, ""},
        RamRow{"NotSeated", false, cart_header(0x1B, 0x03), 32 * KB, "refuse:not_seated"},
        RamRow{"NoRam", true, cart_header(0x19, 0x00), 8 * KB, "refuse:no_ram"},
        RamRow{"Smaller", true, cart_header(0x1B, 0x02), 32 * KB, "refuse:ram_smaller"},
        RamRow{"Larger", true, cart_header(0x1B, 0x04), 32 * KB, "warn:ram_larger"},
        RamRow{"SixtyFourKb", true, cart_header(0x1B, 0x05), 64 * KB, ""},
        RamRow{"SixtyFourKbIntoThirtyTwo", true, cart_header(0x1B, 0x03), 64 * KB,
               "refuse:ram_smaller"},
        // MBC2 keeps 512 half-bytes in the controller; its header says no RAM.
        RamRow{"Mbc2", true, cart_header(0x06, 0x00), 2 * KB, ""},
        RamRow{"UnknownCode", true, cart_header(0x1B, 0x07), 32 * KB, ""},
        // A header whose checksum is wrong says nothing reliable about the RAM.
        RamRow{"UntrustedHeader", true, bad_checksum(cart_header(0x19, 0x00)), 32 * KB, ""}),
    rows::ByName());

} // namespace
