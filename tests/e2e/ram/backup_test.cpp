// Whole runs of the save backup before --write-ram and --erase-ram, and of
// --list-backups, against the emulated device: the exchanges on the wire, the
// copy that is kept, and that a backup that fails changes nothing.
#include "Device.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace {

// Compared with the second byte of each host packet in exchanges() and in the erase test.
const uint8_t PKT_CONFIG = 0, PKT_STATUS = 4, PKT_ERASE = 3;
// Compared with the third byte of a PKT_CONFIG packet, which tells a read of the RAM from a write
// to it.
const uint8_t OP_READ_RAM = 1, OP_WRITE_RAM = 3;
// Relative to the run's own directory, so it serves both Run::file() and, behind Run::dir, an
// absolute path. A test that points XDG_STATE_HOME elsewhere must look for its backups there
// instead.
const std::string BACKUPS = ".state/kelv/backups";

// Builds a Case from the parts most tests need. Tests that unset variables, change the user or
// start another program fill in a Case themselves, and then have no TZ set here. The zone is fixed
// so that local times come out the same on each machine.
harness::Run kelv(std::vector<std::string> args, std::string scenario = "",
                  std::vector<std::pair<std::string, std::string>> files = {},
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = std::move(scenario);
    c.files = std::move(files);
    c.env = std::move(env);
    c.env.push_back({"TZ", "UTC"});
    return harness::run(c);
}

using harness::ram;

// The default cartridge's save, and the image that replaces it in most cases.
const std::string BEFORE = ram(32, 2);
// Must differ from BEFORE: the contents of out.bin then tell a run that wrote from one that left
// the save alone.
const std::string IMAGE = ram(32, 7);

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    // The order comes from names_in(), since remove_if keeps the order of what stays. Names
    // starting with a dot are dropped, so a hidden file neither counts as a backup nor makes an
    // emptiness check fail.
    std::vector<std::string> names = harness::names_in(dir);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n[0] == '.'; }),
                names.end());
    return names;
}

// Packet kinds in the order the host sent them: "status", "read RAM 3" (the
// last bank), "write RAM 3", "erase".
std::vector<std::string> exchanges(const harness::Run& r) {
    // Packets of other kinds are left out, so tests compare the sequence of operations and not
    // each slice of data.
    std::vector<std::string> found;
    for (const auto& p : r.host_packets()) {
        if (p[1] == PKT_STATUS) found.push_back("status");
        if (p[1] == PKT_ERASE) found.push_back("erase");
        if (p[1] != PKT_CONFIG) continue;
        // An operation that is neither a read nor a write of RAM becomes "?" and its bank number,
        // so it breaks the comparison instead of vanishing from it.
        std::string op = p[2] == OP_READ_RAM    ? "read RAM "
                         : p[2] == OP_WRITE_RAM ? "write RAM "
                                                : "?";
        // The last bank is sent high byte first. A 32 KB save has four 8 KB banks and gives 3; a
        // 64 KB save gives 7. Saves of 2 KB and of 8 KB both give 0, so tests of small saves must
        // also check the size of the file.
        found.push_back(op + std::to_string(p[6] * 256 + p[7]));
    }
    return found;
}

// The transcript without its times, from the `nth` opening of the port on.
std::vector<std::string> wire_from_open(const harness::Run& r, int nth) {
    // Times are dropped because they differ between a run with a backup before the write and one
    // without. The nth opening is itself part of the result, and a transcript with fewer openings
    // gives an empty list.
    std::vector<std::string> lines;
    int opens = 0;
    for (const auto& l : r.wire) {
        if (l.kind == 'C' && l.call == "FT_Open 0") opens++;
        if (opens < nth) continue;
        std::string text(1, l.kind);
        text += l.call;
        // Bytes are written in decimal, each after a space, so a mismatch can be read in the
        // test's output.
        for (uint8_t b : l.bytes)
            text += " " + std::to_string(b);
        lines.push_back(text);
    }
    return lines;
}

// Cuts by length alone and does not compare the banner. Output shorter than the banner makes
// substr throw std::out_of_range.
std::string after_banner(const std::string& out) { return out.substr(harness::banner().size()); }

