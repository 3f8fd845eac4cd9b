// Whole runs with -verify against the emulated device: a write read back and
// compared, a read read twice, and what the user is told when they differ.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// PKT_CONFIG is compared with byte 1 of a host packet to pick out the start packets. NAK and END
// are looked up in host_bytes(): the number of NAKs tells how often the host asked for a resend,
// and END as the last byte tells that it closed a cancelled exchange.
const uint8_t PKT_CONFIG = 0, NAK = 0xF0, END = 0x0F;

// Runs the program once in a fresh harness Case. The scenario scripts the emulated device's memory
// and faults; files are name and content pairs that exist before the run. With the defaults the
// device has no scripted faults and the directory starts without files.
harness::Run kelv(std::vector<std::string> args, std::string scenario = "",
                  std::vector<std::pair<std::string, std::string>> files = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = std::move(scenario);
    c.files = std::move(files);
    return harness::run(c);
}

using harness::ram;
using harness::rom;

// The operations of the start packets, in order: 0 read ROM, 1 read RAM, 2 write ROM, 3 write RAM.
std::vector<int> operations(const harness::Run& r) {
    // Byte 1 is the packet's type and byte 2 its operation, so a verified RAM write without a
    // backup gives {3, 1}: the write, then its read-back.
    std::vector<int> ops;
    for (const auto& p : r.host_packets())
        if (p[1] == PKT_CONFIG) ops.push_back(p[2]);
    return ops;
}

// Overlapping matches count too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// One verified write. The args name the file "image", and the test creates it from the image
// field, so the two must go on matching.
struct WriteRow {
    const char* name;
    std::vector<std::string> args;
    std::string scenario; // the memory before the write, and its faults
    std::string image;
    // Compared whole, without its newline; failure verdicts start with '>'.
    std::string result; // the last line
    int status;
    // The operation expected in the second start packet: 1 when RAM was written, 0 when ROM was.
    int read_op;
};

class VerifiedWrite : public ::testing::TestWithParam<WriteRow> {};

// Checks order as well as outcome: the write reports success, the read-back is announced, and the
// verdict is the last line. The RAM rows pass -nobackup because a backup reads the cartridge too,
// which would break the expectation of exactly two start packets.
TEST_P(VerifiedWrite, ReadsBackTheImagesSizeAndCompares) {
    const WriteRow& c = GetParam();
    harness::Run r = kelv(c.args, c.scenario, {{"image", c.image}});
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string tail = "Verify pass: reading back what was written\n";
    // Fatal when missing, because the searches below take this position as their limit.
    size_t pass = r.out.find(tail);
    ASSERT_NE(pass, std::string::npos) << r.out;
    // rfind looks backwards from the announcement, so a "Success" printed only after the read-back
    // would not satisfy it.
    EXPECT_NE(r.out.rfind("Success", pass), std::string::npos) << "the write succeeded first";
    // One line after the read-back's figures: the verdict.
    EXPECT_EQ(r.out.substr(r.out.rfind('\r') + 1), c.result + "\n");
    // The write's exchange, then one read of the image's size.
    std::vector<int> ops = operations(r);
    // Must stop the test on a mismatch: ops[1] and the two iterators below are used without a
    // check of their own.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], c.read_op);
    const auto starts = r.host_packets();
    // Searching from the back finds the read-back's start packet, searching from the front the
    // write's. Bytes 6 and 7 must agree between them, which ties the extent of the read to that of
    // the write.
    auto read_start =
        std::find_if(starts.rbegin(), starts.rend(),
                     [](const std::vector<uint8_t>& p) { return p[1] == PKT_CONFIG; });
    auto write_start =
        std::find_if(starts.begin(), starts.end(),
                     [](const std::vector<uint8_t>& p) { return p[1] == PKT_CONFIG; });
    EXPECT_EQ((*read_start)[6], (*write_start)[6]);
    EXPECT_EQ((*read_start)[7], (*write_start)[7]);
}

