// Whole runs with the reader pulled out part way (the emulator's unplug and
// replug faults): every action ends soon after the pull with exit 1 and the
// one line that says so, never as a success, a time-out or a CRC error, and
// leaves the files as a failed run must: the earlier file under the target's
// name, no part of a dump under it, a backup whole.
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

using harness::occurrences;
const std::string PULLED = harness::DISCONNECTED;
const std::string OLD = "the earlier dump";
const std::string BACKUPS = ".state/kelv/backups";

// Virtual microseconds from the pull to the last thing the run did on the link.
int64_t pull_to_end_us(const harness::Run& r) {
    int64_t pulled = -1;
    for (const auto& l : r.wire)
        if (l.kind == 'C' && l.call == "unplugged") pulled = l.time_us;
    return pulled < 0 || r.wire.empty() ? -1 : r.wire.back().time_us - pulled;
}

// The names in the run's directory (or `dir` in it), hidden temporary files
// included; only the backups' directory and a batch's marker are left out.
std::vector<std::string> visible_files(const harness::Run& r, const std::string& dir = "") {
    std::vector<std::string> names = harness::names_in(r.dir + (dir.empty() ? "" : "/" + dir));
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n == ".state" || n == ".keep"; }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

struct PullCase {
    std::string name;
    std::vector<std::string> args;
    std::string scenario;
    Files files;
    std::vector<std::string> left; // the visible files of the run's directory afterwards
    std::string kept_name;         // a file that must still hold what it held
    std::string kept;
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class Pulled : public ::testing::TestWithParam<PullCase> {};

TEST_P(Pulled, EndsSoonWithTheOneLineAndLeavesTheFilesAsTheyWere) {
    const PullCase& c = GetParam();
    harness::Case run;
    run.args = c.args;
    run.scenario = c.scenario;
    run.files = c.files;
    harness::Run r = harness::run(run);

    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(occurrences(r.out, PULLED), 1u) << r.out;
    // What the run did before the pull may have succeeded; nothing after it.
    std::string after = r.out.substr(std::min(r.out.find(PULLED), r.out.size()));
    for (const char* never : {"Success", "Verified", "Dumped as"})
        EXPECT_EQ(after.find(never), std::string::npos) << never << " in:\n" << r.out;
    for (const char* never : {"Timeout", ">> ERROR", "CRC"})
        EXPECT_EQ(r.out.find(never), std::string::npos) << never << " in:\n" << r.out;
    int64_t waited = pull_to_end_us(r);
    EXPECT_GE(waited, 0) << "the scenario never pulled the reader";
    EXPECT_LT(waited, 5000000) << "virtual microseconds from the pull to the end";
    EXPECT_EQ(visible_files(r), c.left);
    if (!c.kept_name.empty()) {
        EXPECT_EQ(r.file(c.kept_name), c.kept);
    }
}

// A fault used up first, so that the pull comes in the second transfer.
const std::string SECOND = "fault slice 0 40 1 delay 0\n";

INSTANTIATE_TEST_SUITE_P(
    Actions, Pulled,
    ::testing::Values(
        PullCase{
            "ReadRomNewFile", {"--read-rom", "game"}, "fault slice 3 7 1 unplug\n", {}, {}, "", ""},
        PullCase{"ReadRomOverAnEarlierFile",
                 {"--read-rom", "game"},
                 "fault slice 3 7 1 unplug\n",
                 {{"game.gb", OLD}},
                 {"game.gb"},
                 "game.gb",
                 OLD},
        PullCase{
            "ReadRomAtTheStart", {"--read-rom", "game"}, "fault start 1 unplug\n", {}, {}, "", ""},
        PullCase{"ReadRomPassOfTwo",
                 {"-verify", "--read-rom", "game"},
                 "fault slice 0 40 1 unplug\n",
                 {},
                 {},
                 "",
                 ""},
        PullCase{
            "ReadRamNewFile", {"--read-ram", "save"}, "fault slice 1 9 1 unplug\n", {}, {}, "", ""},
        PullCase{"ReadRamOverAnEarlierFile",
                 {"--read-ram", "save"},
                 "fault slice 1 9 1 unplug\n",
                 {{"save.sav", OLD}},
                 {"save.sav"},
                 "save.sav",
                 OLD},
        PullCase{"ReadRamAndBackAtOnce",
                 {"--read-ram", "save"},
                 "fault slice 1 9 1 replug 0\n",
                 {},
                 {},
                 "",
                 ""},
        PullCase{"WriteRom",
                 {"--write-rom", "game.gb"},
                 "fault slice 5 100 1 unplug\n",
                 {{"game.gb", harness::rom(256, 7)}},
                 {"game.gb"},
                 "",
                 ""},
        PullCase{"WriteRomItsVerifyPass",
                 {"-verify", "--write-rom", "game.gb"},
                 SECOND + "fault slice 0 40 1 replug 0\n",
                 {{"game.gb", harness::rom(32, 7)}},
                 {"game.gb"},
                 "",
                 ""},
        PullCase{"WriteRamItsBackup",
                 {"--write-ram", "save.sav"},
                 "fault slice 2 3 1 unplug\n",
                 {{"save.sav", harness::ram(32, 7)}},
                 {"save.sav"},
                 "",
                 ""},
        PullCase{"WriteRam",
                 {"-nobackup", "--write-ram", "save.sav"},
                 "fault slice 2 3 1 unplug\n",
                 {{"save.sav", harness::ram(32, 7)}},
                 {"save.sav"},
                 "",
                 ""},
        PullCase{"EraseRom", {"--erase-rom"}, "fault erase unplug\n", {}, {}, "", ""},
        PullCase{"EraseRam", {"-nobackup", "--erase-ram"}, "fault erase unplug\n", {}, {}, "", ""},
        PullCase{"Status", {"--status"}, "fault status unplug\n", {}, {}, "", ""}),
    rows::ByName());

// A RAM write of another save over the default cartridge's, with a backup first.
harness::Run write_ram(const std::string& scenario) {
    harness::Case c;
    c.args = {"--write-ram", "save.sav"};
    c.scenario = scenario;
    c.files = {{"save.sav", harness::ram(32, 7)}};
    return harness::run(c);
}

TEST(PulledWrite, TheBackupMadeBeforeThePullIsWhole) {
    // The first two RAM transfers are the backup's reads; the pull is in the write.
    harness::Run r = write_ram(
        "fault slice 2 3 1 delay 0\nfault slice 2 3 1 delay 0\nfault slice 2 3 1 unplug\n");
    ASSERT_EQ(r.status, 1) << r.out;
    std::vector<std::string> kept = visible_files(r, BACKUPS);
    ASSERT_EQ(kept.size(), 1u) << r.out;
    EXPECT_EQ(r.file(BACKUPS + "/" + kept[0]), harness::ram(32, 2));
}

TEST(PulledWrite, APullInTheBackupsReadChangesNothingAndKeepsNoBackup) {
    harness::Run r = write_ram("fault slice 2 3 1 unplug\n");
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the cartridge was not changed"), std::string::npos) << r.out;
    EXPECT_TRUE(visible_files(r, BACKUPS).empty());
    // Nothing but the backup's read went to the device.
    for (const auto& p : harness::start_packets(r))
        EXPECT_EQ(p[2], OP_READ_RAM);
}

TEST(PulledGerman, TheLineIsInTheUsersLanguage) {
    harness::Case c;
    c.args = {"--read-ram", "save"};
    c.scenario = "fault slice 1 9 1 unplug\n";
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(occurrences(r.out, ">Das Lesegerät wurde getrennt.\n"), 1u) << r.out;
    EXPECT_EQ(r.out.find(PULLED), std::string::npos) << r.out;
}

// A batch whose reader went away waits for the same reader to come back.
// The cartridge of the pull is a failure, never a dump, and is dumped
// afresh, as the next one, when it is still seated; nothing is sent while
// the reader is away, and no verify compares with what came after it.
struct BatchPull {
    const char* name;
    std::string scenario;
    int status;
    std::vector<std::string> lines; // printed, each a line of its own
    size_t dumps;                   // ROMs left in the box
    size_t redone;                  // reads of the ROM after the reader came back
};

void PrintTo(const BatchPull& c, std::ostream* os) { *os << c.name; }

class PulledBatch : public ::testing::TestWithParam<BatchPull> {};

std::vector<std::string> roms_in(const harness::Run& r) {
    std::vector<std::string> roms;
    for (const std::string& n : visible_files(r, "box"))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gbc") == 0) roms.push_back(n);
    return roms;
}

// Progress figures may stand before it on its line.
bool has_line(const harness::Run& r, const std::string& line) {
    return r.out.find(line + "\n") != std::string::npos;
}

TEST_P(PulledBatch, WaitsForTheReaderAndRedoesItsCartridge) {
    const BatchPull& c = GetParam();
    harness::Case run;
    run.args = {"--batch", "box"};
    run.scenario = c.scenario;
    run.files = {{"box/.keep", ""}};
    harness::Run r = harness::run(run);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines)
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r.out;
    EXPECT_EQ(roms_in(r).size(), c.dumps) << r.out;
    bool away = false;
    size_t reads_after = 0;
    for (const auto& l : r.wire) {
        if (l.kind == 'C' && l.call == "unplugged") away = true;
        if (l.kind == 'C' && l.call == "plugged in") away = false;
        if (away) {
            EXPECT_NE(l.kind, 'H') << "bytes to a reader that is not there";
        }
    }
    bool back = false;
    for (const auto& l : r.wire) {
        if (l.kind == 'C' && l.call == "plugged in") back = true;
        if (back && l.kind == 'H' && l.bytes.size() == 72 && l.bytes[1] == PKT_CONFIG &&
            l.bytes[2] == OP_READ_ROM)
            reads_after++;
    }
    EXPECT_EQ(reads_after, c.redone) << r.out;
    // What was read before the pull is never a dump, nor compared with.
    size_t pulled = std::min(r.out.find(PULLED), r.out.size());
    std::string to_back = r.out.substr(pulled, r.out.find("The reader is back") - pulled);
    for (const char* never : {"Success", "Verified", "The dump is named"})
        EXPECT_EQ(to_back.find(never), std::string::npos) << never << " in:\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Station, PulledBatch,
    ::testing::Values(
        BatchPull{"MidRom",
                  "cartridge 12\nfault slice 1 1 1 replug 3000\nempty 1 INT\n",
                  1,
                  {"The reader was disconnected: waiting for it.",
                   "The reader is back; the batch goes on.",
                   "Cartridge 1: KELV DEMO, -, disconnected, not verified; save: none",
                   "2 cartridges, 1 failed.", "The batch ended: it was asked to stop."},
                  1,
                  2},
        BatchPull{"InItsVerifyPass",
                  "cartridge 12\n" + SECOND + "fault slice 0 40 1 replug 0\nempty 1 INT\n",
                  1,
                  {"The reader was disconnected: waiting for it.",
                   "Verified: both reads are the same.", "2 cartridges, 1 failed."},
                  1,
                  2},
        // Taken out while the reader was away: nothing is redone.
        BatchPull{"ItsCartridgeGoneMeanwhile",
                  "cartridge 2\nfault slice 1 1 1 replug 3000\nempty 1 INT\n",
                  1,
                  {"The reader is back; the batch goes on.", "1 cartridge, 1 failed."},
                  0,
                  0},
        // Pulled while the batch waited for the cartridge to go: the dump
        // stands, and the same cartridge is not dumped twice.
        BatchPull{"WhileTheCartridgeIsTakenOut",
                  "cartridge 6\ncartridge 1\nfault status replug 2000\ncartridge 3\nempty 1 INT\n",
                  0,
                  {"The reader is back; the batch goes on.", "1 cartridge, 0 failed."},
                  1,
                  0}),
    rows::ByName());

