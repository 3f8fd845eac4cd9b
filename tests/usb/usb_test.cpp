// The real program, linked to the system's libftdi1 and libusb, in a Linux
// guest under QEMU: it drives QEMU's emulated FTDI chip through the guest
// kernel's USB stack while kelv-device plays the device on the chip's byte
// stream. Each case is one boot with one or more runs of the program.

#include "Device.h"
#include "harness.h"
#include "rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

#define BOOT(result, plan)                                                                         \
    const usb::Boot& boot_##result = (plan);                                                       \
    usb::Result result = usb::boot(boot_##result);                                                 \
    if (result.skipped) GTEST_SKIP() << result.why;                                                \
    ASSERT_EQ(result.rig_status, 0) << result.log;                                                 \
    ASSERT_EQ(result.runs.size(), boot_##result.commands.size()) << result.log

std::string image(const std::vector<uint8_t>& data, size_t bytes) {
    return std::string(data.begin(), data.begin() + static_cast<long>(bytes));
}

// What the emulator-backed program prints for the same arguments and scenario.
harness::Run emulated(const std::vector<std::string>& args, const std::string& scenario,
                      const std::vector<std::pair<std::string, std::string>>& files = {}) {
    harness::Case c;
    c.args = args;
    c.scenario = scenario;
    c.files = files;
    return harness::run(c);
}

// From the host's first byte to the last byte either way: the exchange as the
// device saw it.
double exchange_seconds(const usb::Result& r) {
    int64_t first = -1, last = -1;
    for (const usb::Line& l : r.wire) {
        if (l.kind == 'C') continue;
        if (first < 0 && l.kind == 'H') first = l.time_us;
        last = std::max(last, l.time_us);
    }
    return first < 0 ? 0 : (last - first) / 1e6;
}

const std::vector<std::string> DUMP_64K = {"--read-rom", "--rom", "1", "game"};

TEST(Usb, StatusReportIsTheEmulatorsAndSurvivesARepeat) {
    BOOT(r, (usb::Boot{"status", "", {}, {{"--status"}, {"--status"}}}));
    harness::Run expected = emulated({"--status"}, "");
    ASSERT_EQ(expected.status, 0);
    for (const usb::Run& run : r.runs) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected.out);
        // libftdi detached ftdi_sio at the open and gave the chip back at the close.
        EXPECT_TRUE(run.tty_back);
    }
}

