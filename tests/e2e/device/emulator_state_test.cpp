// The emulator's cartridge kept between runs in the KELV_EMU_STATE directory:
// made on first use, what one run writes the next one reads, and a run that is
// killed or cannot save leaves the files of the run before.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A directory that outlives the runs of one test.
struct Shared {
    // Must stay declared before dir: members are initialised in declaration order, and dir copies
    // the path that scratch has made.
    harness::ScratchDir scratch{"kelv-emu-state"};
    std::string dir = scratch.path;
    std::string state() const { return dir + "/state"; }
    // The name may hold a folder, as in "B2/ram.sav" when each reader keeps its own.
    std::string file(const std::string& name) const {
        return harness::read_file(state() + "/" + name);
    }
};

// The state path may start with {dir}, which the harness replaces by the run's own directory, so
// that state lasts for one run. Tests that need it in a second run pass the path of a Shared
// instead.
harness::Run run(std::vector<std::string> args, const std::string& state,
                 const std::string& scenario = "",
                 std::vector<std::pair<std::string, std::string>> files = {}) {
    harness::Case c;
    c.args = std::move(args);
    c.scenario = scenario;
    c.files = std::move(files);
    c.env = {{"KELV_EMU_STATE", state}};
    return harness::run(c);
}

using harness::names_in;

// The i / 251 term keeps blocks of 256 bytes from being alike, as i * 7 alone repeats every 256.
// With seed 3, byte 0 is 3 and byte 256 is 3 + 1792 + 1, which is 4 in a byte; byte 8192 is 35.
// Data put into the wrong block or bank therefore shows up, and two seeds give two different
// saves.
std::string pattern(size_t size, char seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>(seed + i * 7 + i / 251);
    return data;
}

TEST(EmulatorState, MadeOnFirstUseWithTheScenariosCartridge) {
    // Neither emu nor emu/state exists before the run, so the parent directory has to be made too.
    harness::Run r = run({"--read-ram", "save"}, "{dir}/emu/state");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.file("emu/state/ram.sav"), r.file("save.sav"));
    EXPECT_EQ(r.file("emu/state/rom.gb"), harness::rom(1024));
    // The whole listing is compared, so a leftover temporary file fails here as well.
    EXPECT_EQ(names_in(r.dir + "/emu/state"), (std::vector<std::string>{"ram.sav", "rom.gb"}));

    // On a fresh state the scenario's cartridge directives still count.
    harness::Run filled = run({"--status"}, "{dir}/emu", "ram-fill 8 5A\nrom-generate 64\n");
    ASSERT_EQ(filled.status, 0) << filled.out << filled.err;
    EXPECT_EQ(filled.file("emu/ram.sav"), std::string(8 * 1024, '\x5A'));
    EXPECT_EQ(filled.file("emu/rom.gb"), harness::rom(64));
}

TEST(EmulatorState, WhatOneRunWritesTheNextReads) {
    Shared s;
    ASSERT_FALSE(s.dir.empty());
    const std::string save = pattern(32 * 1024, 3);
    harness::Run write =
        run({"--write-ram", "-nobackup", "mine.sav"}, s.state(), "", {{"mine.sav", save}});
    ASSERT_EQ(write.status, 0) << write.out << write.err;
    // Looks at the file before the second run, which tells a save that went wrong from a load that
    // went wrong.
    EXPECT_EQ(s.file("ram.sav"), save);

    harness::Run read = run({"--read-ram", "back"}, s.state());
    ASSERT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(read.file("back.sav"), save);

    // The flash as well: erased in one run, read erased in the next.
    ASSERT_EQ(run({"--erase-rom"}, s.state()).status, 0);
    // With --rom 0 the dump is just 32 KiB, so the check of rom.gb below is what shows that all
    // 1024 KiB were erased. An erased flash byte reads FF.
    harness::Run dump = run({"--read-rom", "--rom", "0", "blank"}, s.state());
    EXPECT_EQ(dump.file("blank.gb"), std::string(32 * 1024, '\xFF'));
    EXPECT_EQ(s.file("rom.gb"), std::string(1024 * 1024, '\xFF'));

    // Once the state holds a cartridge, it is the cartridge.
    harness::Run over = run({"--read-ram", "again"}, s.state(), "ram-fill 32 00\n");
    // The scenario asks for 32 KiB of zeros; getting the pattern back shows that the kept RAM wins
    // over ram-fill.
    EXPECT_EQ(over.file("again.sav"), save);
}