// With the reader gone for good only the user ends the wait, at any moment
// of it: the batch then ends as a stop, with nothing left in its directory.
class PulledBatchWait : public ::testing::TestWithParam<int> {};

TEST_P(PulledBatchWait, CtrlCEndsIt) {
    harness::Case c;
    c.args = {"-json", "--batch", "box"};
    c.scenario = "fault slice 1 1 1 unplug\n";
    c.files = {{"box/.keep", ""}};
    c.interrupt_once_shown = "\"reader_disconnected\"";
    c.interrupt_after_ms = GetParam();
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(visible_files(r, "box").empty());
    std::vector<nlohmann::json> docs = harness::json_lines(r.out);
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back()["message"], "disconnected") << r.out;
    EXPECT_EQ(docs.back()["ended"], "stopped") << r.out;
    std::vector<std::string> events;
    for (const auto& d : docs)
        if (d.value("event", "") != "progress") events.push_back(d.value("event", ""));
    EXPECT_EQ(events, (std::vector<std::string>{"cartridge", "reader_disconnected", "result"}));
    for (const auto& d : docs)
        if (d.value("event", "") == "cartridge") {
            EXPECT_EQ(d["rom"]["message"], "disconnected");
            EXPECT_EQ(d["verdict"], "disconnected");
            EXPECT_EQ(d["ok"], false);
        } else if (d.value("event", "") == "reader_disconnected") {
            EXPECT_EQ(d["serial"], "KELV0001");
        }
}

