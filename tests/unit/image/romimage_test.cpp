// The image check over bytes: header fields, both checksums, the size verdict,
// the hashes against other tools, and comparing two images.
#include "Device.h"
#include "Scenario.h"
#include "image/RomImage.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const size_t KB = 1024;

// A 32 KB game with a header whose checksums the emulator computed.
Bytes game(int kb = 32, uint32_t seed = 1) { return emu::generate_rom(kb, seed); }

Bytes repeated(const Bytes& part, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; i++)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The title is 16 characters from 0x134, so its last one is the byte at 0x143, which is also the
// CGB flag. Its 0x80 is neither a letter nor a digit and shows as a space.
TEST(RomHeader, ReadsTheFieldsOfAGeneratedGame) {
    Bytes rom = game(64);
    RomImage::header_t h = RomImage::read_header(rom.data(), rom.size());
    EXPECT_EQ(h.title, "KELV DEMO       ");
    EXPECT_EQ(h.cgb_flag, 0x80);
    EXPECT_EQ(h.sgb_flag, 0x03);
    EXPECT_EQ(h.cart_type, 0x1B);
    EXPECT_EQ(h.rom_code, 0x01);
    EXPECT_EQ(h.ram_code, 0x03);
    EXPECT_EQ(h.version, 0x00);
    EXPECT_TRUE(h.header_ok());
    EXPECT_TRUE(h.global_ok());
}

// The sum starts at 0 and subtracts each byte and 1 more for the 25 bytes 0x134 to 0x14C. With all
// of them zero that leaves -25, which is 256 - 25 = 231, or 0xE7.
TEST(RomHeader, ChecksumOfAnAllZeroHeaderIsMinus25) {
    Bytes rom(32 * KB, 0);
    EXPECT_EQ(RomImage::header_checksum(rom.data()), 0xE7);
    rom[0x134] = 0xFF; // -25 - 0xFF, kept to a byte
    // -280 + 512 = 232, or 0xE8. Taking away 0xFF is the same as adding 1 in a byte, hence one
    // more than above.
    EXPECT_EQ(RomImage::header_checksum(rom.data()), 0xE8);
}

// One byte to change, and which of the two checksums should still agree afterwards.
struct Damage {
    const char* name;
    size_t offset;
    bool header_ok;
    bool global_ok;
};

class RomChecksums : public ::testing::TestWithParam<Damage> {};

TEST_P(RomChecksums, SeeOneChangedByte) {
    Bytes rom = game();
    // Flipping a bit changes the byte whatever its value was, so no row can leave the image as it
    // was by chance.
    rom[GetParam().offset] ^= 0x01;
    RomImage::header_t h = RomImage::read_header(rom.data(), rom.size());
    EXPECT_EQ(h.header_ok(), GetParam().header_ok);
    EXPECT_EQ(h.global_ok(), GetParam().global_ok);
}

