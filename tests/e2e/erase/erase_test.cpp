// Whole runs of --erase-rom and --erase-ram against the emulated device, in
// virtual time: the one erase packet, the wait of up to a minute with its
// progress figures, and what the erase leaves in the memories.
#include "Device.h"
#include "support/harness.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

harness::Run erase_run(std::vector<std::string> args, std::string scenario = "") {
    return harness::kelv(std::move(args), std::move(scenario));
}

// The figure for a pass that ends `seconds` whole seconds into the wait.
int erase_figure(int seconds) { return seconds * 100 / 60 * 4; }

std::string figure_text(const std::vector<int>& seconds) {
    std::string text;
    for (int s : seconds)
        text += std::to_string(erase_figure(s)) + "%\r";
    return text;
}

std::string heading(bool rom) {
    return harness::banner() + (rom ? "Erasing ROM memory...\n" : "Erasing RAM memory...\n");
}

std::vector<std::vector<uint8_t>> erase_packets(const harness::Run& r) {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& p : r.host_packets())
        if (p[1] == PKT_ERASE) found.push_back(p);
    return found;
}

int64_t time_of_close(const harness::Run& r) {
    for (const auto& l : r.wire)
        if (l.kind == 'C' && l.call == "FT_Close") return l.time_us;
    return -1;
}

struct PacketCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<uint8_t> fields; // bytes 2 to 5
};

class ErasePacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(ErasePacket, CarriesTargetSelectorParameterAndDap) {
    const PacketCase& c = GetParam();
    harness::Run r = erase_run(c.args, "erase-delay 500\n");
    bool rom = c.args[0] == "--erase-rom";
    EXPECT_EQ(r.out, heading(rom) + "100%\nSuccess.\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.host_packets().size(), 1u);
    const std::vector<uint8_t> p = r.host_packets()[0];
    ASSERT_EQ(p.size(), 72u);
    EXPECT_EQ(p[0], DATA);
    EXPECT_EQ(p[1], PKT_ERASE);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 2, p.begin() + 6), c.fields);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 6, p.begin() + 70), std::vector<uint8_t>(64, 0));
    EXPECT_TRUE(emu::sealed(p.data()));
    EXPECT_TRUE(r.host_bytes().empty());
    EXPECT_TRUE(r.files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, ErasePacket,
    ::testing::Values(
        PacketCase{"rom", {"--erase-rom"}, {0x00, 0x00, 0x00, 0x03}},
        PacketCase{"rom_12bit", {"--erase-rom", "-12bit"}, {0x00, 0x00, 0x01, 0x03}},
        PacketCase{"rom_longer", {"--erase-rom", "-longer"}, {0x00, 0x00, 0x00, 0x00}},
        PacketCase{"rom_default", {"--erase-rom", "-default"}, {0x00, 0x00, 0x00, 0x01}},
        PacketCase{"rom_datapoll", {"--erase-rom", "-datapoll"}, {0x00, 0x00, 0x00, 0x02}},
        PacketCase{"ram_2K", {"--erase-ram", "-nobackup", "--ram", "0"}, {0x01, 0x00, 0x00, 0x03}},
        PacketCase{"ram_8K", {"--erase-ram", "-nobackup", "--ram", "1"}, {0x01, 0x00, 0x00, 0x03}},
        PacketCase{"ram_default", {"--erase-ram", "-nobackup"}, {0x01, 0x00, 0x03, 0x03}},
        PacketCase{"ram_32K", {"--erase-ram", "-nobackup", "--ram", "2"}, {0x01, 0x00, 0x03, 0x03}},
        PacketCase{
            "ram_128K", {"--erase-ram", "-nobackup", "--ram", "3"}, {0x01, 0x00, 0x0F, 0x03}},
        PacketCase{"ram_longer", {"--erase-ram", "-nobackup", "-longer"}, {0x01, 0x00, 0x03, 0x00}},
        // The algorithm has no place in a RAM erase.
        PacketCase{"ram_12bit",
                   {"--erase-ram", "-nobackup", "-12bit", "--ram", "3"},
                   {0x01, 0x00, 0x0F, 0x03}},
        // The last argument would be a file name; an erase has none and ignores it.
        PacketCase{
            "ram_file_name", {"--erase-ram", "-nobackup", "game.sav"}, {0x01, 0x00, 0x03, 0x03}}),
    rows::ByName());

// The emulated clock starts a quarter second into a second and the erase
// packet goes out at once, so a silent receive window ends on every third
// whole second of the wait.
struct WaitCase {
    const char* name;
    const char* scenario;
    std::vector<int> seconds; // when the passes that show a figure end
    const char* result;
    int status;
};

class EraseWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(EraseWait, ShowsFiguresPastOneHundredUntilTheAckOrAMinute) {
    const WaitCase& c = GetParam();
    harness::Run r = erase_run({"--erase-ram", "-nobackup"}, std::string(c.scenario) + "\n");
    EXPECT_EQ(r.out, heading(false) + figure_text(c.seconds) + "100%\n" + c.result);
    EXPECT_EQ(r.status, c.status);
    // Sent once, whatever the device says or does not say.
    EXPECT_EQ(erase_packets(r).size(), 1u);
    EXPECT_EQ(r.host_packets().size(), 1u);
    EXPECT_TRUE(r.host_bytes().empty());
    EXPECT_EQ(r.calls().back(), "FT_Close");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EraseWait,
    ::testing::ValuesIn(std::vector<WaitCase>{
        {"ACK within the first second", "erase-delay 500", {}, "Success.\n", 0},
        {"ACK before the first window ends", "", {}, "Success.\n", 0},
        {"ACK after 20 s", "erase-delay 20000", {3, 6, 9, 12, 15, 18}, "Success.\n", 0},
        // A byte in the third second shifts the windows, so that one ends at 20 s.
        {"ACK after 20 s, a pass ending at 20 s",
         "erase-delay 20000\nerase-byte 0F 1900",
         {2, 5, 8, 11, 14, 17, 20},
         "Success.\n",
         0},
        {"a pass ending at 59 s",
         "erase-delay 59500\nerase-byte F0 58800",
         {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 59},
         "Success.\n",
         0},
        {"no ACK at all",
         "erase-delay never",
         {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60},
         ">Timeout!\n",
         1},
        // Each byte ends its pass at once and brings a figure of its own.
        {"END and NAK bytes during the wait",
         "erase-delay 20000\nerase-byte 0F 1500\nerase-byte F0 7200\nerase-byte 33 7300",
         {1, 4, 7, 7, 7, 10, 13, 16, 19},
         "Success.\n",
         0},
        {"END and NAK bytes, then no ACK",
         "erase-delay never\nerase-byte 0F 10\nerase-byte F0 30000",
         {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60},
         ">Timeout!\n",
         1},
    }),
    rows::ByName());

TEST(Erase, TimeoutComesAfterAMinuteOfVirtualTime) {
    harness::Run r = erase_run({"--erase-rom"}, "erase-delay never\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("100%\n>Timeout!\n"), std::string::npos);
    ASSERT_EQ(erase_packets(r).size(), 1u);
    int64_t sent = -1;
    for (const auto& l : r.wire)
        if (l.kind == 'H') sent = l.time_us;
    int64_t waited = time_of_close(r) - sent;
    // The minute is counted in whole seconds, from the second the packet left.
    EXPECT_GT(waited, 59000000);
    EXPECT_LE(waited, 63000000);
}

TEST(Erase, ClearsTheFlashAlone) {
    harness::Run rom = erase_run({"--erase-rom"}, "save-flash flash.bin\nsave-ram ram.bin\n");
    EXPECT_EQ(rom.status, 0);
    EXPECT_EQ(rom.file("flash.bin"), std::string(1024 * 1024, '\xFF'));
    EXPECT_EQ(rom.file("ram.bin"), harness::ram(32));
}

struct ClearCase {
    const char* name;
    const char* ram;
    size_t cleared;
};

class EraseRam : public ::testing::TestWithParam<ClearCase> {};

TEST_P(EraseRam, ClearsTheBanksOfTheSizeAlone) {
    const ClearCase& c = GetParam();
    harness::Run r = erase_run({"--erase-ram", "-nobackup", "--ram", c.ram},
                               "ram-generate 128\nsave-flash flash.bin\nsave-ram ram.bin\n");
    EXPECT_EQ(r.status, 0);
    std::string before = harness::ram(128);
    std::string after = r.file("ram.bin");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, c.cleared), std::string(c.cleared, '\0'));
    EXPECT_EQ(after.substr(c.cleared), before.substr(c.cleared));
    EXPECT_EQ(r.file("flash.bin"), harness::rom(1024));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EraseRam,
                         ::testing::Values(ClearCase{"bank_0_only", "1", 8192},
                                           ClearCase{"banks_0_to_3", "2", 32768},
                                           ClearCase{"banks_0_to_15", "3", 131072}),
                         rows::ByName());

class EraseUnreached : public ::testing::TestWithParam<const char*> {};

TEST_P(EraseUnreached, FailuresToReachTheDevice) {
    const char* action = GetParam();
    // -nobackup: the RAM erase as it runs without a backup; the ROM erase ignores it.
    harness::Run absent = erase_run({action, "-nobackup"}, "absent\n");
    EXPECT_EQ(absent.out,
              harness::banner() + ">Error opening COM port.\n" + harness::no_device_text());
    EXPECT_EQ(absent.status, 1);

    // The erase packet is written one byte short: no wait, no figures.
    harness::Run cut = erase_run({action, "-nobackup"}, "short-write 1\n");
    EXPECT_EQ(cut.out,
              heading(std::string(action) == "--erase-rom") + ">Error sending data to device.\n");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.calls().back(), "FT_Close");
}

INSTANTIATE_TEST_SUITE_P(Actions, EraseUnreached, ::testing::Values("--erase-rom", "--erase-ram"),
                         [](const auto& row) { return rows::test_name(row.param + 2); });

TEST(Erase, SignalEndsTheProcessAsWithoutAHandler) {
    harness::Run r = erase_run({"--erase-ram", "-nobackup"}, "fault erase signal INT\n");
    EXPECT_EQ(r.status, 128 + 2);
    harness::Run term = erase_run({"--erase-rom"}, "fault erase signal TERM\n");
    EXPECT_EQ(term.status, 128 + 15);
}

} // namespace
