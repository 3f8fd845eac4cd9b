// Whole runs where the read's file, the image of a write or the process's
// surroundings are unusual: closed descriptors, files the user may not write,
// FIFOs, signals at each step of the file's life, ignored signals, an image
// that shrinks, a planted catalogue and a ROM size beyond the start packet.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string OLD = "an earlier dump that must survive\n";

using harness::ram;
using harness::rom;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool temp_left(const harness::Run& run) {
    for (const std::string& name : run.files())
        if (name.find(".kelv-") != std::string::npos) return true;
    return false;
}

// The reads take the whole of this cartridge: a read shorter than its header
// says would fail.
const std::string GAME64 = "rom-generate 64\n";

bool data_sent(const harness::Run& run) { return !harness::data_packets(run).empty(); }

// The emulator-backed program under /bin/sh: `before` runs first in the case's
// directory, as root; the program then runs as nobody when `as_nobody` is set.
harness::Run shell(const std::string& before, const std::string& args, const std::string& redirect,
                   const std::string& scenario = GAME64,
                   std::vector<std::pair<std::string, std::string>> files = {},
                   bool as_nobody = false) {
    harness::Case c;
    c.program = "/bin/sh";
    std::string launch =
        as_nobody ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups" : "exec";
    c.args = {"-c", before + " " + launch + " \"$0\" " + args + " " + redirect, KELV_EMU_PATH};
    c.scenario = scenario;
    c.files = std::move(files);
    return harness::run(c);
}

// -- Closed standard descriptors ----------------------------------------------

struct ClosedCase {
    std::string name;
    std::string args;
    std::string file;
    std::string data;
    std::string redirect;
};

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, LeaveTheDumpExact) {
    const ClosedCase& c = GetParam();
    harness::Run r = shell("", c.args, c.redirect, GAME64, {{c.file, OLD}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.file(c.file) == c.data) << r.file(c.file).size();
    EXPECT_FALSE(temp_left(r));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ClosedDescriptors,
    ::testing::Values(
        ClosedCase{"RomStdout", "--read-rom --rom 1 game", "game.gb", rom(64), ">&-"},
        ClosedCase{"RomAllThree", "--read-rom --rom 1 game", "game.gb", rom(64), "<&- >&- 2>&-"},
        ClosedCase{"RamStdout", "--read-ram game", "game.sav", ram(32), ">&-"},
        ClosedCase{"RamAllThree", "--read-ram game", "game.sav", ram(32), "<&- >&- 2>&-"}),
    [](const auto& row) { return row.param.name; });

// -- The kernel's rules, as an ordinary user where the case needs one ---------

struct RuleCase {
    std::string name;
    std::string before; // shell commands run as root in the case's directory
    bool as_nobody;
    bool written;  // the dump is in game.gb; otherwise the old file is
    unsigned mode; // of game.gb afterwards
};

class FileRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FileRules, AreTheKernels) {
    const RuleCase& c = GetParam();
    harness::Run r = shell("chmod 0777 . && " + c.before + " &&", "--read-rom --rom 1 game", "",
                           GAME64, {{"game.gb", OLD}}, c.as_nobody);
    EXPECT_FALSE(temp_left(r));
    struct stat st;
    ASSERT_EQ(stat((r.dir + "/game.gb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.written) {
        EXPECT_EQ(r.status, 0) << r.out;
        // The image's report follows the result line of a dump that can be read back.
        EXPECT_EQ(harness::screen_of(r, "Reading data from ROM to file: game.gb ...\n").tail,
                  "Success.\n")
            << r.out;
        EXPECT_TRUE(r.file("game.gb") == rom(64));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.out, ">Error opening file.\n")) << r.out;
        EXPECT_FALSE(data_sent(r));
        EXPECT_EQ(r.file("game.gb"), OLD);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileRules,
    ::testing::Values(
        RuleCase{"OwnReadOnlyFile", "chown nobody game.gb && chmod 0444 game.gb", true, false,
                 0444},
        RuleCase{"OtherUsersFile", "chmod 0644 game.gb", true, false, 0644},
        RuleCase{"WriteOnlyFile", "chown nobody game.gb && chmod 0200 game.gb", true, true, 0200},
        RuleCase{"StickyDirectoryOtherUsersWritableFile", "chmod 1777 . && chmod 0666 game.gb",
                 true, true, 0666},
        RuleCase{"NewFileUnderATightUmask", "rm game.gb && umask 0577", true, true, 0200},
        RuleCase{"SetuidFileAsRoot", "chmod 4755 game.gb", false, true, 0755}),
    [](const auto& row) { return row.param.name; });

// -- -verify over the kinds of target ------------------------------------------

// The first pass goes into the file and the second is compared with what the
// file holds; a file its user cannot read back keeps the first pass in memory
// instead. Either way the target takes the dump only once both passes agree.
struct VerifyCase {
    std::string name;
    std::string before; // as root in the case's directory
    bool as_nobody;
    bool fresh;        // the read makes the target
    std::string other; // another name of the target, which must hold the same
};

class VerifiedTargets : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifiedTargets, TakeTheDumpOnlyWhenBothPassesAgree) {
    const VerifyCase& c = GetParam();
    for (bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "the passes differ" : "the passes agree");
        std::string scenario = GAME64 + (differ ? "read-flip 2 0x8123 10\n" : "");
        harness::Run r =
            shell("chmod 0777 . && " + c.before + " &&", "--read-rom -verify --rom 1 game", "",
                  scenario, {{"game.gb", OLD}}, c.as_nobody);
        EXPECT_FALSE(temp_left(r));
        if (!differ) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("Verified: both reads are the same.\nSuccess.\n"),
                      std::string::npos)
                << r.out;
            EXPECT_TRUE(r.file("game.gb") == rom(64));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(">The two reads differ in 1 byte, at offset 0x8123."),
                      std::string::npos)
                << r.out;
            if (c.fresh) {
                EXPECT_FALSE(r.exists("game.gb"));
                EXPECT_TRUE(r.file("game.gb.unverified") == rom(64));
            } else {
                EXPECT_EQ(r.file("game.gb"), OLD);
                EXPECT_FALSE(r.exists("game.gb.unverified"));
            }
        }
        EXPECT_TRUE(c.other.empty() || r.file(c.other) == r.file("game.gb")) << c.other;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, VerifiedTargets,
    ::testing::Values(
        VerifyCase{"NewFile", "rm game.gb", false, true, ""},
        VerifyCase{"ExistingFile", "true", false, false, ""},
        VerifyCase{"HardLinkedFile", "ln game.gb other.gb", false, false, "other.gb"},
        VerifyCase{"WriteOnlyFile", "chown nobody game.gb && chmod 0200 game.gb", true, false, ""},
        VerifyCase{"NewFileUnderATightUmask", "rm game.gb && umask 0577", true, true, ""}),
    [](const auto& row) { return row.param.name; });