INSTANTIATE_TEST_SUITE_P(Moments, PulledBatchWait, ::testing::Values(0, 100, 400, 900, 1300, 2100),
                         [](const auto& row) { return std::to_string(row.param) + "ms"; });

TEST(PulledBatchGerman, TheWaitIsInTheUsersLanguage) {
    harness::Case c;
    c.args = {"--batch", "box"};
    c.scenario = "cartridge 12\nfault slice 1 1 1 replug 3000\nempty 1 INT\n";
    c.files = {{"box/.keep", ""}};
    c.env = {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.out.find("waiting for it"), std::string::npos) << r.out;
    EXPECT_EQ(occurrences(r.out, "Das Lesegerät wurde getrennt: kelv wartet darauf.\n"), 1u)
        << r.out;
}

// After the pull the handle is dead for good, even once the reader is back:
// nothing read after that may be taken as the rest of the transfer.
TEST(Replugged, NothingIsSentOnTheOldHandleOnceTheReaderIsBack) {
    harness::Run r = harness::kelv({"--read-rom", "game"}, "fault slice 3 7 1 replug 0\n");
    EXPECT_EQ(r.status, 1);
    bool pulled = false;
    for (const auto& l : r.wire) {
        if (l.kind == 'C' && l.call == "unplugged") pulled = true;
        if (pulled) {
            EXPECT_NE(l.kind, 'H') << "bytes to the device after the pull";
        }
    }
    EXPECT_TRUE(pulled);
}

} // namespace