// The faults sit at telling offsets. RamTwoBytesWrong lists 8191 before 64, yet the message must
// name the lowest, 64 = 0x40. In TwoKilobytesInABiggerRam the bad cell at 2048 is the first byte
// past an image covering 0 to 2047, so the verdict stays clean; reading back all 32 KB would be a
// mistake this row catches.
INSTANTIATE_TEST_SUITE_P(
    Writes, VerifiedWrite,
    ::testing::Values(WriteRow{"RamClean",
                               {"--write-ram", "-nobackup", "-verify", "image"},
                               "ram-fill 32 00\n",
                               ram(32, 7),
                               "Verified: the cartridge holds the image.",
                               0,
                               1},
                      WriteRow{"RamStoredWrongly",
                               {"--write-ram", "-nobackup", "-verify", "image"},
                               "ram-fill 32 00\nbad-cell ram 0x5A17 04\n",
                               ram(32, 7),
                               ">Verification failed: 1 byte differs, at offset 0x5A17.",
                               1,
                               1},
                      WriteRow{"RamTwoBytesWrong",
                               {"--write-ram", "-nobackup", "-verify", "image"},
                               "ram-fill 8 00\nbad-cell ram 8191 80\nbad-cell ram 64 01\n",
                               ram(8, 7),
                               ">Verification failed: 2 bytes differ, the first at offset 0x40.",
                               1,
                               1},
                      WriteRow{"TwoKilobytesInABiggerRam",
                               {"--write-ram", "-nobackup", "-verify", "image"},
                               "ram-fill 32 00\nbad-cell ram 2048 01\n",
                               ram(2, 7),
                               "Verified: the cartridge holds the image.",
                               0,
                               1},
                      WriteRow{"RomClean",
                               {"--write-rom", "-verify", "image"},
                               "flash-erased 64\n",
                               rom(64, 5),
                               "Verified: the cartridge holds the image.",
                               0,
                               0},
                      WriteRow{"RomStoredWrongly",
                               {"--write-rom", "-verify", "image"},
                               "flash-erased 64\nbad-cell flash 0xC001 01\n",
                               rom(64, 5),
                               ">Verification failed: 1 byte differs, at offset 0xC001.",
                               1,
                               0}),
    [](const ::testing::TestParamInfo<WriteRow>& p) { return std::string(p.param.name); });

