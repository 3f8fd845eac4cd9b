// The check and the hashes of an image gathered as its bytes pass must be
// those of the whole image in memory, whatever the pieces it comes in.
#include "Device.h"
#include "image/RomAccumulator.h"
#include "image/RomImage.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const size_t KB = 1024;

Bytes game(int kb, uint32_t seed = 1) { return harness::with_logo(emu::generate_rom(kb, seed)); }

Bytes repeated(const Bytes& part, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; i++)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A size larger than b would append zeros instead of cutting. The Cut row keeps 96 KB of a 256 KB
// game, so its header still promises more than is there.
Bytes first(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// The vector comes by value, so change edits a copy and the source stays as it was.
Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

// The image is a function, not bytes, so an image is built when its own test asks for it and the
// table itself stays small.
struct ImageCase {
    const char* name;
    std::function<Bytes()> image;
    RomImage::Fit fit; // what the whole-buffer check says, so the row tests what it names
};

const ImageCase images[] = {
    {"Agrees", [] { return game(64); }, RomImage::Fit::agrees},
    {"Cut", [] { return first(game(256), 96 * KB); }, RomImage::Fit::cut},
    {"MirroredTwice", [] { return repeated(game(32), 2); }, RomImage::Fit::mirrored},
    {"MirroredEightTimes", [] { return repeated(game(64), 8); }, RomImage::Fit::mirrored},
    {"MirroredOf128KBInOneMB", [] { return repeated(game(128), 8); }, RomImage::Fit::mirrored},
    // The first half repeats only in its first quarter: the period is the half.
    {"MirroredHalfNotQuarter",
     [] {
         // Two copies of 64 KB make this half 128 KB long. The byte at 100 KB lies in the second
         // copy, 36 KB in, so a period of 64 KB fails while the 128 KB one still holds in the 256
         // KB result.
         Bytes half = repeated(game(64), 2);
         half[100 * KB] ^= 0x55;
         return repeated(half, 2);
     },
     RomImage::Fit::mirrored},
    {"OverdumpedNoMirror", [] { return with(game(64), [](Bytes& b) { b[0x148] = 0; }); },
     RomImage::Fit::excess},
    {"OverdumpedOneByteOffInTheLastBlock",
     [] { return with(repeated(game(32), 4), [](Bytes& b) { b.back() ^= 1; }); },
     RomImage::Fit::excess},
    {"Overdumped1152KBHeader",
     [] {
         // Code 0x52 stands for 1152 KB, less than the 2048 KB here, and the image does not
         // repeat, so the verdict is excess.
         Bytes b = game(2048);
         b[0x148] = 0x52;
         return b;
     },
     RomImage::Fit::excess},
    {"LongerByANonBlock", [] { return with(game(32), [](Bytes& b) { b.resize(b.size() + 100); }); },
     RomImage::Fit::excess},
    {"BadLogo", [] { return with(game(64), [](Bytes& b) { b[0x110] ^= 0xFF; }); },
     RomImage::Fit::agrees},
    {"BadHeaderChecksum", [] { return with(game(64), [](Bytes& b) { b[0x14D] ^= 1; }); },
     RomImage::Fit::agrees},
    {"BadGlobalChecksum",
     [] { return with(game(64), [](Bytes& b) { b[0x14E] ^= 1, b[40 * KB] ^= 2; }); },
     RomImage::Fit::agrees},
    {"UnknownSizeCode", [] { return with(game(32), [](Bytes& b) { b[0x148] = 0x20; }); },
     RomImage::Fit::unknown_code},
    {"JustTheHeader", [] { return first(game(32), RomImage::HEADER_END); }, RomImage::Fit::cut},
    {"AllZeros", [] { return Bytes(64 * KB, 0); }, RomImage::Fit::mirrored},
};

// Piece sizes that split the header, the global checksum's bytes and the blocks.
const size_t pieces[] = {1, 7, 0x14E, 0x14F, 4096, 32 * KB - 1, 32 * KB + 1, 1 << 30};

// Puts the compared fields into one string, so a mismatch prints both whole verdicts side by side.
// The fit is used as an index, so fit_keys must keep the order of the enumerators.
std::string verdict_text(const RomImage::check_t& c) {
    const RomImage::header_t& h = c.header;
    return std::string(h.title) + " cgb " + std::to_string(h.cgb_flag) + " sgb " +
           std::to_string(h.sgb_flag) + " type " + std::to_string(h.cart_type) + " rom " +
           std::to_string(h.rom_code) + " ram " + std::to_string(h.ram_code) + " version " +
           std::to_string(h.version) + " header " + std::to_string(h.header_checksum) + "/" +
           std::to_string(h.header_computed) + " global " + std::to_string(h.global_checksum) +
           "/" + std::to_string(h.global_computed) + " over " + std::to_string(h.global_over) +
           " logo " + std::to_string(h.logo_ok) + " fit " +
           RomImage::fit_keys[static_cast<size_t>(c.size.fit)] + " header_bytes " +
           std::to_string(c.size.header_bytes) + " holds " + std::to_string(c.size.holds) +
           " checked " + std::to_string(c.global_checked);
}

std::string hashes_text(const RomImage::hashes_t& h) {
    return h.crc32 + " " + h.md5 + " " + h.sha1 + " " + h.sha256;
}

class AccumulatedImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(AccumulatedImage, GivesTheFactsOfTheWholeImage) {
    const Bytes image = GetParam().image();
    const RomImage::check_t expected = RomImage::check(image.data(), image.size());
    // Stops a row whose image does not give the verdict it is named after, since the comparisons
    // below would then pass without testing that case.
    ASSERT_EQ(expected.size.fit, GetParam().fit) << "the fixture is not what it is named";
    RomImage::hashes_t whole;
    ASSERT_TRUE(RomImage::hash(image.data(), image.size(), whole));
    RomImage::hashes_t part;
    bool mirrored = expected.size.fit == RomImage::Fit::mirrored;
    // Only a mirrored image has a part worth hashing alone: MirroredTwice is 64 KB long and holds
    // 32 KB, so part covers the first 32 KB.
    if (mirrored) {
        ASSERT_TRUE(RomImage::hash(image.data(), expected.size.holds, part));
    }

    // Each piece size starts a new Accumulator. A piece of 0x14E bytes ends just before the global
    // checksum, and one of 0x14F falls between its two bytes.
    for (size_t piece : pieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        RomImage::Accumulator seen;
        // The last piece is whatever is left: 64 KB in pieces of 32 KB + 1 gives 32769 and then
        // 32767 bytes. A piece of 1 << 30 passes the whole image in one call.
        for (size_t at = 0; at < image.size(); at += piece)
            seen.update(image.data() + at, std::min(piece, image.size() - at));
        EXPECT_EQ(seen.size(), image.size());
        // The JustTheHeader row gives exactly HEADER_END bytes, so that many must already be
        // enough.
        ASSERT_TRUE(seen.has_header());
        EXPECT_TRUE(seen.head() == Bytes(image.begin(), image.begin() + RomImage::HEADER_END));
        EXPECT_EQ(verdict_text(seen.check()), verdict_text(expected));
        RomImage::hashes_t got;
        ASSERT_TRUE(seen.hashes(got));
        EXPECT_EQ(hashes_text(got), hashes_text(whole));
        RomImage::hashes_t got_part;
        if (mirrored) {
            // Asked after hashes(), so finishing the whole image's hashes must leave those of its
            // first part available.
            ASSERT_TRUE(seen.part_hashes(expected.size.holds, got_part));
            EXPECT_EQ(hashes_text(got_part), hashes_text(part));
        }
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Images, AccumulatedImage, ::testing::ValuesIn(images),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