// Runs the same write with and without the backup, then compares the two on the wire and in the
// output. The backup takes four exchanges, each with an opening of its own, so the write is the
// fifth opening of one run and the first of the other.
TEST(SaveBackup, StatusAndRamReadComeFirstThenTheWriteExactlyAsWithout) {
    const std::string scenario = "save-ram out.bin\n";
    harness::Run with = kelv({"--write-ram", "game"}, scenario, {{"game", IMAGE}});
    // With both options the write is the run's only exchange, which makes it the yardstick for the
    // other run.
    harness::Run without =
        kelv({"--write-ram", "-nobackup", "-nocheck", "game"}, scenario, {{"game", IMAGE}});
    ASSERT_EQ(with.status, 0) << with.out;
    ASSERT_EQ(without.status, 0) << without.out;

    // The reads come in a pair because a copy counts only once two in a row agree. The second
    // status checks that the same cartridge is still seated before anything is written.
    EXPECT_EQ(exchanges(with), (std::vector<std::string>{"status", "read RAM 3", "read RAM 3",
                                                         "status", "write RAM 3"}));
    EXPECT_EQ(exchanges(without), (std::vector<std::string>{"write RAM 3"}));
    // The status exchanges and the reads each open and close the port; the
    // write's own exchange is then today's, byte for byte.
    EXPECT_EQ(wire_from_open(with, 5), wire_from_open(without, 1));

    std::vector<std::string> kept = listing(with.dir + "/" + BACKUPS);
    // An ASSERT, because kept[0] is used from here on.
    ASSERT_EQ(kept.size(), 1u);
    // The title, then a date of eight digits and a time of six. No counter follows, since the
    // directory held no backup of that name.
    EXPECT_TRUE(std::regex_match(kept[0], std::regex("KELV_DEMO-\\d{8}-\\d{6}\\.sav"))) << kept[0];
    EXPECT_EQ(with.file(BACKUPS + "/" + kept[0]), BEFORE);
    EXPECT_EQ(with.file("out.bin"), IMAGE);

    const std::string path = with.dir + "/" + BACKUPS + "/" + kept[0];
    std::string shown = after_banner(with.out);
    ASSERT_EQ(shown.find("Backing up the save before it is changed:\n"), 0u) << shown;
    // The read's figures end on the line that names the backup.
    const std::string kept_line = "100%\rSave backed up to " + path + "\n";
    // The progress figures end in a carriage return, not a newline, so the message about the
    // backup has to come straight after that return.
    size_t line = shown.find(kept_line);
    ASSERT_NE(line, std::string::npos) << shown;
    // Apart from the backup's own lines, the user sees the text of a plain write, to the last
    // character.
    EXPECT_EQ(shown.substr(line + kept_line.size()), after_banner(without.out));

    struct stat st;
    ASSERT_EQ(stat((with.dir + "/" + BACKUPS).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. Neither the directory nor the
    // backup may be open to the group or to others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// With --ram 1 the erase covers a single 8 KB bank of the 32 KB save. The backup therefore holds
// just the first 8192 bytes, and the other 24 KB must still be in the cartridge afterwards.
TEST(SaveBackup, EraseKeepsTheRamItIsAboutToClear) {
    harness::Run r = kelv({"--erase-ram", "--ram", "1"}, "save-ram out.bin\nerase-delay 500\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(exchanges(r),
              (std::vector<std::string>{"status", "read RAM 0", "read RAM 0", "status", "erase"}));
    std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(r.file(BACKUPS + "/" + kept[0]), BEFORE.substr(0, 8192));
    EXPECT_EQ(r.file("out.bin"), std::string(8192, '\0') + BEFORE.substr(8192));
    EXPECT_NE(r.out.find("Save backed up to "), std::string::npos);
    EXPECT_NE(r.out.find("Erasing RAM memory...\n100%\nSuccess.\n"), std::string::npos) << r.out;
}

// The size of the image decides how much is backed up, not the size of the cartridge. From a 32 KB
// save only the first 2048 bytes are replaced, so only those are kept, and the rest of the RAM
// stays as it was.
TEST(SaveBackup, TwoKilobyteImageBacksUpTwoKilobytes) {
    std::string image = ram(2, 9);
    harness::Run r = kelv({"--write-ram", "game"}, "save-ram out.bin\n", {{"game", image}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(exchanges(r), (std::vector<std::string>{"status", "read RAM 0", "read RAM 0",
                                                      "status", "write RAM 0"}));
    std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(r.file(BACKUPS + "/" + kept[0]), BEFORE.substr(0, 2048));
    EXPECT_EQ(r.file("out.bin"), image + BEFORE.substr(2048));
}

// Whatever --ram says, the device clears whole 8 KB banks: the backup holds
// every byte the erase clears, on a 2 KB cartridge its mirror with it.
struct EraseRow {
    const char* name;
    // The value given to --ram. In the rows below 0 and 1 both come to one 8 KB bank, 2 to 32 KB
    // and 3 to 128 KB.
    const char* ram;
    int cart_kb;
    // Bytes the erase covers, which is also the size expected of the backup. It may exceed the
    // cartridge's RAM, as in the 2 KB row.
    size_t cleared;
};

class EraseBackup : public ::testing::TestWithParam<EraseRow> {};

// Checks the same number of bytes in three places: the bank in the erase packet, the zeroes in the
// cartridge and the length of the backup.
TEST_P(EraseBackup, HoldsEveryBankTheEraseClears) {
    const EraseRow& c = GetParam();
    const std::string before = ram(c.cart_kb, 4);
    harness::Run r = kelv({"--erase-ram", "--ram", c.ram}, "ram save.bin\nsave-ram out.bin\n",
                          {{"save.bin", before}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<harness::Packet> erases;
    for (const auto& p : r.host_packets())
        if (p[1] == PKT_ERASE) erases.push_back(p);
    ASSERT_EQ(erases.size(), 1u);
    // The packet names the last bank to clear, counted from 0. For ram3 that is 15, and (15 + 1) *
    // 8192 = 131072.
    EXPECT_EQ((erases[0][4] + 1) * 8192u, std::max<size_t>(c.cleared, 8192));
    const std::string after = r.file("out.bin");
    // A small RAM has fewer bytes than the erase covers: on the 2 KB cartridge 2048 of the 8192
    // exist, and the whole save becomes zero. On 32 KB with --ram 0, 8192 are cleared and the rest
    // must be unchanged.
    const size_t zeroed = std::min(c.cleared, before.size());
    EXPECT_EQ(after, std::string(zeroed, '\0') + before.substr(zeroed));

    std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u);
    std::string backup = r.file(BACKUPS + "/" + kept[0]);
    // The loop below walks the backup in steps of the cartridge's size, so the length must be
    // right first. For 2 KB it compares at 0, 2048, 4096 and 6144, each time with the whole save.
    // For 32 KB with 8192 cleared it makes one step, and both sides are cut to 8192 bytes.
    ASSERT_EQ(backup.size(), c.cleared);
    // Beyond a small RAM the reader reads its mirror.
    for (size_t at = 0; at < backup.size(); at += before.size())
        EXPECT_EQ(backup.substr(at, before.size()), before.substr(0, c.cleared - at)) << at;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EraseBackup,
                         ::testing::Values(EraseRow{"ram0", "0", 32, 8192},
                                           EraseRow{"ram0On2KB", "0", 2, 8192},
                                           EraseRow{"ram1", "1", 32, 8192},
                                           EraseRow{"ram2", "2", 32, 32768},
                                           EraseRow{"ram3", "3", 128, 131072}),
                         rows::ByName());

// A 64 KB save is eight 8 KB banks, written back as -autosize read it.
TEST(SaveBackup, SixtyFourKilobyteImageIsWrittenAfterAWholeBackup) {
    // The two seeds differ, so the backup and the cartridge's final contents cannot be mistaken
    // for each other.
    const std::string before = ram(64, 3);
    const std::string image = ram(64, 9);
    // A header that says 64 KB, or the write is refused as too large.
    harness::Run r =
        kelv({"--write-ram", "game"}, "header 149 05\nram save.bin\nsave-ram out.bin\n",
             {{"game", image}, {"save.bin", before}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(exchanges(r), (std::vector<std::string>{"status", "read RAM 7", "read RAM 7",
                                                      "status", "write RAM 7"}));
    std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(r.file(BACKUPS + "/" + kept[0]), before);
    EXPECT_EQ(r.file("out.bin"), image);
    EXPECT_NE(r.out.find("File size: 64 KB\n"), std::string::npos) << r.out;
}

struct FailRow {
    const char* name;
    std::vector<std::string> args;
    // Put after "save-ram out.bin", which each of these runs needs to show that the cartridge kept
    // its save.
    std::string scenario;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> exchanges; // what reached the device
    std::string cause;                  // the line before the verdict
};

class FailedBackup : public ::testing::TestWithParam<FailRow> {};

// Whatever the cause, the outcome is the same: exit status 1, no backup under a visible name, the
// save as it was, and the verdict as the last words of the output.
TEST_P(FailedBackup, ChangesNothingAndExitsOne) {
    const FailRow& c = GetParam();
    // The empty file named "file" is there for DirectoryCannotBeMade, whose XDG_STATE_HOME points
    // at it. The other rows ignore it.
    harness::Run r =
        kelv(c.args, "save-ram out.bin\n" + c.scenario, {{"game", IMAGE}, {"file", ""}}, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(exchanges(r), c.exchanges);
    // NoDevice is the row without exchanges. Nothing reached a device there, so out.bin is not
    // looked at.
    if (!c.exchanges.empty()) {
        EXPECT_EQ(r.file("out.bin"), BEFORE);
    }
    EXPECT_TRUE(listing(r.dir + "/" + BACKUPS).empty());
    std::string verdict = "; the cartridge was not changed.\n";
    // Guards the subtraction below: the sizes are unsigned, so output shorter than the verdict
    // would wrap round and make substr throw.
    ASSERT_GE(r.out.size(), verdict.size());
    EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict) << r.out;
    EXPECT_NE(r.out.find(c.cause), std::string::npos) << r.out;
    // These are the lines that announce a write and an erase. Their absence shows that the run
    // stopped before it got that far.
    EXPECT_EQ(r.out.find("Writing data"), std::string::npos);
    EXPECT_EQ(r.out.find("Erasing"), std::string::npos);
}

// The exchanges show how far each backup came. An unanswered status ends it at once, and a read
// that breaks off is not tried again. A directory that cannot be made shows up only after both
// reads and the closing status, because the copy is stored last.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedBackup,
    ::testing::Values(
        FailRow{"StatusUnanswered",
                {"--write-ram", "game"},
                "fault status silence\n",
                {},
                {"status"},
                ">Operation failure.\n"},
        FailRow{"ReadEnded",
                {"--write-ram", "game"},
                "fault slice 1 5 1 end\n",
                {},
                {"status", "read RAM 3"},
                ">Canceled.\n"},
        FailRow{"ReadSilent",
                {"--erase-ram"},
                "fault slice 0 0 1 silence\n",
                {},
                {"status", "read RAM 3"},
                ">Timeout!\n"},
        FailRow{"CtrlCDuringTheRead",
                {"--write-ram", "game"},
                "fault slice 0 5 1 signal INT\n",
                {},
                {"status", "read RAM 3"},
                ">Canceled.\n"},
        FailRow{"NoDevice", {"--erase-ram"}, "absent\n", {}, {}, ">Error opening COM port.\n"},
        // A file stands where the directory would go.
        FailRow{"DirectoryCannotBeMade",
                {"--write-ram", "game"},
                "",
                {{"XDG_STATE_HOME", "{dir}/file"}},
                {"status", "read RAM 3", "read RAM 3", "status"},
                "/file: Not a directory); "}),
    [](const ::testing::TestParamInfo<FailRow>& p) { return std::string(p.param.name); });

// The backup is the only copy once the write starts: it must be what the
// cartridge holds, read until two reads in a row agree, from the cartridge
// that is still seated.
struct ProofRow {
    const char* name;
    std::string scenario;
    // Expected of the run with text output. The run with -json uses only the length, to work out
    // the number of reads.
    std::vector<std::string> exchanges;
    std::string line;  // what the run says about its backup
    std::string error; // the JSON backup's error; empty: kept
};

class ProvenBackup : public ::testing::TestWithParam<ProofRow> {};

// Each row runs twice, as text and with -json. The text run checks the wire, the message, the exit
// status and the files; the JSON run checks only what the result says about the backup.
TEST_P(ProvenBackup, KeepsOnlyWhatTwoReadsInARowAgreeOn) {
    const ProofRow& c = GetParam();
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"--write-ram", "game"};
        if (json) args.insert(args.begin(), "-json");
        harness::Run r = kelv(args, "save-ram out.bin\n" + c.scenario, {{"game", IMAGE}});
        std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
        if (json) {
            // The result is the last line of the JSON output, after any events.
            nlohmann::json result = harness::json_lines(r.out).back();
            // A kept backup has two status exchanges and one write besides its reads.
            // FlipInTheFirstRead lists six exchanges, and 6 - 3 leaves the three reads the result
            // must report.
            if (c.error.empty())
                EXPECT_EQ(result["backup"]["reads"], c.exchanges.size() - 3) << r.out;
            else
                EXPECT_EQ(result["backup"]["error"], c.error) << r.out;
            continue;
        }
        EXPECT_EQ(exchanges(r), c.exchanges);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        if (c.error.empty()) {
            // A read that had to be repeated is no failure: the run ends with 0, and the damaged
            // copy must not be the one that was kept.
            EXPECT_EQ(r.status, 0) << r.out;
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(r.file(BACKUPS + "/" + kept[0]), BEFORE) << "the save as it was";
            EXPECT_EQ(r.file("out.bin"), IMAGE);
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(r.file("out.bin"), BEFORE) << "the cartridge untouched";
            EXPECT_EQ(r.out.find("Writing data"), std::string::npos);
        }
    }
}

// A second cartridge, seated from the backup's last status exchange on.
const std::string SWAPPED = "cartridge 1\ncartridge 9\nheader 134 4F 54 48 45 52\n";

// Three reads are the limit. When no two neighbours agree, the run stops without the closing
// status. Agreement alone is not enough either: in PulledBeforeTheFirstRead the first two reads
// match, and in PulledDuringTheFirstRead the second and third do, and only the closing status
// shows that the cartridge is not the one the backup began with.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProvenBackup,
    ::testing::Values(
        ProofRow{"FlipInTheFirstRead",
                 "read-flip 1 0x1234 01\n",
                 {"status", "read RAM 3", "read RAM 3", "read RAM 3", "status", "write RAM 3"},
                 "The two reads of the save differ; reading it a third time\n",
                 ""},
        ProofRow{"FlipsInTheFirstTwoReads",
                 "read-flip 1 0x1234 01\nread-flip 2 0x4321 80\n",
                 {"status", "read RAM 3", "read RAM 3", "read RAM 3"},
                 ">No backup of the save could be made (the reads of the save never agreed; check "
                 "the cartridge's contacts); the cartridge was not changed.\n",
                 "reads_differ"},
        // The first and the third agree, but not two in a row.
        ProofRow{"FlipInTheSecondRead",
                 "read-flip 2 0x10 01\n",
                 {"status", "read RAM 3", "read RAM 3", "read RAM 3"},
                 "(the reads of the save never agreed; ",
                 "reads_differ"},
        ProofRow{"PulledBeforeTheFirstRead",
                 "fault start 1 remove\n",
                 {"status", "read RAM 3", "read RAM 3", "status"},
                 ">No backup of the save could be made (the cartridge changed or was removed "
                 "during the backup); the cartridge was not changed.\n",
                 "cartridge_changed"},
        ProofRow{"PulledDuringTheFirstRead",
                 "fault slice 1 5 1 remove\n",
                 {"status", "read RAM 3", "read RAM 3", "read RAM 3", "status"},
                 "(the cartridge changed or was removed during the backup)",
                 "cartridge_changed"},
        ProofRow{"SwappedDuringTheBackup",
                 SWAPPED,
                 {"status", "read RAM 3", "read RAM 3", "status"},
                 "(the cartridge changed or was removed during the backup)",
                 "cartridge_changed"}),
    rows::ByName());

// Adds to the CtrlCDuringTheRead row a look at the last byte the host sent: an interrupted read
// must still be ended on the wire, not just abandoned.
TEST(SaveBackup, CtrlCSendsEndAndLeavesNoBackup) {
    harness::Run r = kelv({"--write-ram", "game"},
                          "save-ram out.bin\nfault slice 0 5 1 signal INT\n", {{"game", IMAGE}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.host_bytes().back(), 0x0F) << "the read ends the way a cancelled read ends";
    EXPECT_EQ(r.file("out.bin"), BEFORE);
    EXPECT_TRUE(listing(r.dir + "/" + BACKUPS).empty());
}

// The backups directory on a small file system of its own; skipped where
// nothing can be mounted.
class MountedBackups : public ::testing::Test {
protected:
    // Has to stand before state, which is initialised from its path; members are initialised in
    // the order they are declared.
    harness::ScratchDir scratch{"kelv-state"};
    std::string state = scratch.path;
    // Declared after scratch, so it is destroyed first: the file system goes before the directory
    // it is mounted on.
    std::unique_ptr<harness::Tmpfs> small;
    // The options are those of a tmpfs mount. Each test passes its own, so the mount is made here
    // and not in SetUp().
    void mount_with(const char* options) {
        small = std::make_unique<harness::Tmpfs>(state, options);
        if (!small->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
};

// The 16 KB file system cannot take the 32 KB save, so storing fails partway even though the
// directories could be made. The reads are done by then, hence the four exchanges, but no write
// may follow.
TEST_F(MountedBackups, FullDiskChangesNothing) {
    mount_with("size=16k,mode=0700");
    harness::Run r = kelv({"--write-ram", "game"}, "save-ram out.bin\n", {{"game", IMAGE}},
                          {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
    EXPECT_EQ(r.file("out.bin"), BEFORE);
    EXPECT_EQ(exchanges(r),
              (std::vector<std::string>{"status", "read RAM 3", "read RAM 3", "status"}));
    // A store that fails partway must leave nothing that could pass for a backup. listing() does
    // not count hidden names.
    EXPECT_TRUE(listing(state + "/kelv/backups").empty());
}

// The same rule for an erase, with a file system on which not even the directories can be made.
// The error again comes after the reads and the closing status, and the erase is never sent.
TEST_F(MountedBackups, ReadOnlyDirectoryChangesNothing) {
    mount_with("ro,mode=0755");
    harness::Run r = kelv({"--erase-ram"}, "save-ram out.bin\n", {}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Read-only file system"), std::string::npos) << r.out;
    EXPECT_EQ(r.file("out.bin"), BEFORE);
    EXPECT_EQ(exchanges(r),
              (std::vector<std::string>{"status", "read RAM 3", "read RAM 3", "status"}));
}

// Backups go only into directories of the user's own. Set up as root, then
// run as an ordinary user (root may write anywhere); "{dir}" is the run's.
struct UnsafeRow {
    const char* name;
    // A piece of shell script, run in the run's directory between the making of the directories
    // and the start of the program. It is joined with && on both sides, so it must be a command
    // that succeeds.
    std::string setup;
    // The text expected between the brackets of the message. Each "{dir}" in it is replaced by the
    // run's directory.
    std::string cause;
};

class UnsafeBackupDirectory : public ::testing::TestWithParam<UnsafeRow> {};

// Unlike a directory that cannot be made, one that others could tamper with is refused before the
// port is opened. The wire must be empty, and the output must match as a whole.
TEST_P(UnsafeBackupDirectory, IsRefusedBeforeTheCartridgeIsTouched) {
    const UnsafeRow& row = GetParam();
    harness::Case c;
    c.program = "/bin/sh";
    // The argument after the script becomes $0, so the program's path needs no quoting inside the
    // script. The run's directory is opened and the image made readable because the program runs
    // as user 65534, not as the user who set things up. The steps are chained with &&, so if one
    // fails the program does not start and the comparison of the output fails.
    c.args = {"-c",
              "chmod 0777 . && chmod 0644 game && mkdir -p .state/kelv/backups && " + row.setup +
                  " && exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" "
                  "--write-ram game",
              KELV_EMU_PATH};
    c.scenario = "save-ram out.bin\n";
    c.files = {{"game", IMAGE}};
    harness::Run r = harness::run(c);
    std::string cause = row.cause;
    // Replaces each occurrence, as some causes name the directory twice. The 5 is the length of
    // "{dir}".
    for (size_t at; (at = cause.find("{dir}")) != std::string::npos;)
        cause.replace(at, 5, r.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), "Backing up the save before it is changed:\n"
                                   ">No backup of the save could be made (" +
                                       cause + "); the cartridge was not changed.\n");
    EXPECT_TRUE(r.wire.empty()) << "the device was opened";
    EXPECT_TRUE(listing(r.dir + "/" + BACKUPS).empty());
}

// Hands the whole tree to the user the program runs as, so that only the mode set by the row can
// be the reason for the refusal. It ends in && so that a row can append its command.
const std::string kOwn = "chown -R 65534:65534 .state && ";

// The check covers the directory above as well as the one for the backups, and write permission
// for the group is enough to fail it. AnotherUsers does without kOwn: the two upper directories
// change hands, but the innermost stays with the user who made it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeBackupDirectory,
    ::testing::Values(
        UnsafeRow{"OpenToAll", kOwn + "chmod 0777 .state/kelv/backups",
                  "others may write into {dir}/.state/kelv/backups; make it yours alone: chmod "
                  "700 {dir}/.state/kelv/backups"},
        UnsafeRow{"ParentOpenToTheGroup", kOwn + "chmod 0770 .state/kelv",
                  "others may write into {dir}/.state/kelv; make it yours alone: chmod 700 "
                  "{dir}/.state/kelv"},
        UnsafeRow{"AnotherUsers",
                  "chown 65534 .state .state/kelv && chmod 0755 .state/kelv/backups",
                  "{dir}/.state/kelv/backups belongs to another user; backups go only into a "
                  "directory of your own: move it away, and kelv makes a new one"}),
    [](const ::testing::TestParamInfo<UnsafeRow>& p) { return std::string(p.param.name); });

// A file under a backup's name that holds no save, such as a store cut short
// by a crash leaves, is named as damaged and not listed as a backup.
TEST(ListBackups, AFileOfNoSaveSizeIsDamaged) {
    harness::Case c;
    c.args = {"--list-backups"};
    // The files are put in place by hand, one empty and one of 2 KB, which is a save size. Both
    // names have the form of a backup's name, so only the size tells them apart.
    c.files = {{BACKUPS + "/GAME-20261220-142501.sav", ""},
               {BACKUPS + "/GAME-20261219-100000.sav", std::string(2048, 'x')}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    const std::string dir = r.dir + "/" + BACKUPS;
    EXPECT_NE(r.out.find(">Damaged, not a backup (0 bytes, no save size): " + dir +
                         "/GAME-20261220-142501.sav\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2026-12-19 10:00:00  GAME"), std::string::npos) << r.out;
    // The listing writes dates with hyphens and the file name does not, so the name in the damaged
    // line cannot match here. A match could only come from a row for the empty file.
    EXPECT_EQ(r.out.find("2026-12-20"), std::string::npos) << r.out;

    // The same case again in German, with the same two files; only the environment changes.
    c.env = {{"LC_ALL", "de_DE.UTF-8"}};
    harness::Run de = harness::run(c);
    EXPECT_NE(de.out.find("Beschädigt, keine Sicherung (0 Bytes, keine Spielstandgröße): "),
              std::string::npos)
        << de.out;
}

TEST(SaveBackup, WithoutXdgStateHomeTheHomeDirectoryIsUsed) {
    harness::Case c;
    c.args = {"--write-ram", "game"};
    c.files = {{"game", IMAGE}};
    // Without XDG_STATE_HOME the state directory is .local/state under HOME. HOME is moved into
    // the run's directory, so the test does not touch the home of whoever runs it.
    c.env = {{"HOME", "{dir}/home"}};
    c.unset = {"XDG_STATE_HOME"};
    harness::Run r = harness::run(c);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> kept = listing(r.dir + "/home/.local/state/kelv/backups");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(r.file("home/.local/state/kelv/backups/" + kept[0]), BEFORE);
}

TEST(SaveBackup, WithoutHomeEitherTheAccountsHomeIsUsed) {
    // nobody's home does not exist and cannot be made: no backup, nothing written.
    harness::Case c;
    c.args = {"--write-ram", "game"};
    c.scenario = "save-ram out.bin\n";
    c.files = {{"game", IMAGE}};
    c.unset = {"XDG_STATE_HOME", "HOME"};
    c.user = "nobody";
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    // The path in the message shows that the home came from the account's entry, as HOME is unset.
    // The failure comes after the reads, like that of any other directory that cannot be made.
    EXPECT_NE(r.out.find("(/nonexistent"), std::string::npos) << r.out;
    EXPECT_EQ(r.file("out.bin"), BEFORE);
    EXPECT_EQ(exchanges(r),
              (std::vector<std::string>{"status", "read RAM 3", "read RAM 3", "status"}));
}

// An erase needs only -nobackup to be down to its single exchange, while the write is also given
// -nocheck. The erase's output is compared whole, so no word about a backup may slip in.
TEST(SaveBackup, NobackupAndNocheckRunTheBareExchangeOnly) {
    harness::Run w = kelv({"--write-ram", "-nobackup", "-nocheck", "game"}, "", {{"game", IMAGE}});
    harness::Run e = kelv({"--erase-ram", "-nobackup"}, "erase-delay 500\n");
    EXPECT_EQ(exchanges(w), (std::vector<std::string>{"write RAM 3"}));
    EXPECT_EQ(exchanges(e), (std::vector<std::string>{"erase"}));
    EXPECT_EQ(e.out, harness::banner() + "Erasing RAM memory...\n100%\nSuccess.\n");
    // Not even an empty state directory may be left behind when no backup was asked for.
    EXPECT_FALSE(w.exists(".state"));
    EXPECT_FALSE(e.exists(".state"));
}

// A cartridge of `kb` KB whose header carries `title` (16 bytes).
std::string rom_titled(const std::string& title) {
    std::vector<uint8_t> rom = emu::generate_rom(32);
    // The title field is the 16 bytes from 0x134 to 0x143. A shorter title is filled up with zero
    // bytes, so "../../etc/x" with its 11 characters gets five, and nothing past 16 is used.
    for (size_t i = 0; i < 16; i++)
        rom[0x134 + i] = i < title.size() ? static_cast<uint8_t>(title[i]) : 0;
    return harness::bytes(rom);
}

struct TitleRow {
    const char* name;
    std::string title;
    // Goes into a regular expression as it stands, so it must not hold characters with a special
    // meaning there.
    const char* file_title;
};

class BackupTitle : public ::testing::TestWithParam<TitleRow> {};

// The title comes from the cartridge and may hold anything, yet it becomes part of a file name.
// regex_match has to cover the whole name, so a stray character anywhere fails the test.
TEST_P(BackupTitle, GivesASafeName) {
    harness::Run r = kelv({"--write-ram", "game"}, "rom rom.bin\n",
                          {{"game", IMAGE}, {"rom.bin", rom_titled(GetParam().title)}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> kept = listing(r.dir + "/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        kept[0], std::regex(std::string(GetParam().file_title) + "-\\d{8}-\\d{6}\\.sav")))
        << kept[0];
}

// A run of unusable characters becomes one underscore, and none is left at either end:
// "../../etc/x" gives etc_x. A title with nothing usable becomes UNTITLED. In OddBytes the "?" and
// the two bytes after it give one underscore, and the newline at the end gives none. That literal
// is split because the D would otherwise be read as part of the \xFF escape.
INSTANTIATE_TEST_SUITE_P(Titles, BackupTitle,
                         ::testing::Values(TitleRow{"Spaces", "  POKEMON   RED ", "POKEMON_RED"},
                                           TitleRow{"AllBlank", std::string(16, ' '), "UNTITLED"},
                                           TitleRow{"AllNul", std::string(16, '\0'), "UNTITLED"},
                                           TitleRow{"PathCharacters", "../../etc/x", "etc_x"},
                                           TitleRow{"OddBytes",
                                                    "A:B*C?\x80\xFF"
                                                    "D\n",
                                                    "A_B_C_D"}),
                         [](const ::testing::TestParamInfo<TitleRow>& p) {
                             return std::string(p.param.name);
                         });

// Backups kept across runs, in one directory outside the runs' own.
class SharedBackups : public ::testing::Test {
protected:
    // Belongs to the fixture, so it lasts through all runs of one test, while each test starts
    // with an empty directory.
    harness::ScratchDir scratch{"kelv-state"};
    std::string state = scratch.path;
    std::string dir() const { return state + "/kelv/backups"; }
    // Each call is a fresh run whose cartridge starts out with `save`. What an earlier call wrote
    // to its cartridge is not carried over; only the backups are.
    harness::Run write(const std::string& save, const std::string& image) {
        return kelv({"--write-ram", "game"}, "ram save.bin\n",
                    {{"game", image}, {"save.bin", save}}, {{"XDG_STATE_HOME", state}});
    }
    harness::Run list() { return kelv({"--list-backups"}, "", {}, {{"XDG_STATE_HOME", state}}); }
};

TEST_F(SharedBackups, ANameIsNeverReusedAndTheSameSaveIsNotKeptTwice) {
    // The emulator's clock starts at the same moment in every run, so runs
    // that do the same get the same name.
    harness::Run first = write(BEFORE, IMAGE);
    ASSERT_EQ(first.status, 0) << first.out;
    std::vector<std::string> one = listing(dir());
    ASSERT_EQ(one.size(), 1u);
    const std::string name = one[0];

    harness::Run second = write(ram(32, 3), IMAGE);
    ASSERT_EQ(second.status, 0) << second.out;
    // Takes off the four characters of ".sav", as the counter goes between the time and the
    // extension.
    std::string stem = name.substr(0, name.size() - 4);
    // The name with the counter sorts first, because "-" comes before "." in ASCII. Sorted names
    // are therefore not in order of age.
    EXPECT_EQ(listing(dir()), (std::vector<std::string>{stem + "-2.sav", name}));
    EXPECT_EQ(harness::read_file(dir() + "/" + name), BEFORE);
    EXPECT_EQ(harness::read_file(dir() + "/" + stem + "-2.sav"), ram(32, 3));

    // The same save once more: the newest backup already holds it.
    harness::Run third = write(ram(32, 3), IMAGE);
    ASSERT_EQ(third.status, 0) << third.out;
    // The run succeeds without adding a file: a save already held by the newest backup needs no
    // second copy.
    EXPECT_EQ(listing(dir()).size(), 2u);
    EXPECT_NE(third.out.find("The save equals its newest backup, kept as " + dir() + "/" + stem +
                             "-2.sav\n"),
              std::string::npos)
        << third.out;
    EXPECT_EQ(third.out.find("Save backed up"), std::string::npos);
}

// The image is the save itself. The run says so and still writes, and it still keeps a backup,
// since the directory held none. The expected text also fixes the place of the message, directly
// before the write begins.
TEST_F(SharedBackups, ASaveThatEqualsTheImageIsSaidAndStillWritten) {
    harness::Run r = kelv({"--write-ram", "game"}, "save-ram out.bin\n", {{"game", BEFORE}},
                          {{"XDG_STATE_HOME", state}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("The cartridge's save already equals the image; it is written all the "
                         "same.\nWriting data to RAM from file:\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(exchanges(r), (std::vector<std::string>{"status", "read RAM 3", "read RAM 3",
                                                      "status", "write RAM 3"}));
    EXPECT_EQ(listing(dir()).size(), 1u);
}

TEST_F(SharedBackups, ListingIsNewestFirstWithTitleDateSizeAndCrc) {
    harness::Run empty = list();
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, harness::banner() + "No save backups in " + dir() + "\n");
    EXPECT_TRUE(empty.wire.empty()) << "the device is not needed";

    ASSERT_EQ(write(BEFORE, IMAGE).status, 0);
    std::string small = ram(8, 5);
    // The cartridge's 32 KB are 8 KB of data and 24 KB of zeroes, and --ram 1 erases one bank. The
    // second backup is therefore just `small`, which gives the listing two sizes and two checksums
    // to tell apart.
    ASSERT_EQ(kelv({"--erase-ram", "--ram", "1"}, "ram save.bin\nerase-delay 10\n",
                   {{"save.bin", small + std::string(24576, '\0')}}, {{"XDG_STATE_HOME", state}})
                  .status,
              0);
    std::vector<std::string> names = listing(dir());
    ASSERT_EQ(names.size(), 2u);

    harness::Run r = list();
    EXPECT_EQ(r.status, 0);
    // Works out the checksum independently with zlib. The buffer holds eight hex digits and the
    // terminating zero.
    auto crc = [](const std::string& d) {
        char text[9];
        std::snprintf(text, sizeof(text), "%08lx",
                      crc32(0L, reinterpret_cast<const Bytef*>(d.data()), uInt(d.size())));
        return std::string(text);
    };
    std::smatch m;
    // The groups are the time, the size in KB, the checksum and the path. The title must be
    // followed by at least ten spaces, which checks that the column is padded.
    std::regex row("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)  KELV DEMO {8}  +(\\d+) KB  CRC32 "
                   "([0-9a-f]{8})  (\\S+)\n");
    std::string rest = after_banner(r.out);
    ASSERT_EQ(rest.find("Save backups in " + dir() + ", newest first:\n"), 0u) << r.out;
    rest = rest.substr(rest.find('\n') + 1);
    std::vector<std::vector<std::string>> rows;
    // A row counts only at the very start of what is left. Unexpected text ends the loop and stays
    // in `rest`, where the comparison with the closing sentence finds it.
    while (std::regex_search(rest, m, row) && m.position(0) == 0) {
        // The groups are copied out before `rest` changes, because the match points into its
        // characters.
        rows.push_back({m[1], m[2], m[3], m[4]});
        rest = m.suffix();
    }
    EXPECT_EQ(rest, "A backup is kept only when two reads of the save agree, the cartridge still "
                    "seated.\n");
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // Both runs took their copies at the same virtual moment: the counter
    // tells the later one.
    EXPECT_EQ(rows[0][1], "8");
    EXPECT_EQ(rows[0][2], crc(small));
    // names[0] is the one with the counter, which sorts before the plain name and here is also the
    // later backup.
    EXPECT_EQ(rows[0][3], dir() + "/" + names[0]);
    EXPECT_EQ(rows[1][1], "32");
    EXPECT_EQ(rows[1][2], crc(BEFORE));
    EXPECT_EQ(rows[1][3], dir() + "/" + names[1]);
    // Fifteen characters: eight for the date, a hyphen and six for the time. A stamp of
    // 20261219-100000 would have to be listed as 2026-12-19 10:00:00.
    std::string stamp = names[1].substr(10, 15); // after "KELV_DEMO-"
    EXPECT_EQ(rows[1][0], stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) +
                              " " + stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" +
                              stamp.substr(13, 2));
}

// A counter of six digits and more still names a backup: it is listed, and
// it is the newest one a new backup is compared with.
TEST_F(SharedBackups, LongCountersAreBackupsToo) {
    ASSERT_EQ(write(BEFORE, IMAGE).status, 0);
    std::vector<std::string> names = listing(dir());
    ASSERT_EQ(names.size(), 1u);
    const std::string later = names[0].substr(0, names[0].size() - 4) + "-1234567.sav";
    const std::string save = ram(32, 3);
    // Placed by hand, as no test could make enough backups to reach such a counter. It holds
    // another save than the real backup, so the message below shows which of the two was compared.
    harness::write_file(dir() + "/" + later, save);

    harness::Run r = list();
    EXPECT_EQ(r.status, 0);
    // The newline after the name makes sure that the whole path ends the row.
    size_t first = r.out.find("  " + dir() + "/" + later + "\n");
    size_t second = r.out.find("  " + dir() + "/" + names[0] + "\n");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second) << r.out;

    // If the long counter were not understood, the newest backup would be the one holding BEFORE,
    // and this save would be stored as a new file instead of being found equal.
    harness::Run again = write(save, IMAGE);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("The save equals its newest backup, kept as " + dir() + "/" + later),
              std::string::npos)
        << again.out;
}

// The unanswered status brings out three German texts in one run: the announcement, the cause and
// the verdict. All that follows the banner is compared, so nothing may be left in English.
TEST(SaveBackup, GermanTexts) {
    harness::Case c;
    c.args = {"--write-ram", "game"};
    c.files = {{"game", IMAGE}};
    c.scenario = "fault status silence\n";
    c.env = {{"LC_ALL", "de_DE.UTF-8"}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(harness::german_banner().size()),
              "Sichere den Spielstand, bevor er verändert wird:\n>Vorgang fehlgeschlagen.\n"
              ">Der Spielstand konnte nicht gesichert werden; das Modul wurde nicht verändert.\n");
}

TEST_F(SharedBackups, ListingAndFailuresInJson) {
    ASSERT_EQ(write(BEFORE, IMAGE).status, 0);
    harness::Run r = kelv({"--list-backups", "-json"}, "", {}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One event for the single backup, then the result.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    nlohmann::json item = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(item["event"], "backup");
    // The title is given with a space where the file name has an underscore.
    EXPECT_EQ(item["title"], "KELV DEMO");
    EXPECT_EQ(item["size"], 32768);
    EXPECT_EQ(item["file"], dir() + "/" + listing(dir())[0]);
    nlohmann::json result = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["action"], "list-backups");
    EXPECT_EQ(result["directory"], dir());

    harness::Run failed =
        kelv({"--erase-ram", "-json"}, "fault slice 0 3 1 end\n", {}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(failed.status, 1);
    // The final newline is removed first, or rfind would stop at it and leave an empty last line.
    // If there is only one line, rfind gives npos, and npos + 1 is 0, so the whole text is parsed.
    std::string tail = failed.out.substr(0, failed.out.size() - 1);
    nlohmann::json last = nlohmann::json::parse(tail.substr(tail.rfind('\n') + 1));
    EXPECT_EQ(last["message"], "canceled");
    // Compares the whole object, so a further key would fail the test too.
    EXPECT_EQ(last["backup"], (nlohmann::json{{"kept", false}, {"error", "read"}}));
}

} // namespace

namespace {

// A long state directory is named whole, not cut at a buffer's end.
TEST(ListBackups, NamesALongDirectoryWhole) {
    // Six components of 200 letters with their slashes make 1206 characters after the run's
    // directory. Each is short enough for a single file name, but together they exceed a buffer of
    // 1 KB.
    std::string deep = "{dir}";
    for (int i = 0; i < 6; i++)
        deep += "/" + std::string(200, static_cast<char>('a' + i));
    harness::Run r = kelv({"--list-backups"}, "", {}, {{"XDG_STATE_HOME", deep}});
    // Drops the five characters of "{dir}", which the run replaces with its own directory. The
    // newline at the end proves that the path was printed to its last character.
    std::string tail = deep.substr(5) + "/kelv/backups\n";
    EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
}

} // namespace