TEST(Usb, RomDumpOf64KBEqualsTheCartridge) {
    BOOT(r, (usb::Boot{"rom-dump", "", {}, {DUMP_64K}}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_EQ(r.runs[0].out, emulated(DUMP_64K, "").out);
    EXPECT_EQ(r.files(), std::vector<std::string>{"game.gb"});
    EXPECT_TRUE(r.file("game.gb") == image(emu::generate_rom(1024), 64 * 1024));
    std::printf("64 KB dump without wire timing: %.2f s exchange, %.2f s in the guest\n",
                exchange_seconds(r), r.runs[0].seconds);
}

TEST(Usb, RomWriteOf32KBLandsInTheFlash) {
    const std::string scenario = "flash-erased 8192\nsave-flash flash.bin\n";
    const std::string rom = image(emu::generate_rom(32, 5), 32 * 1024);
    const std::vector<std::string> write = {"--write-rom", "image.gb"};
    BOOT(r, (usb::Boot{"rom-write", scenario, {{"image.gb", rom}}, {write}}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_EQ(r.runs[0].out, emulated(write, scenario, {{"image.gb", rom}}).out);
    std::string flash = r.device_file("flash.bin");
    ASSERT_EQ(flash.size(), 8192u * 1024);
    EXPECT_TRUE(flash.compare(0, rom.size(), rom) == 0);
    EXPECT_EQ(flash.find_first_not_of('\xFF', rom.size()), std::string::npos);
}

TEST(Usb, SaveBackupAndRestoreAreByteForByte) {
    const std::string restore = image(emu::generate_ram(32, 9), 32 * 1024);
    BOOT(r, (usb::Boot{"ram-backup-restore",
                       "save-ram ram.bin\n",
                       {{"restore.sav", restore}},
                       {{"--read-ram", "--ram", "2", "backup"},
                        {"--write-ram", "-nobackup", "restore.sav"},
                        {"--read-ram", "--ram", "2", "check"}}}));
    for (const usb::Run& run : r.runs)
        EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(r.file("backup.sav") == image(emu::generate_ram(32), 32 * 1024));
    EXPECT_TRUE(r.file("check.sav") == restore);
    EXPECT_TRUE(r.device_file("ram.bin") == restore);
}

TEST(Usb, EraseRamClearsTheSaveMemory) {
    BOOT(r, (usb::Boot{"ram-erase",
                       "save-ram ram.bin\n",
                       {},
                       {{"--erase-ram", "-nobackup", "--ram", "2"},
                        {"--read-ram", "--ram", "2", "after"}}}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_NE(r.runs[0].out.find("Success."), std::string::npos) << r.runs[0].out;
    EXPECT_EQ(r.runs[1].status, 0);
    const std::string zeros(32 * 1024, '\0');
    EXPECT_TRUE(r.file("after.sav") == zeros);
    EXPECT_TRUE(r.device_file("ram.bin") == zeros);
}

TEST(Usb, SilentDeviceTimesOutAndLeavesTheEarlierFile) {
    const std::string scenario = "fault slice 2 10 1 silence\n";
    const std::string earlier = image(emu::generate_rom(32, 3), 32 * 1024);
    BOOT(r, (usb::Boot{"silent", scenario, {{"game.gb", earlier}}, {DUMP_64K, {"--status"}}}));
    const usb::Run& dump = r.runs[0];
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.out.find(">Timeout!"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out, emulated(DUMP_64K, scenario, {{"game.gb", earlier}}).out);
    EXPECT_EQ(r.files(), std::vector<std::string>{"game.gb"}); // no temporary left behind
    EXPECT_TRUE(r.file("game.gb") == earlier);
    // The same device answers the next run of the session.
    EXPECT_EQ(r.runs[1].status, 0) << r.runs[1].out;
}

TEST(Usb, NoDevicePluggedIn) {
    const std::vector<std::vector<std::string>> commands = {DUMP_64K, {"--status"}};
    BOOT(r, (usb::Boot{"absent", "absent\n", {}, commands}));
    for (size_t i = 0; i < commands.size(); i++) {
        SCOPED_TRACE(commands[i][0]);
        EXPECT_EQ(r.runs[i].status, 1);
        EXPECT_NE(r.runs[i].out.find(">Error opening COM port."), std::string::npos);
        EXPECT_EQ(r.runs[i].out, emulated(commands[i], "absent\n").out);
    }
    EXPECT_TRUE(r.files().empty());
}

TEST(Usb, WireTimedDumpAt185000Baud) {
    const long baud = 185000;
    BOOT(r, (usb::Boot{"wire-timed-dump", "wire-timing on\n", {}, {DUMP_64K}, baud}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_TRUE(r.file("game.gb") == image(emu::generate_rom(1024), 64 * 1024));

    // Every answer is due no sooner than the host's bytes and its own first
    // byte have crossed the line, plus the chip's latency period.
    const double byte_us = 10e6 / baud;
    const usb::Line* host = nullptr;
    for (const usb::Line& l : r.wire) {
        if (l.kind == 'H') host = &l;
        if (l.kind != 'D' || host == nullptr) continue;
        EXPECT_GE(l.time_us - host->time_us, (host->bytes.size() + 1) * byte_us + 2000 - 2)
            << "answer at " << l.time_us;
    }

    double bound = r.wire_bytes() * 10.0 / baud;
    std::printf("64 KB dump at %ld baud with wire timing: %.2f s exchange, %.2f s in the guest; "
                "wire-time bound %.2f s (%lld bytes both ways)\n",
                baud, exchange_seconds(r), r.runs[0].seconds, bound, r.wire_bytes());
    RecordProperty("dump_seconds", std::to_string(exchange_seconds(r)));
    RecordProperty("wire_bound_seconds", std::to_string(bound));
}

} // namespace