// The header checksum covers 0x134 to 0x14C, and the global one sums the whole image except its
// own two bytes at 0x14E and 0x14F. So a title byte breaks both, the header checksum byte at 0x14D
// also breaks both because it is part of the global sum, and the logo or the last byte breaks only
// the global one.
INSTANTIATE_TEST_SUITE_P(Bytes, RomChecksums,
                         ::testing::Values(Damage{"FirstTitleByte", 0x134, false, false},
                                           Damage{"MaskRomVersion", 0x14C, false, false},
                                           Damage{"HeaderChecksumItself", 0x14D, false, false},
                                           Damage{"GlobalChecksumHigh", 0x14E, true, false},
                                           Damage{"GlobalChecksumLow", 0x14F, true, false},
                                           Damage{"LogoOutsideTheSum", 0x104, true, false},
                                           Damage{"LastByte", 32 * KB - 1, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Only 0x12 + 0x34 = 0x46 may be counted. If the two bytes of 0xFF at 0x14E were summed too, the
// result would be 0x244.
TEST(RomHeader, GlobalChecksumLeavesOutItsOwnBytes) {
    Bytes rom(32 * KB, 0);
    rom[0x14E] = rom[0x14F] = 0xFF;
    rom[0] = 0x12;
    rom[32 * KB - 1] = 0x34;
    EXPECT_EQ(RomImage::global_checksum(rom.data(), rom.size()), 0x46);
}

// Other characters become spaces and are not removed, so the length stays 16 and the four bytes
// between 1 and Z give four spaces. The short title drops the spaces at the end but keeps those
// inside, and a title of nothing but spaces becomes empty.
TEST(RomHeader, TitleKeepsOnlyLettersAndDigits) {
    const uint8_t raw[16] = {'P', 'o', 'k', '-', '1', 0, 0xE9, ' ', '.', 'Z', 0x80, 0, 0, 0, 0, 0};
    EXPECT_EQ(RomImage::clean_title(raw), "Pok 1    Z      ");
    EXPECT_EQ(RomImage::short_title("Pok 1    Z      "), "Pok 1    Z");
    EXPECT_EQ(RomImage::short_title("                "), "");
}

// A size of 0 bytes marks an unknown code. The option is then not compared, so the -1 in those
// rows only fills the field.
struct Sizes {
    const char* name;
    uint8_t code;
    size_t bytes;
    int option; // the --rom value that reads it all
};

class RomSizeCodes : public ::testing::TestWithParam<Sizes> {};

TEST_P(RomSizeCodes, GiveBytesAndTheRomOption) {
    EXPECT_EQ(RomImage::rom_bytes(GetParam().code), GetParam().bytes);
    if (GetParam().bytes != 0) {
        EXPECT_EQ(RomImage::rom_option_for(GetParam().bytes), GetParam().option);
        EXPECT_TRUE(RomImage::possible_rom_size(GetParam().bytes));
    }
}

// Codes 0 to 8 double from 32 KB: code 5 is 32 KB << 5 = 1024 KB. The sizes of 0x52 and 0x54 lie
// between two of these, so 1152 KB and 1536 KB both take option 6, the one for 2048 KB.
INSTANTIATE_TEST_SUITE_P(
    Codes, RomSizeCodes,
    ::testing::Values(Sizes{"Code0", 0, 32 * KB, 0}, Sizes{"Code5", 5, 1024 * KB, 5},
                      Sizes{"Code6", 6, 2048 * KB, 6}, Sizes{"Code8", 8, 8192 * KB, 8},
                      Sizes{"Code52", 0x52, 1152 * KB, 6}, Sizes{"Code54", 0x54, 1536 * KB, 6},
                      Sizes{"Code9Unknown", 9, 0, -1}, Sizes{"Code51Unknown", 0x51, 0, -1},
                      Sizes{"CodeFFUnknown", 0xFF, 0, -1}),
    [](const auto& row) { return std::string(row.param.name); });

// One byte to either side of the smallest size is refused, and so are 3 MB, which no code gives,
// and 16 MB, twice the largest.
TEST(RomSize, ImpossibleSizes) {
    for (size_t bytes : {size_t(0), 32 * KB - 1, 32 * KB + 1, 3 * 1024 * KB, 16 * 1024 * KB})
        EXPECT_FALSE(RomImage::possible_rom_size(bytes)) << bytes;
}

// The sizes do not grow with the code: 4 is 128 KB but 5 is 64 KB. Code 6 is the first unknown one
// and gives -1, which is not the 0 of a cartridge without RAM.
TEST(RamSizeCodes, GiveBytes) {
    const long want[] = {0, 2048, 8192, 32768, 131072, 65536, -1};
    for (uint8_t code = 0; code <= 6; code++)
        EXPECT_EQ(RomImage::ram_bytes(code), want[code]) << int(code);
}

// The expected bytes are 0 when there is nothing to save and -1 when the RAM code is unknown.
struct SaveRow {
    const char* name;
    uint8_t type;
    uint8_t ram_code;
    long bytes;
};

class SaveBytes : public ::testing::TestWithParam<SaveRow> {};

// The same from the header's fields and from the status reply's copy of them.
TEST_P(SaveBytes, ByTypeAndRamCode) {
    const SaveRow& r = GetParam();
    EXPECT_EQ(RomImage::save_bytes(r.type, r.ram_code), r.bytes);
    // The copy starts at 0x134 and is 0x1C bytes long, so the type at 0x147 lands at index 0x13
    // and the RAM code at 0x149 at index 0x15.
    uint8_t copy[0x150 - 0x134] = {};
    copy[0x147 - 0x134] = r.type;
    copy[0x149 - 0x134] = r.ram_code;
    EXPECT_EQ(RomImage::save_bytes(copy), r.bytes);
}

// For the MBC2 types 0x05 and 0x06 the RAM code has no say: even 0xFF gives 2048, where an unknown
// code with type 0x03 gives -1.
INSTANTIATE_TEST_SUITE_P(Headers, SaveBytes,
                         ::testing::Values(SaveRow{"Mbc1NoRam", 0x01, 0, 0},
                                           SaveRow{"Mbc1Code3", 0x03, 3, 32768},
                                           SaveRow{"Mbc5Code5", 0x1B, 5, 65536},
                                           SaveRow{"Mbc3Code4", 0x13, 4, 131072},
                                           SaveRow{"UnknownCode", 0x03, 6, -1},
                                           // MBC2's 512 half-bytes whatever its header's code says
                                           SaveRow{"Mbc2SaysNone", 0x05, 0, 2048},
                                           SaveRow{"Mbc2BatterySaysNone", 0x06, 0, 2048},
                                           SaveRow{"Mbc2SaysOther", 0x06, 3, 2048},
                                           SaveRow{"Mbc2UnknownCode", 0x06, 0xFF, 2048}),
                         [](const auto& row) { return std::string(row.param.name); });

// The sizes are a fixed set, not a range or the powers of two: 4096 and 16384 lie between accepted
// sizes and are still refused.
TEST(SaveSizes, AreTheRamCodesSizes) {
    for (long long bytes : {2048LL, 8192LL, 32768LL, 65536LL, 131072LL})
        EXPECT_TRUE(RomImage::possible_save_size(bytes)) << bytes;
    for (long long bytes : {0LL, -1LL, 1LL, 2047LL, 4096LL, 16384LL, 98304LL, 131073LL, 262144LL})
        EXPECT_FALSE(RomImage::possible_save_size(bytes)) << bytes;
}

// This struct has the same name as the enum it holds, so the enum is written RomImage::Fit here.
// The holds field is compared only for mirrored images, and the other rows leave it 0.
struct Fit {
    const char* name;
    Bytes image; // its header's ROM size code set before any repetition
    RomImage::Fit fit;
    size_t header_bytes;
    size_t holds;
};

// Changes the size code alone and leaves both checksums as they were, which is enough here because
// the size test does not compare them.
Bytes with_code(Bytes image, uint8_t code) {
    image[0x148] = code;
    return image;
}

class RomSizeVerdict : public ::testing::TestWithParam<Fit> {};

TEST_P(RomSizeVerdict, Fits) {
    const Fit& c = GetParam();
    RomImage::header_t h = RomImage::read_header(c.image.data(), c.image.size());
    RomImage::size_verdict_t v = RomImage::check_size(c.image.data(), c.image.size(), h);
    EXPECT_EQ(v.fit, c.fit);
    EXPECT_EQ(v.header_bytes, c.header_bytes);
    if (c.fit == RomImage::Fit::mirrored) {
        EXPECT_EQ(v.holds, c.holds);
    }
}

// Their own headers say 32 KB and 64 KB, and the rows below derive most of their images from these
// two.
const Bytes kGame32 = game(32);
const Bytes kGame64 = game(64);

// The header's size is set against the real one. A 1024 KB image with code 6, for 2048 KB, is cut.
// In MirroredBeyondTheHeader the code says 32 KB but the image is two copies of 64 KB, so
// header_bytes is 32 KB while holds is 64 KB.
INSTANTIATE_TEST_SUITE_P(
    Images, RomSizeVerdict,
    ::testing::Values(
        Fit{"Agrees", kGame64, RomImage::Fit::agrees, 64 * KB, 0},
        Fit{"CutToHalf", Bytes(kGame64.begin(), kGame64.begin() + 32 * KB), RomImage::Fit::cut,
            64 * KB, 0},
        Fit{"DefaultReadOfA2MbGame", with_code(game(1024), 6), RomImage::Fit::cut, 2048 * KB, 0},
        Fit{"MirroredFourTimes", repeated(kGame32, 4), RomImage::Fit::mirrored, 32 * KB, 32 * KB},
        Fit{"MirroredTwice", repeated(kGame32, 2), RomImage::Fit::mirrored, 32 * KB, 32 * KB},
        // The cartridge holds more than its header says, and repeats after that.
        Fit{"MirroredBeyondTheHeader", repeated(with_code(kGame64, 0), 2), RomImage::Fit::mirrored,
            32 * KB, 64 * KB},
        Fit{"ExcessNotAMirror", with_code(game(128), 1), RomImage::Fit::excess, 64 * KB, 0},
        // One byte in the last copy breaks the repetition.
        Fit{"AlmostMirrored",
            [] {
                // Four copies make 128 KB. The changed last byte no longer matches the one 32 KB
                // or 64 KB before it, so neither period holds and the image is excess.
                Bytes b = repeated(kGame32, 4);
                b.back() ^= 1;
                return b;
            }(),
            RomImage::Fit::excess, 32 * KB, 0},
        Fit{"UnknownCode", with_code(kGame32, 0x20), RomImage::Fit::unknown_code, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Three copies show that the number of repeats need not be a power of two: 96 KB has a period of
// 32 KB. A 48 KB image is given as its own period, even though its bytes are all zero.
TEST(RomMirror, PeriodOfAnImageThatIsNoWholeNumberOfBanks) {
    Bytes odd = repeated(kGame32, 3);
    EXPECT_EQ(RomImage::mirror_period(odd.data(), odd.size()), 32 * KB);
    Bytes odd_size(48 * KB, 0);
    EXPECT_EQ(RomImage::mirror_period(odd_size.data(), odd_size.size()), 48 * KB);
}

// The hashes are lower-case hexadecimal text with their leading zeros kept, so the CRC of an empty
// input is eight zeros.
struct Vector {
    const char* name;
    std::string input;
    RomImage::hashes_t want;
};

class RomHashVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(RomHashVectors, MatchThePublishedCheckValues) {
    const std::string& in = GetParam().input;
    RomImage::hashes_t got;
    // The length comes from the string's size, so the ending zero is not hashed. The Empty row
    // passes a length of 0, which must succeed.
    ASSERT_TRUE(RomImage::hash(reinterpret_cast<const uint8_t*>(in.data()), in.size(), got));
    EXPECT_EQ(got.crc32, GetParam().want.crc32);
    EXPECT_EQ(got.md5, GetParam().want.md5);
    EXPECT_EQ(got.sha1, GetParam().want.sha1);
    EXPECT_EQ(got.sha256, GetParam().want.sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RomHashVectors,
    ::testing::Values(Vector{"Empty",
                             "",
                             {"00000000", "d41d8cd98f00b204e9800998ecf8427e",
                              "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
                      Vector{"Digits",
                             "123456789",
                             {"cbf43926", "25f9e794323b453885f5181f1b624d0b",
                              "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
                              "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The first word another program prints for the file.
std::string tool_says(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    // One byte is kept back from the read, so up to 255 are taken, more than the 64 digits of a
    // SHA-256.
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, p);
    pclose(p);
    std::string out(buffer, n);
    // Tools such as md5sum print the hash, spaces and then the path, so the first blank ends the
    // word. Without a blank, find_first_of gives npos and substr keeps everything, and no output
    // gives an empty string.
    return out.substr(0, out.find_first_of(" \t\n"));
}

// The field is a pointer to a member of hashes_t, so one test body can compare a different hash
// for each tool.
struct Tool {
    const char* name;
    const char* command;
    std::string RomImage::hashes_t::*field;
};

class RomHashTools : public ::testing::TestWithParam<Tool> {};

TEST_P(RomHashTools, AgreeOnAGame) {
    Bytes rom = game(64, 11);
    std::string want;
    {
        // The directory has to exist until the tool has read the file, so the command runs inside
        // this block. Only its answer, declared outside, is needed later.
        harness::ScratchDir dir("kelv-hash");
        std::string path = dir.put("game.gb", harness::bytes(rom));
        want = tool_says(std::string(GetParam().command) + " " + path + " 2>/dev/null");
    }
    // A missing tool prints nothing on standard output, and the shell's complaint goes to
    // /dev/null, so an empty answer means skip and not fail.
    if (want.empty()) GTEST_SKIP() << GetParam().command << " is not installed";
    RomImage::hashes_t got;
    ASSERT_TRUE(RomImage::hash(rom.data(), rom.size(), got));
    EXPECT_EQ(got.*(GetParam().field), want);
}

INSTANTIATE_TEST_SUITE_P(Tools, RomHashTools,
                         ::testing::Values(Tool{"Crc32", "crc32", &RomImage::hashes_t::crc32},
                                           Tool{"Md5sum", "md5sum", &RomImage::hashes_t::md5},
                                           Tool{"Sha1sum", "sha1sum", &RomImage::hashes_t::sha1},
                                           Tool{"Sha256sum", "sha256sum",
                                                &RomImage::hashes_t::sha256}),
                         [](const auto& row) { return std::string(row.param.name); });

// The expected difference is written as equal, first offset, count of differing bytes.
struct Diff {
    const char* name;
    Bytes a;
    Bytes b;
    RomImage::difference_t want;
};

class RomCompare : public ::testing::TestWithParam<Diff> {};

TEST_P(RomCompare, GivesFirstOffsetAndCount) {
    const Diff& c = GetParam();
    RomImage::difference_t d = RomImage::compare(c.a.data(), c.a.size(), c.b.data(), c.b.size());
    EXPECT_EQ(d.equal, c.want.equal);
    EXPECT_EQ(d.differing, c.want.differing);
    // Equal images have no first difference, so the offset is compared only when they differ.
    if (!c.want.equal) {
        EXPECT_EQ(d.first, c.want.first);
    }
}

// Bytes that only the longer image has count as differing. For {0, 2, 3, 4} against {1, 2} that is
// offset 0 and the two extra bytes, so first is 0 and the count 3. {1, 2} against {1, 2, 3, 4}
// first differs at 2, where the shorter one ends.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RomCompare,
    ::testing::Values(Diff{"Equal", {1, 2, 3}, {1, 2, 3}, {true, 0, 0}},
                      Diff{"BothEmpty", {}, {}, {true, 0, 0}},
                      Diff{"FirstByte", {9, 2, 3}, {1, 2, 3}, {false, 0, 1}},
                      Diff{"Two", {1, 9, 3, 9}, {1, 2, 3, 4}, {false, 1, 2}},
                      Diff{"LastByte", {1, 2, 3}, {1, 2, 4}, {false, 2, 1}},
                      Diff{"ShorterButEqualSoFar", {1, 2}, {1, 2, 3, 4}, {false, 2, 2}},
                      Diff{"LongerAndDifferent", {0, 2, 3, 4}, {1, 2}, {false, 0, 3}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// The emulator's header directive, checked with the image check's own rules.
struct Patch {
    const char* name;
    std::string scenario;
    bool header_ok;
    bool global_ok;
    size_t at;     // a byte the scenario set
    uint8_t value; // and its value
};

// The scenario text is added after a line that generates a 64 KB game, so there is always a header
// to patch.
class ScenarioHeader : public ::testing::TestWithParam<Patch> {};

TEST_P(ScenarioHeader, KeepsTheChecksumsRightUnlessToldOtherwise) {
    emu::Scenario s = emu::default_scenario();
    std::string error;
    ASSERT_TRUE(emu::parse_scenario("rom-generate 64\n" + GetParam().scenario, s, error)) << error;
    // A reference into the scenario, not a copy, so s must outlive it.
    const Bytes& rom = s.device.cart.flash;
    RomImage::header_t h = RomImage::read_header(rom.data(), rom.size());
    EXPECT_EQ(h.header_ok(), GetParam().header_ok);
    EXPECT_EQ(h.global_ok(), GetParam().global_ok);
    EXPECT_EQ(rom[GetParam().at], GetParam().value);
}

// A plain patch, even one outside the header, leaves both checksums right, so they are computed
// again after it. A byte given for 0x14D stays as written, and the global checksum still agrees
// because it counts that byte. In TitleBytes three values are written from 0x134 on, so 0x136
// holds the third, 0x43.
INSTANTIATE_TEST_SUITE_P(
    Directives, ScenarioHeader,
    ::testing::Values(
        Patch{"Generated", "", true, true, 0x148, 0x01},
        Patch{"SizeCode", "header 148 06\n", true, true, 0x148, 0x06},
        Patch{"TitleBytes", "header 134 41 42 43\n", true, true, 0x136, 0x43},
        Patch{"OutsideTheHeader", "header 4000 12\n", true, true, 0x4000, 0x12},
        Patch{"HeaderChecksumAsGiven", "header 14D 00\n", false, true, 0x14D, 0x00},
        Patch{"WrongHeaderChecksum", "checksum header wrong\n", false, true, 0x148, 0x01},
        Patch{"WrongGlobalChecksum", "checksum global wrong\n", true, false, 0x148, 0x01},
        Patch{"PatchThenWrong", "header 147 05\nchecksum header wrong\n", false, true, 0x147,
              0x05}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadPatch {
    const char* name;
    const char* text;
};

class ScenarioHeaderError : public ::testing::TestWithParam<BadPatch> {};

// Only the refusal is checked, not the wording of the error.
TEST_P(ScenarioHeaderError, IsRefused) {
    emu::Scenario s = emu::default_scenario();
    std::string error;
    EXPECT_FALSE(emu::parse_scenario(std::string("rom-generate 64\n") + GetParam().text, s, error));
}

// Numbers in the directive are hexadecimal: 1FF does not fit a byte, and 20000 is 128 KB, past the
// 64 KB game that ends at FFFF.
INSTANTIATE_TEST_SUITE_P(Directives, ScenarioHeaderError,
                         ::testing::Values(BadPatch{"NoBytes", "header 148\n"},
                                           BadPatch{"NotAByte", "header 148 1FF\n"},
                                           BadPatch{"BeyondTheFlash", "header 20000 00\n"},
                                           BadPatch{"UnknownVerdict", "checksum header right\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
