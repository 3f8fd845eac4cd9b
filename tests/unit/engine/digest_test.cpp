// A file's size and hashes for the JSON result, against figures from other
// tools (Python's zlib.crc32 and hashlib.sha1).
#include "engine/Digest.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DigestCase {
    const char* name;
    std::string data;
    std::string crc32;
    std::string sha1;
};

class FileDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FileDigest, MatchesOtherTools) {
    harness::ScratchDir s{"kelv-digest"};
    digest_t d;
    ASSERT_TRUE(digest_file(s.put("f", GetParam().data), d));
    EXPECT_EQ(d.size, static_cast<long long>(GetParam().data.size()));
    EXPECT_EQ(d.crc32, GetParam().crc32);
    EXPECT_EQ(d.sha1, GetParam().sha1);
}

// Leading zeros stay: 8 and 40 digits, as dump lists write them.
INSTANTIATE_TEST_SUITE_P(
    Files, FileDigest,
    ::testing::Values(
        DigestCase{"Empty", "", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"Text", "123456789", "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        // 128 KB of 0xFF, more than one read of the file.
        DigestCase{"ErasedFlash", std::string(131072, '\xff'), "154803cc",
                   "7e6591cd465cbb35d6d3446c5a83b46d30fafe95"}),
    [](const ::testing::TestParamInfo<DigestCase>& row) { return std::string(row.param.name); });

// A read into a FIFO is not read back: no hashes, and no wait for a writer.
TEST(FileDigestOther, NoneForAFifoOrAMissingFile) {
    harness::ScratchDir s{"kelv-digest"};
    std::string fifo = s.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    digest_t d;
    EXPECT_FALSE(digest_file(fifo, d));
    EXPECT_FALSE(digest_file(s.path + "/missing", d));
    EXPECT_FALSE(digest_file(s.path, d));
}

} // namespace
