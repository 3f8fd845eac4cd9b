// Seeded random faults that a host can recover from: damaged packets, stray
// bytes, repeats, packets in pieces, late answers. Every transfer must still
// end exact.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

namespace {

// Returns the number after "injected " in the stats text a run leaves behind. It returns -1 when
// that word is not there, and since callers demand more than 20, a run that recorded no count
// fails instead of passing as one without faults.
int injected(const harness::Run& run, const std::string& stats) {
    int count = -1;
    std::string text = harness::read_file(run.dir + "/" + stats);
    std::string::size_type at = text.find("injected ");
    // The searched text is nine characters long, so at + 9 is the first digit; stoi stops at
    // whatever follows the number.
    if (at != std::string::npos) count = std::stoi(text.substr(at + 9));
    return count;
}

TEST(Soak, RomReadsUnderRandomFaultsAreExact) {
    std::string cartridge = harness::rom(128, 5);
    for (int seed = 1; seed <= 6; seed++) {
        harness::Case c;
        // Size code 2 asks for 128 KB, the size of the cartridge built above, so the comparison
        // covers the file from end to end.
        c.args = {"--read-rom", "--rom", "2", "game"};
        c.files = {{"cart.gb", cartridge}};
        c.scenario = "rom cart.gb\nrandom-faults " + std::to_string(seed) + " 30\n";
        c.env = {{"KELV_EMU_STATS", "stats"}};
        c.transcript = false;
        harness::Run run = harness::run(c);
        EXPECT_GT(injected(run, "stats"), 20) << seed;
        // Every fault injected here is one the host can recover from.
        ASSERT_EQ(run.status, 0) << "seed " << seed << "\n" << run.out;
        EXPECT_EQ(run.file("game.gb"), cartridge) << "seed " << seed;
    }
}

TEST(Soak, SaveReadsUnderRandomFaultsAreExact) {
    std::string save = harness::ram(128, 13);
    for (int seed = 1; seed <= 4; seed++) {
        harness::Case c;
        c.args = {"--read-ram", "--ram", "3", "save"};
        c.files = {{"ram.bin", save}};
        c.scenario = "ram ram.bin\nrandom-faults " + std::to_string(seed) + " 30\n";
        c.env = {{"KELV_EMU_STATS", "stats"}};
        c.transcript = false;
        harness::Run run = harness::run(c);
        EXPECT_GT(injected(run, "stats"), 20) << seed;
        // ASSERT ends the whole test at the first seed that fails, and the message names the seed
        // so that the same faults can be run again.
        ASSERT_EQ(run.status, 0) << "seed " << seed << "\n" << run.out;
        EXPECT_EQ(run.file("save.sav"), save) << "seed " << seed;
    }
}

TEST(Soak, WritesUnderRandomAnswersLandExactly) {
    // Each seed drives two separate runs, one for RAM and one for flash. The targets start as
    // zeros and as erased flash, so an out.bin equal to the input shows that the write put it
    // there.
    std::string save = harness::ram(32, 11);
    std::string image = harness::rom(64, 12);
    for (int seed = 1; seed <= 4; seed++) {
        harness::Case ram;
        ram.args = {"--write-ram", "save.sav"};
        ram.files = {{"save.sav", save}};
        ram.scenario =
            "ram-fill 32 00\nsave-ram out.bin\nrandom-faults " + std::to_string(seed) + " 40\n";
        ram.transcript = false;
        harness::Run r = harness::run(ram);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.file("out.bin"), save) << "seed " << seed;

        harness::Case rom;
        rom.args = {"--write-rom", "image.gb"};
        rom.files = {{"image.gb", image}};
        rom.scenario =
            "flash-erased 64\nsave-flash out.bin\nrandom-faults " + std::to_string(seed) + " 40\n";
        rom.transcript = false;
        harness::Run w = harness::run(rom);
        ASSERT_EQ(w.status, 0) << w.out;
        EXPECT_EQ(w.file("out.bin"), image) << "seed " << seed;
    }
}

} // namespace
