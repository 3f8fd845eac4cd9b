// The reader pulled out part way, on the real stack: QEMU's monitor takes the
// emulated FTDI chip off the guest's bus after a given packet and puts it back
// once the run has ended. Each run ends within 5 s of the pull with exit 1
// and the one line that says the reader was disconnected; the files are as a
// failed run leaves them; the next run after the chip is back is a fresh start.
// A batch waits for its reader instead (the last case).

#include "Device.h"
#include "rig.h"
#include "support/harness.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using harness::occurrences;
const std::string PULLED = harness::DISCONNECTED;
const std::string OLD = "the earlier dump";
// Backups go here in the cases that make one.
const std::string STATE = "XDG_STATE_HOME=/rig/files/state ";
const std::string BACKUPS = "state/kelv/backups";

std::string image(const std::vector<uint8_t>& data, size_t bytes) {
    return std::string(data.begin(), data.begin() + static_cast<long>(bytes));
}

// The one backup a case made, which must hold the default cartridge's save.
void backup_is_whole(const usb::Result& r) {
    std::vector<std::string> kept = harness::names_in(r.dir + "/files/" + BACKUPS);
    ASSERT_EQ(kept.size(), 1u) << r.runs[0].out;
    EXPECT_TRUE(r.file(BACKUPS + "/" + kept[0]) == image(emu::generate_ram(32), 32 * 1024));
}