// The bad cell at offset 5 makes the stored data wrong, yet the run ends with status 0: without
// -verify nothing notices it.
TEST(VerifiedWrite, WithoutVerifyNothingIsReadBack) {
    harness::Run r = kelv({"--write-ram", "-nobackup", "image"},
                          "ram-fill 32 00\nbad-cell ram 5 1\n", {{"image", ram(32, 7)}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(operations(r), (std::vector<int>{3}));
    // The stem "Verif" covers "Verify pass", "Verified" and "Verification failed" in one search.
    EXPECT_EQ(r.out.find("Verif"), std::string::npos);
}

// One verified read. The args give only the base name "game"; target is the full file name the
// program makes of it, with .gb for ROM and .sav for RAM.
struct ReadRow {
    const char* name;
    std::vector<std::string> args;
    std::string scenario;
    const char* target;
    // Looked at only in rows with status 0; in the failing rows the target keeps its earlier
    // content.
    int bytes;
    std::string result; // the verdict line
    int status;
};

class VerifiedRead : public ::testing::TestWithParam<ReadRow> {};

// Each row starts with an earlier file under the target's name, so the test can tell whether the
// name was taken over: a good verdict replaces the file, a bad one leaves it alone.
TEST_P(VerifiedRead, ComparesTwoReadsBeforeTheFileTakesItsName) {
    const ReadRow& c = GetParam();
    const std::string earlier = "an earlier dump";
    harness::Run r = kelv(c.args, c.scenario, {{c.target, earlier}});
    EXPECT_EQ(r.status, c.status) << r.out;
    // Two start packets with the same operation: the second pass is a complete read of its own,
    // not a resend within the first.
    ASSERT_EQ(operations(r).size(), 2u);
    EXPECT_EQ(operations(r)[0], operations(r)[1]);
    // "Success." only once both reads agree and the file is in place.
    EXPECT_EQ(count(r.out, "Success."), c.status == 0 ? 1u : 0u) << r.out;
    // Has to be fatal: the next check steps back five characters, the length of "100%\r", from
    // this position, and substr throws when its start lies past the end.
    size_t pass = r.out.find("Verify pass: reading the cartridge a second time\n");
    ASSERT_NE(pass, std::string::npos) << r.out;
    // Both passes show their progress up to the end.
    EXPECT_EQ(r.out.substr(pass - 5, 5), "100%\r");
    // Searching from pass onwards keeps the first pass's own "100%\r" from satisfying this.
    EXPECT_NE(r.out.find("100%\r" + c.result + "\n", pass), std::string::npos) << r.out;
    if (c.status == 0) {
        // The result line; a ROM read's image report may follow it.
        EXPECT_NE(r.out.find(c.result + "\nSuccess.\n"), std::string::npos) << r.out;
        // A size different from the 15 characters of the earlier dump also shows that the file was
        // replaced.
        EXPECT_EQ(r.file(c.target).size(), size_t(c.bytes));
        EXPECT_EQ(r.out.find("Existing file"), std::string::npos);
    } else {
        // Even though the first read was complete, it must not touch the earlier file.
        EXPECT_EQ(r.file(c.target), earlier);
        EXPECT_NE(r.out.find(">Existing file kept unchanged.\n"), std::string::npos) << r.out;
    }
    // Holds for the failing rows as well: when an earlier file exists, no .unverified file is put
    // beside it.
    EXPECT_EQ(r.files().size(), 1u) << "no temporary file is left";
}

// The number after read-flip picks the pass and the next one the offset. RamBitFlipsOnTheFirstPass
// flips 32767, the last byte of 32 KB, before 7, and the verdict must still name 0x7 as the first.
// A flip in either pass is enough to fail, as the comparison cannot tell which read was right.
INSTANTIATE_TEST_SUITE_P(
    Reads, VerifiedRead,
    ::testing::Values(ReadRow{"RomSame",
                              {"--read-rom", "-verify", "--rom", "1", "game"},
                              "rom-generate 64\n",
                              "game.gb",
                              65536,
                              "Verified: both reads are the same.",
                              0},
                      ReadRow{"RomBitFlipsOnTheSecondPass",
                              {"--read-rom", "-verify", "--rom", "1", "game"},
                              "rom-generate 64\nread-flip 2 0x8123 10\n",
                              "game.gb",
                              65536,
                              ">The two reads differ in 1 byte, at offset 0x8123. Check the "
                              "cartridge's contacts.",
                              1},
                      ReadRow{"RamSame",
                              {"--read-ram", "-verify", "--ram", "0", "game"},
                              "",
                              "game.sav",
                              2048,
                              "Verified: both reads are the same.",
                              0},
                      ReadRow{"RamBitFlipsOnTheFirstPass",
                              {"--read-ram", "-verify", "game"},
                              "read-flip 1 32767 01\nread-flip 1 7 01\n",
                              "game.sav",
                              32768,
                              ">The two reads differ in 2 bytes, the first at offset 0x7. Check "
                              "the cartridge's contacts.",
                              1}),
    [](const ::testing::TestParamInfo<ReadRow>& p) { return std::string(p.param.name); });

// A name the read made holds verified data only: an unconfirmed first pass is
// kept beside it under a name that says so, and named.
TEST(VerifiedRead, AnUnconfirmedFirstPassIsKeptBesideTheTargetsName) {
    // Neither row has an earlier file, unlike the table above; that is what makes the program keep
    // the first pass. The faults strike the second pass only, so the kept file must equal the
    // undamaged memory. In SecondPassFails, "delay 0" is used up by the first sending of the
    // slice, leaving "silence" for the second.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string scenario;
        std::string target;
        std::string first; // the first pass
        std::string verdict;
    } rows[] = {
        {"ReadsDiffer",
         {"--read-ram", "-verify", "--ram", "1", "game"},
         "read-flip 2 100 01\n",
         "game.sav",
         ram(32, 2).substr(0, 8192),
         ">The two reads differ in 1 byte, at offset 0x64. Check the cartridge's contacts.\n"},
        {"SecondPassFails",
         {"--read-rom", "-verify", "--rom", "1", "game"},
         "rom-generate 64\nfault slice 0 0 1 delay 0\nfault slice 0 0 1 silence\n",
         "game.gb",
         rom(64, 1),
         ">Verification failed: the cartridge could not be read a second time.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        harness::Run r = kelv(row.args, row.scenario);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.exists(row.target)) << "an unverified read under the target's name";
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary contents on a
        // failure.
        EXPECT_TRUE(r.file(row.target + ".unverified") == row.first);
        // Joined into one string so that the line naming the kept file must directly follow the
        // verdict.
        EXPECT_NE(r.out.find(row.verdict + ">The first read is kept in " + row.target +
                             ".unverified; it is not verified.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Success."), std::string::npos);
        EXPECT_EQ(r.files().size(), 1u) << "no temporary file is left";
    }

    // In JSON, and over an earlier unverified read, which it replaces.
    harness::Run j = kelv({"--read-ram", "-verify", "-json", "--ram", "1", "game"},
                          "read-flip 2 100 01\n", {{"game.sav.unverified", "older"}});
    EXPECT_EQ(j.status, 1);
    EXPECT_TRUE(j.file("game.sav.unverified") == ram(32, 2).substr(0, 8192));
    EXPECT_FALSE(j.exists("game.sav"));
    // Takes the last line of the output. Starting at size() - 2 skips the final newline, so rfind
    // stops at the one before the last line; if there is none, npos + 1 wraps to 0 and the whole
    // output is taken.
    std::string last = j.out.substr(j.out.rfind('\n', j.out.size() - 2) + 1);
    nlohmann::json result = nlohmann::json::parse(last, nullptr, false);
    EXPECT_EQ(result["unverified"], "game.sav.unverified") << last;
    EXPECT_EQ(result["verify"]["same"], false);
}

// The flip is set for a second pass that never starts, so the read succeeds with a single start
// packet.
TEST(VerifiedRead, WithoutVerifyTheCartridgeIsReadOnce) {
    harness::Run r = kelv({"--read-ram", "game"}, "read-flip 2 100 01\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(operations(r), (std::vector<int>{1}));
}

TEST(Verify, TheVerifyPassRecoversThroughTheUsualRetries) {
    // Faults fire at each sending of their slice, in order: a damaged packet
    // in the first pass, its resend as it is, then one in the verify pass.
    harness::Run read = kelv({"--read-rom", "-verify", "--rom", "1", "game"},
                             "rom-generate 64\n"
                             "fault slice 2 9 1 damage\nfault slice 2 9 1 delay 0\n"
                             "fault slice 2 9 1 damage\nfault slice 3 0 2 split 10 1500\n");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_NE(read.out.find("Verified: both reads are the same.\n"), std::string::npos);
    std::vector<uint8_t> answers = read.host_bytes();
    // Each of the two damaged packets costs one NAK. The "delay 0" resend and the split slice must
    // cost none, so a third NAK would mean that intact data was refused.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), NAK), 2);
    EXPECT_EQ(read.file("game.gb"), rom(64, 1));

    // The write uses up "delay 0" at bank 1, slice 3, so the "nak" fault waits for the same slice
    // in the read-back.
    harness::Run write = kelv({"--write-ram", "-nobackup", "-verify", "image"},
                              "ram-fill 32 00\nfault slice 1 3 1 delay 0\nfault slice 1 3 1 nak\n",
                              {{"image", ram(32, 7)}});
    EXPECT_EQ(write.status, 0) << write.out;
    EXPECT_NE(write.out.find("Verified: the cartridge holds the image.\n"), std::string::npos);
    // The verify pass met a NAK byte in place of a packet and asked again.
    answers = write.host_bytes();
    EXPECT_EQ(std::count(answers.begin(), answers.end(), NAK), 1);
}

// Comparing with the known RAM content catches what the verdict alone would miss: two passes
// damaged in the same way would agree with each other.
TEST(Verify, RandomFaultsInBothPassesAreRecovered) {
    for (int seed = 1; seed <= 3; seed++) {
        // Built by hand because kelv() has no parameter for switching the transcript off.
        harness::Case c;
        c.args = {"--read-ram", "-verify", "save"};
        c.scenario = "random-faults " + std::to_string(seed) + " 30\n";
        c.transcript = false;
        harness::Run r = harness::run(c);
        // The seed is part of the scenario, so printing it is enough to repeat a failing run.
        EXPECT_EQ(r.status, 0) << "seed " << seed << "\n" << r.out;
        EXPECT_EQ(r.file("save.sav"), ram(32, 2)) << "seed " << seed;
    }
}

TEST(Verify, AVerifyPassThatCannotFinishIsAFailure) {
    // The write gets through bank 2, slice 0 by using up "delay 0"; the "end" fault then stops the
    // read-back there. The exit status is 1 although the write itself had finished.
    harness::Run write = kelv({"--write-ram", "-nobackup", "-verify", "image"},
                              "ram-fill 32 00\nfault slice 2 0 1 delay 0\nfault slice 2 0 1 end\n",
                              {{"image", ram(32, 7)}});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(
        write.out.find(">Canceled.\n>Verification failed: the cartridge could not be read back.\n"),
        std::string::npos)
        << write.out;

    // Here the device falls silent at the first slice of the second read, giving a timeout instead
    // of a cancel. As game.sav exists, the message is that it was kept, not that a first read was
    // saved.
    harness::Run read =
        kelv({"--read-ram", "-verify", "game"},
             "fault slice 0 0 1 delay 0\nfault slice 0 0 1 silence\n", {{"game.sav", "earlier"}});
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.out.find(">Timeout!\n>Verification failed: the cartridge could not be read a "
                            "second time.\n>Existing file kept unchanged.\n"),
              std::string::npos)
        << read.out;
    EXPECT_EQ(read.file("game.sav"), "earlier");
}

// Ctrl-C once or twice at many moments of either pass of a -verify read: an
// earlier file always survives; a file the read made holds, after one Ctrl-C,
// what the first pass got to, or, once the first pass was whole, nothing,
// with that pass beside it as .unverified; after two nothing is left.
TEST(Verify, CtrlCAtManyMomentsLeavesTheEarlierFileOrWhatTheReadMayKeep) {
    const std::string whole = rom(64);
    // 2 file states x 2 signal counts x 2 passes x 4 banks x 3 slices make 96 runs. Bank 0, slice
    // 0 interrupts a pass at its very start and bank 3, slice 255 late in it.
    for (bool existing : {false, true})
        for (int times : {1, 2})
            for (int pass : {1, 2})
                for (int bank = 0; bank < 4; bank++)
                    for (int slice : {0, 131, 255}) {
                        std::string at = std::to_string(bank) + " " + std::to_string(slice);
                        SCOPED_TRACE(std::string(existing ? "over a file" : "new") + ", " +
                                     std::to_string(times) + " signals in pass " +
                                     std::to_string(pass) + " at bank " + at);
                        std::string scenario = "rom-generate 64\n";
                        // The first fault is used up by the first pass.
                        if (pass == 2) scenario += "fault slice " + at + " 1 delay 0\n";
                        scenario +=
                            "fault slice " + at + " 1 signal INT " + std::to_string(times) + "\n";
                        std::vector<std::pair<std::string, std::string>> files;
                        if (existing) files = {{"game.gb", "earlier"}};
                        harness::Run r =
                            kelv({"--read-rom", "-verify", "--rom", "1", "game"}, scenario, files);
                        // One Ctrl-C is an ordinary failure, status 1. Two give 130, the shell's
                        // convention of 128 plus the signal number, SIGINT being 2.
                        EXPECT_EQ(r.status, times == 2 ? 128 + 2 : 1) << r.out;
                        std::vector<std::string> left = r.files();
                        if (existing) {
                            // The same for one or two signals and for either pass, so this case is
                            // tested before the others.
                            EXPECT_EQ(left, std::vector<std::string>{"game.gb"});
                            EXPECT_EQ(r.file("game.gb"), "earlier");
                        } else if (times == 2) {
                            EXPECT_TRUE(left.empty()) << left.size();
                        } else if (pass == 1) {
                            EXPECT_EQ(left, std::vector<std::string>{"game.gb"});
                            std::string part = r.file("game.gb");
                            // Strictly shorter, as the signal came before the pass was whole. An
                            // empty file would pass too, which leaves room for a signal at the
                            // first slice.
                            EXPECT_LT(part.size(), whole.size());
                            // What was kept must be an unbroken beginning of the ROM, with no gap
                            // or damaged tail.
                            EXPECT_EQ(part, whole.substr(0, part.size()));
                        } else {
                            // The first pass was complete, but without a finished second one it
                            // must not appear as game.gb.
                            EXPECT_EQ(left, std::vector<std::string>{"game.gb.unverified"});
                            EXPECT_TRUE(r.file("game.gb.unverified") == whole);
                        }
                    }
}

TEST(Verify, CtrlCDuringTheVerifyPassEndsItAsACancelledRead) {
    // The first fault is used up by the first pass, the signal comes in the second.
    harness::Run r =
        kelv({"--read-rom", "-verify", "--rom", "1", "game"},
             "fault slice 1 5 1 delay 0\nfault slice 1 5 1 signal INT\n", {{"game.gb", "earlier"}});
    EXPECT_EQ(r.status, 1);
    // The host's last byte is END, so the device is told that the exchange is over and is not left
    // waiting in the middle of a read.
    EXPECT_EQ(r.host_bytes().back(), END);
    EXPECT_NE(r.out.find(">Canceled.\n>Verification failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.file("game.gb"), "earlier");
    EXPECT_EQ(r.files().size(), 1u);

    harness::Run w =
        kelv({"--write-ram", "-nobackup", "-verify", "image"},
             "ram-fill 32 00\nfault slice 0 5 1 delay 0\nfault slice 0 5 1 signal INT\n",
             {{"image", ram(32, 7)}});
    EXPECT_EQ(w.status, 1);
    // The 1 shows that the signal reached the read-back and not the write: the "delay 0" fault had
    // been spent while writing.
    EXPECT_EQ(operations(w), (std::vector<int>{3, 1}));
    EXPECT_EQ(w.host_bytes().back(), END);
}

} // namespace

namespace {

// Every line of a -json run parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> documents(const harness::Run& r) {
    std::vector<nlohmann::json> docs;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << line;
        docs.push_back(doc);
    }
    return docs;
}

TEST(VerifyJson, TheResultCarriesTheVerdictAndTheProgressItsPass) {
    // Without -nobackup, unlike the other writes here, so that the result also carries a "backup"
    // object and the progress counts the backup's passes.
    harness::Run bad = kelv({"--write-ram", "-verify", "-json", "image"},
                            "ram-fill 32 00\nbad-cell ram 0x1234 01\n", {{"image", ram(32, 7)}});
    EXPECT_EQ(bad.status, 1);
    std::vector<nlohmann::json> docs = documents(bad);
    ASSERT_FALSE(docs.empty());
    // Refers into docs, so it must not be used once docs is assigned again for the good run below.
    const nlohmann::json& result = docs.back();
    EXPECT_EQ(result["event"], "result");
    // Not the exit status: this failing run has status 1 and code 0, while the good read below has
    // status 0 and code 1.
    EXPECT_EQ(result["code"], 0);
    // Compares the whole object, so an extra or missing key fails too. The offset is a JSON
    // number, 4660, not the hexadecimal text of the plain output.
    EXPECT_EQ(
        result["verify"],
        (nlohmann::json{{"same", false}, {"first_difference", 0x1234}, {"differing_bytes", 1}}));
    EXPECT_EQ(result["backup"]["kept"], true);
    EXPECT_EQ(result["backup"]["new"], true);
    // The backup holds the 32 KB of zeros that ram-fill put there before the write, which is not
    // the image; the next check reads the file to confirm it.
    EXPECT_EQ(result["backup"]["equals_image"], false);
    EXPECT_TRUE(harness::read_file(result["backup"]["file"].get<std::string>()) ==
                std::string(32768, '\0'));
    // The backup's two reads, the write, the read-back: the progress says which.
    std::vector<int> passes;
    // Keeps a pass number only when it differs from the one before: 1, 1, 2, 2, 3 becomes 1, 2, 3.
    // A number that came back later would be listed again, so the comparison also proves that
    // passes never go backwards.
    for (const auto& d : docs)
        if (d["event"] == "progress" && (passes.empty() || passes.back() != d["pass"]))
            passes.push_back(d["pass"]);
    EXPECT_EQ(passes, (std::vector<int>{1, 2, 3, 4}));

    harness::Run good = kelv({"--read-ram", "-verify", "-json", "game"});
    EXPECT_EQ(good.status, 0);
    docs = documents(good);
    ASSERT_FALSE(docs.empty());
    // When the reads agree, "same" is the only key; the offset and the count of differing bytes
    // are left out, not set to zero.
    EXPECT_EQ(docs.back()["verify"], (nlohmann::json{{"same", true}}));
    EXPECT_EQ(docs.back()["code"], 1);
}

} // namespace