// -- FIFOs ---------------------------------------------------------------------

struct FifoCase {
    std::string name;
    std::string args;
};

class FifoWithoutPeer : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoWithoutPeer, IsRefusedAtOnce) {
    harness::Run r = shell("mkfifo pipe.gb pipe.sav &&", GetParam().args, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, ">Error opening file.\n")) << r.out;
    EXPECT_TRUE(r.host_packets().empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, FifoWithoutPeer,
                         ::testing::Values(FifoCase{"ReadRom", "--read-rom pipe.gb"},
                                           FifoCase{"ReadRam", "--read-ram pipe.sav"},
                                           FifoCase{"WriteRom", "--write-rom pipe.gb"},
                                           FifoCase{"WriteRam", "--write-ram -nobackup pipe.sav"}),
                         [](const auto& row) { return row.param.name; });

TEST(OutputFile, LongestNameIsReplaced) {
    const std::string name = std::string(252, 'g') + ".gb";
    harness::Case c;
    c.args = {"--read-rom", "--rom", "1", name};
    c.scenario = GAME64;
    c.files = {{name, OLD}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.file(name) == rom(64));
    EXPECT_FALSE(temp_left(r));
}

// -- Signals at each step of the file's life ----------------------------------

struct KillCase {
    std::string name;
    std::string faults;
    bool existing;
};