// The default cartridge takes every action, its own dump written back included,
// and its status follows what the flash holds.
TEST(EmulatorState, TheDefaultCartridgeTakesItsOwnDumpBack) {
    Shared s;
    ASSERT_FALSE(s.dir.empty());
    // Whole sentences are searched for, because the bare word "correct" is also found inside
    // "incorrect".
    const std::string correct = "Game logo signature is correct.\n";
    const std::string incorrect = "Game logo signature is incorrect.\n";
    harness::Run dump = run({"--read-rom", "-autosize", "game"}, s.state());
    ASSERT_EQ(dump.status, 0) << dump.out;
    const std::string game = dump.file("game.gb");
    // Stops the test here on a bad dump, since the same bytes are written back and compared below.
    ASSERT_EQ(game, harness::rom(1024));

    // Without this erase rom.gb would already equal the dump, and the write below could pass
    // without having changed a byte.
    ASSERT_EQ(run({"--erase-rom"}, s.state()).status, 0);
    harness::Run erased = run({"--status"}, s.state());
    EXPECT_NE(erased.out.find(incorrect), std::string::npos) << erased.out;

    harness::Run write =
        run({"--write-rom", "-verify", "game.gb"}, s.state(), "", {{"game.gb", game}});
    EXPECT_EQ(write.status, 0) << write.out;
    EXPECT_EQ(s.file("rom.gb"), game);
    harness::Run back = run({"--status"}, s.state());
    EXPECT_NE(back.out.find(correct), std::string::npos) << back.out;
}

TEST(EmulatorState, AKilledRunLeavesTheFilesOfTheRunBefore) {
    Shared s;
    ASSERT_FALSE(s.dir.empty());
    const std::string before = pattern(32 * 1024, 1);
    // This run sets up what must survive: a RAM with seed 1 and the default ROM. The killed run
    // writes seed 9, so the two cannot be mistaken for each other.
    ASSERT_EQ(run({"--write-ram", "-nobackup", "a.sav"}, s.state(), "", {{"a.sav", before}}).status,
              0);
    harness::Run killed =
        run({"--write-ram", "-nobackup", "b.sav"}, s.state(), "fault slice 0 5 1 signal INT 2\n",
            {{"b.sav", pattern(32 * 1024, 9)}});
    // A shell-style status for a death by signal: 128 plus the signal's number, 130 for INT.
    EXPECT_EQ(killed.status, 128 + 2) << killed.out;
    EXPECT_EQ(s.file("ram.sav"), before);
    EXPECT_EQ(s.file("rom.gb"), harness::rom(1024));
    EXPECT_EQ(names_in(s.state()), (std::vector<std::string>{"ram.sav", "rom.gb"}))
        << "a temporary file was left";
}

