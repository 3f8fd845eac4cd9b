// The incremental hasher against published check values, whatever the pieces.
#include "image/Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDigits = "123456789";

// Feeds the text in steps of piece bytes, the last one cut to what is left: 9 bytes in pieces of 4
// go in as 4, 4 and 1. The argument which selects the digests.
hash::hashes_t in_pieces(const std::string& text, size_t piece, unsigned which) {
    hash::Hasher hasher(which);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t done = 0; done < text.size(); done += piece)
        hasher.update(p + done, std::min(piece, text.size() - done));
    hash::hashes_t h;
    EXPECT_TRUE(hasher.finish(h));
    EXPECT_EQ(hasher.size(), static_cast<long long>(text.size()));
    return h;
}

TEST(Hasher, PiecesGiveTheCheckValuesOfTheWhole) {
    // 9 gives the whole text in one call, and 64 is more than there is, which also ends as one
    // call of 9 bytes.
    for (size_t piece : {1, 2, 4, 7, 9, 64}) {
        SCOPED_TRACE(piece);
        hash::hashes_t h = in_pieces(kDigits, piece, hash::all);
        EXPECT_EQ(h.crc32, "cbf43926");
        EXPECT_EQ(h.md5, "25f9e794323b453885f5181f1b624d0b");
        EXPECT_EQ(h.sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
        EXPECT_EQ(h.sha256, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
    }
}

// The CRC is filled in although only SHA-1 was asked for; digests left out stay empty strings.
TEST(Hasher, ComputesOnlyWhatWasAskedFor) {
    hash::hashes_t h = in_pieces(kDigits, 3, hash::sha1);
    EXPECT_EQ(h.crc32, "cbf43926");
    EXPECT_EQ(h.sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
    EXPECT_EQ(h.md5, "");
    EXPECT_EQ(h.sha256, "");
}

TEST(Hasher, WritesTheCrcBigEndianWithLeadingZeros) {
    EXPECT_EQ(hash::crc_hex(0x0000abcdu), "0000abcd");
    EXPECT_EQ(hash::crc_hex(0xcbf43926u), "cbf43926");
    hash::hashes_t h;
    // No bytes at all, with a null pointer, is valid input and succeeds.
    ASSERT_TRUE(hash::of(nullptr, 0, h));
    EXPECT_EQ(h.crc32, "00000000");
}

} // namespace