class KilledRead : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRead, LeavesTheOldFileOrNothing) {
    const KillCase& c = GetParam();
    harness::Case k;
    k.args = {"--read-rom", "--rom", "1", "game"};
    k.scenario = c.faults;
    if (c.existing) k.files = {{"game.gb", OLD}};
    harness::Run r = harness::run(k);
    EXPECT_EQ(r.status, 128 + 2);
    if (c.existing) {
        EXPECT_EQ(r.files(), std::vector<std::string>{"game.gb"});
        EXPECT_EQ(r.file("game.gb"), OLD);
    } else {
        EXPECT_TRUE(r.files().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledRead,
    ::testing::Values(KillCase{"AtStart", "fault start 1 signal INT 2", true},
                      KillCase{"AtStartNoFile", "fault start 1 signal INT 2", false},
                      KillCase{"FirstSlice", "fault slice 0 0 1 signal INT 2", true},
                      KillCase{"LastSlice", "fault slice 3 255 1 signal INT 2", true},
                      KillCase{"LastSliceNoFile", "fault slice 3 255 1 signal INT 2", false}),
    [](const auto& row) { return row.param.name; });

struct IgnoredCase {
    std::string name;
    std::string trap;
    std::string faults;
};

class IgnoredSignal : public ::testing::TestWithParam<IgnoredCase> {};

// Under nohup, or as a background job of a script, the caller asked for the
// signal to be ignored; the dump completes.
TEST_P(IgnoredSignal, StaysIgnored) {
    const IgnoredCase& c = GetParam();
    harness::Run r = shell(c.trap, "--read-rom --rom 1 game", "", GAME64 + c.faults);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.file("game.gb") == rom(64));
    EXPECT_FALSE(temp_left(r));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         ::testing::Values(IgnoredCase{"Nohup", "trap \"\" HUP;",
                                                       "fault slice 1 7 1 signal HUP"},
                                           IgnoredCase{"BackgroundJob", "trap \"\" INT;",
                                                       "fault slice 1 7 1 signal INT 2"}),
                         [](const auto& row) { return row.param.name; });

// -- An image that shrinks while it is written --------------------------------

// The image is read once, before the write: a file that shrinks meanwhile
// changes nothing of what the device gets.
struct ShrinkCase {
    std::string name;
    std::vector<std::string> args;
    std::string file;
    std::string image;
    std::string scenario;
    size_t bank_slices;
};

class ShrinkingImage : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingImage, TheDeviceGetsTheImageAsItWasRead) {
    const ShrinkCase& s = GetParam();
    harness::Case c;
    c.args = s.args;
    c.files = {{s.file, s.image}};
    c.scenario = s.scenario;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string sent;
    for (const auto& p : r.host_packets())
        if (p[1] == PKT_DATA || p[1] == PKT_LAST_DATA) {
            // A slice sent again after a NAK is the same slice: keep the last of each.
            size_t at =
                (static_cast<size_t>(p[4] * 256 + p[5]) * s.bank_slices + p[3]) * SLICE_SIZE;
            if (sent.size() < at + SLICE_SIZE) sent.resize(at + SLICE_SIZE);
            std::copy(p.begin() + 6, p.begin() + 6 + SLICE_SIZE,
                      sent.begin() + static_cast<long>(at));
        }
    EXPECT_TRUE(sent == s.image) << "sent " << sent.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ShrinkingImage,
    ::testing::Values(ShrinkCase{"Rom",
                                 {"--write-rom", "img.gb"},
                                 "img.gb",
                                 rom(64),
                                 "flash-erased 8192\nfault slice 0 7 1 shrink img.gb 16384\n",
                                 ROM_SLICES},
                      ShrinkCase{"Ram",
                                 {"--write-ram", "-nobackup", "img.sav"},
                                 "img.sav",
                                 ram(32),
                                 "fault slice 0 5 1 shrink img.sav 8192\n",
                                 RAM_SLICES}),
    [](const auto& row) { return row.param.name; });

// -- A catalogue planted outside the catalogue directory ----------------------

class PlantedCatalogue : public ::testing::TestWithParam<std::string> {};

TEST_P(PlantedCatalogue, IsNeverLoaded) {
    // The test catalogue renames --status to --zustand.
    // The catalogues are in locale/ beside the program, the planted one in tests/testlocale/.
    const std::string& language = GetParam();
    harness::Case c;
    c.args = {"--zustand"};
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", language}};
    harness::Run renamed = harness::run(c);
    EXPECT_EQ(renamed.status, 1);
    EXPECT_TRUE(renamed.wire.empty());
    c.args = {"--status"};
    harness::Run status = harness::run(c);
    // Under the planted catalogue --status would be no action at all.
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find(": 1MB\n"), std::string::npos) << status.out;
}

INSTANTIATE_TEST_SUITE_P(Language, PlantedCatalogue,
                         ::testing::Values("../tests/testlocale/de", "../tests/testlocale/de:de",
                                           ".:../tests/testlocale/de:de"));

// -- A ROM size whose bank count does not fit the start packet -----------------

TEST(RomSize, SixteenLeavesTheSizeUnchanged) {
    harness::Case c;
    c.args = {"--read-rom", "--rom", "16", "game"};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.file("game.gb") == rom(1024));
    std::vector<std::vector<uint8_t>> sent = r.host_packets();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front()[6], 0);
    EXPECT_EQ(sent.front()[7], 63); // 64 banks, the default 1 MB
}

} // namespace