TEST(EmulatorState, ASaveThatFailsKeepsTheOldFilesAndSaysSo) {
    // An ordinary user may read the state but not write into its directory.
    const std::string rom = harness::rom(64, 5);
    const std::string ram = pattern(8 * 1024, 4);
    // The Case is filled in by hand because run() has no parameter for the user.
    harness::Case c;
    c.args = {"--write-ram", "-nobackup", "new.sav"};
    c.files = {{"emu/rom.gb", rom}, {"emu/ram.sav", ram}, {"new.sav", pattern(8 * 1024, 8)}};
    c.env = {{"KELV_EMU_STATE", "{dir}/emu"}};
    c.user = "nobody";
    harness::Run r = harness::run(c);
    // The write to the cartridge itself succeeded, so the status stays 0 and the failed save is
    // told on stderr alone.
    EXPECT_EQ(r.status, 0) << r.out;
    // rfind with position 0 tries the start only, so a result of 0 means that stderr begins with
    // this text. What follows ".tmp." is left open, and the reason is looked for separately below.
    EXPECT_EQ(r.err.rfind("kelv-emu: the cartridge is not kept: cannot write " + r.dir +
                              "/emu/rom.gb.tmp.",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(": Permission denied\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.file("emu/rom.gb"), rom);
    EXPECT_EQ(r.file("emu/ram.sav"), ram);
}

struct BadStateCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string state; // below the run's directory
    // Must contain {dir}, which the test replaces by the run's directory.
    std::string error;
};

class BadState : public ::testing::TestWithParam<BadStateCase> {};

TEST_P(BadState, StopsBeforeAnythingIsSent) {
    const BadStateCase& c = GetParam();
    harness::Case k;
    k.args = {"--read-ram", "save"};
    k.files = c.files;
    k.env = {{"KELV_EMU_STATE", "{dir}/" + c.state}};
    harness::Run r = harness::run(k);
    EXPECT_EQ(r.status, 70);
    std::string error = c.error;
    // The 5 is the length of "{dir}". For a row without it, find gives npos and replace throws
    // std::out_of_range.
    error.replace(error.find("{dir}"), 5, r.dir);
    EXPECT_EQ(r.err, "kelv-emu: " + error + "\n");
    EXPECT_TRUE(r.host_packets().empty());
    EXPECT_FALSE(r.exists("save.sav"));
}

// In the first row emu is a plain file, so no directory can be made below it. In the second the
// file ram.sav/x turns ram.sav itself into a directory.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadState,
    ::testing::Values(
        BadStateCase{"AFileWhereTheDirectoryGoes",
                     {{"emu", "x"}},
                     "emu/state",
                     "cannot make the state directory {dir}/emu/state: Not a directory"},
        BadStateCase{"RamThatIsNoFile",
                     {{"emu/ram.sav/x", "x"}},
                     "emu",
                     "cannot read {dir}/emu/ram.sav: not a plain file"}),
    [](const ::testing::TestParamInfo<BadStateCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Several readers keep their cartridges apart, a folder each named by its
// serial; a reader that was never opened keeps nothing.
TEST(EmulatorState, SeveralReadersKeepAFolderEach) {
    Shared s;
    // The two fills and the erased value differ (11, 22 and 00), so each dump tells which reader
    // it came from and whether the erase was kept. The lines after "for B2" apply to B2.
    const std::string two =
        "reader A1 yes\nreader B2 yes\nram-fill 32 11\nfor B2\nram-fill 32 22\n";
    const std::string erased(32 * 1024, '\0');
    harness::Run erase = run({"--erase-ram", "-nobackup", "--device", "B2"}, s.state(), two);
    ASSERT_EQ(erase.status, 0) << erase.out << erase.err;
    EXPECT_EQ(s.file("B2/ram.sav"), erased);
    // Only B2 has been opened so far; this check has to stand before the run that reads A1.
    EXPECT_EQ(names_in(s.state() + "/A1"), std::vector<std::string>{});

    harness::Run a = run({"--read-ram", "--device", "A1", "a"}, s.state(), two);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_EQ(a.file("a.sav"), std::string(32 * 1024, '\x11'));
    harness::Run b = run({"--read-ram", "--device", "B2", "b"}, s.state(), two);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    // The scenario still fills B2 with 22, so zeros can only come from the state kept by the first
    // run.
    EXPECT_EQ(b.file("b.sav"), erased);
    EXPECT_EQ(names_in(s.state()), (std::vector<std::string>{"A1", "B2"}));
}

} // namespace