struct PullCase {
    std::string name;
    std::string scenario;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> pulled; // the run the chip is pulled in
    int after;                       // packets on the wire before the pull
    std::vector<std::string> left;   // the files of the runs' directory afterwards
    std::function<void(const usb::Result&)> check;
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

// The run after the chip is back: a transfer of its own (a status exchange
// would meet the status case's delay again).
const std::vector<std::string> FRESH = {"--read-ram", "fresh"};

class UsbPulled : public ::testing::TestWithParam<PullCase> {};

// 1 MB of ROM, or 32 KB of RAM (512 slices) for the default cartridge; the
// backup's exchanges before a RAM write or erase are the status (2 packets),
// its two reads (1 + 512 each), then the status again (2).
const int BACKUP_PACKETS = 2 + 2 * (1 + 512) + 2;

TEST_P(UsbPulled, EndsWithinFiveSecondsAsDisconnectedAndTheNextRunStartsAfresh) {
    const PullCase& c = GetParam();
    usb::Boot plan{"pulled-" + c.name, c.scenario, c.files, {c.pulled, {"@plugged"}, FRESH}};
    plan.pull_after = c.after;
    usb::Result r = usb::boot(plan);
    if (r.skipped) GTEST_SKIP() << r.why;
    ASSERT_EQ(r.rig_status, 0) << r.log;
    ASSERT_EQ(r.runs.size(), 3u) << r.log;
    std::printf("%s: from the pull to the exit %.2f s\n", c.name.c_str(), r.pull_to_exit);

    const usb::Run& pulled = r.runs[0];
    EXPECT_GE(r.pull_to_exit, 0) << r.log;
    EXPECT_LE(r.pull_to_exit, 5.0) << r.log;
    EXPECT_EQ(pulled.status, 1) << pulled.out;
    EXPECT_EQ(occurrences(pulled.out, PULLED), 1u) << pulled.out;
    for (const char* never : {"Timeout", "Success", "CRC", ">> ERROR"})
        EXPECT_EQ(pulled.out.find(never), std::string::npos) << never << " in:\n" << pulled.out;
    std::vector<std::string> files = r.files();
    for (const char* made : {"state", "fresh.sav"})
        files.erase(std::remove(files.begin(), files.end(), made), files.end());
    EXPECT_EQ(files, c.left);
    if (c.check) c.check(r);

    EXPECT_TRUE(r.plugged_back) << r.log;
    EXPECT_EQ(r.runs[1].status, 0) << "the chip did not come back";
    EXPECT_EQ(r.runs[2].status, 0) << r.runs[2].out;
    EXPECT_EQ(r.file("fresh.sav").size(), 32u * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, UsbPulled,
    ::testing::Values(
        PullCase{"rom-read",
                 "",
                 {{"game.gb", OLD}},
                 {"--read-rom", "game"},
                 300,
                 {"game.gb"},
                 [](const usb::Result& r) { EXPECT_EQ(r.file("game.gb"), OLD); }},
        PullCase{"rom-write",
                 "",
                 {{"image.gb", image(emu::generate_rom(256, 5), 256 * 1024)}},
                 {"-nocheck", "--write-rom", "image.gb"},
                 300,
                 {"image.gb"},
                 nullptr},
        PullCase{"ram-read", "", {}, {"--read-ram", "save"}, 100, {}, nullptr},
        PullCase{"ram-write",
                 "",
                 {{"save.sav", image(emu::generate_ram(32, 9), 32 * 1024)}},
                 {"@sh", STATE + "\"$KELV\" --write-ram save.sav"},
                 BACKUP_PACKETS + 1 + 100,
                 {"save.sav"},
                 backup_is_whole},
        PullCase{"rom-erase", "erase-delay 4000\n", {}, {"--erase-rom"}, 1, {}, nullptr},
        PullCase{"ram-erase",
                 "erase-delay 4000\n",
                 {},
                 {"@sh", STATE + "\"$KELV\" --erase-ram"},
                 BACKUP_PACKETS + 1,
                 {},
                 backup_is_whole},
        PullCase{"status", "fault status delay 4000\n", {}, {"--status"}, 1, {}, nullptr}),
    rows::ByName());

// A batch waits for its reader instead: it says so within the pull's bound,
// keeps nothing of the cartridge of the pull, and Ctrl-C (here SIGTERM, as a
// background job's SIGINT is ignored) ends the wait; the chip then goes back in
// and the next run is a fresh start.
TEST(UsbPulledBatch, SaysItWaitsForTheReaderAndAStopEndsTheWait) {
    const std::string batch = "mkdir box && { \"$KELV\" --batch box & k=$!; "
                              "until grep -q 'waiting for it' /rig/out/1.stdout; do sleep 1; done; "
                              "sleep 2; kill $k; wait $k; }";
    usb::Boot plan{"pulled-batch", "rom-generate 64\n", {}, {{"@sh", batch}, {"@plugged"}, FRESH}};
    plan.pull_after = 300; // a third of the 64 KB ROM's first pass
    usb::Result r = usb::boot(plan);
    if (r.skipped) GTEST_SKIP() << r.why;
    ASSERT_EQ(r.rig_status, 0) << r.log;
    ASSERT_EQ(r.runs.size(), 3u) << r.log;
    std::printf("batch: from the pull to the stopped wait's exit %.2f s\n", r.pull_to_exit);
    const usb::Run& pulled = r.runs[0];
    EXPECT_EQ(pulled.status, 1) << pulled.out;
    EXPECT_EQ(occurrences(pulled.out, "The reader was disconnected: waiting for it."), 1u)
        << pulled.out;
    for (const char* never : {"Timeout", "CRC", ">> ERROR", "Success"})
        EXPECT_EQ(pulled.out.find(never), std::string::npos) << never << " in:\n" << pulled.out;
    EXPECT_TRUE(harness::names_in(r.dir + "/files/box").empty()) << pulled.out;
    EXPECT_TRUE(r.plugged_back) << r.log;
    EXPECT_EQ(r.runs[2].status, 0) << r.runs[2].out;
}

// A real reader keeps its serial number; so does the chip here, which goes back
// in while the batch waits: the batch goes on, dumps the cartridge of the pull
// again, and is stopped once that dump's save is in.
TEST(UsbPulledBatch, GoesOnWhenTheSameReaderIsBackAndDumpsThatCartridgeAgain) {
    const std::string batch = "mkdir box && { \"$KELV\" --batch box & k=$!; "
                              "until ls box/*.sav >/dev/null 2>&1; do sleep 1; done; "
                              "sleep 2; kill $k; wait $k; }";
    usb::Boot plan{"pulled-batch-back", "", {}, {{"@sh", batch}, {"@plugged"}, FRESH}};
    plan.chips = {{"KELVQ001", "rom-generate 64\n"}};
    plan.pull_after = 300;
    plan.back_after = 3;
    usb::Result r = usb::boot(plan);
    if (r.skipped) GTEST_SKIP() << r.why;
    ASSERT_EQ(r.rig_status, 0) << r.log;
    ASSERT_EQ(r.runs.size(), 3u) << r.log;
    const usb::Run& pulled = r.runs[0];
    EXPECT_EQ(pulled.status, 1) << "the cartridge of the pull failed:\n" << pulled.out;
    EXPECT_EQ(occurrences(pulled.out, "The reader was disconnected: waiting for it."), 1u)
        << pulled.out;
    EXPECT_EQ(occurrences(pulled.out, "The reader is back; the batch goes on."), 1u) << pulled.out;
    for (const char* never : {"Timeout", ">> ERROR"})
        EXPECT_EQ(pulled.out.find(never), std::string::npos) << never << " in:\n" << pulled.out;
    EXPECT_EQ(occurrences(pulled.out, "Success."), 2u) << "the ROM and the save of the second dump";
    // The second dump alone: its ROM and its save with their logs, nothing hidden.
    std::vector<std::string> box = harness::names_in(r.dir + "/files/box");
    EXPECT_EQ(box.size(), 4u) << pulled.out;
    for (const std::string& name : box)
        EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(r.runs[2].status, 0) << r.runs[2].out;
}

} // namespace
