// The real program, linked to the system's libftdi1 and libusb, in a Linux
// guest under QEMU: it drives QEMU's emulated FTDI chip through the guest
// kernel's USB stack while kelv-device plays the device on the chip's byte
// stream. Each case is one boot with one or more runs of the program.

#include "Device.h"
#include "rig.h"
#include "support/harness.h"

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

// A ROM read's report ends with the identification, which depends on the dump
// lists of the machine it runs on: the guest has none.
std::string without_identification(std::string out) {
    size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    if (last == std::string::npos) return out;
    std::string line = out.substr(last + 1);
    if (line.rfind("Not identified", 0) == 0 || line.rfind("Not found in the dump lists", 0) == 0)
        out.erase(last + 1);
    return out;
}

// A cartridge of the dump's own size, so that the image report finds it whole.
const std::string CART_64K = "rom-generate 64\n";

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
    BOOT(r, (usb::Boot{"rom-dump", CART_64K, {}, {DUMP_64K}}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_EQ(without_identification(r.runs[0].out),
              without_identification(emulated(DUMP_64K, CART_64K).out));
    EXPECT_EQ(r.files(), std::vector<std::string>{"game.gb"});
    EXPECT_TRUE(r.file("game.gb") == image(emu::generate_rom(64), 64 * 1024));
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
    const std::vector<std::vector<std::string>> commands = {DUMP_64K, {"--status"}, {"--list"}};
    BOOT(r, (usb::Boot{"absent", "absent\n", {}, commands}));
    for (size_t i = 0; i < commands.size(); i++) {
        SCOPED_TRACE(commands[i][0]);
        EXPECT_EQ(r.runs[i].status, 1);
        EXPECT_NE(r.runs[i].out.find(harness::no_device_text()), std::string::npos)
            << r.runs[i].out;
        EXPECT_EQ(r.runs[i].out, emulated(commands[i], "absent\n").out);
    }
    EXPECT_NE(r.runs[0].out.find(">Error opening COM port.\n" + harness::no_device_text()),
              std::string::npos);
    EXPECT_TRUE(r.files().empty());
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of --list that starts with `index`.
std::string list_line(const std::string& list, int index) {
    std::string start = std::to_string(index) + ": ";
    size_t at = list.find("\n" + start);
    if (at == std::string::npos) return "";
    size_t end = list.find('\n', at + 1);
    return list.substr(at + 1, end - at - 1);
}

TEST(Usb, TwoChipsAreListedAndEachIsReachedBySerialAndByIndex) {
    const auto dump = [](const char* sel, const char* name) {
        return std::vector<std::string>{"--read-rom", "--rom", "0", "--device", sel, name};
    };
    usb::Boot plan{"two-chips",
                   "",
                   {},
                   {{"--list"},
                    dump("KELVA001", "a"),
                    dump("KELVB002", "b"),
                    dump("0", "first"),
                    dump("1", "second"),
                    {"--status", "--device", "KELVC003"},
                    {"@sh", "chmod 0600 /dev/bus/usb/*/*"},
                    {"@as", "player", "--status"}}};
    // Different cartridges, so that a dump shows which chip answered.
    plan.chips = {{"KELVA001", "rom-generate 32\n"}, {"KELVB002", "flash-erased 1024\n"}};
    BOOT(r, plan);
    const std::string list = r.runs[0].out;
    EXPECT_EQ(r.runs[0].status, 0) << list;
    EXPECT_TRUE(r.runs[0].tty_back); // listing took no chip from the kernel's serial driver
    EXPECT_TRUE(has(list, ", 0403:6001, QEMU, QEMU USB SERIAL, serial KELVA001: yes\n")) << list;
    EXPECT_TRUE(has(list, ", 0403:6001, QEMU, QEMU USB SERIAL, serial KELVB002: yes\n")) << list;

    const std::string game = image(emu::generate_rom(32), 32 * 1024);
    const std::string erased(32 * 1024, '\xFF');
    for (size_t i = 1; i <= 4; i++)
        EXPECT_EQ(r.runs[i].status, 0) << r.runs[i].out;
    EXPECT_TRUE(r.file("a.gb") == game);
    EXPECT_TRUE(r.file("b.gb") == erased);
    // The indexes are the ones --list gave.
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        std::string line = list_line(list, index);
        ASSERT_FALSE(line.empty()) << list;
        std::string dumped = r.file(index == 0 ? "first.gb" : "second.gb");
        EXPECT_TRUE(dumped == (has(line, "KELVA001") ? game : erased)) << line;
    }

    const usb::Run& unknown = r.runs[5];
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(has(unknown.out, ">No reader \"KELVC003\" on the USB bus; --list shows:\n"))
        << unknown.out;
    EXPECT_TRUE(has(unknown.out, "  " + list_line(list, 0) + "\n")) << unknown.out;
    EXPECT_FALSE(has(unknown.out, "COM port")) << unknown.out;

    // A failed open with two chips also says how to pick one.
    const usb::Run& several = r.runs[7];
    EXPECT_EQ(several.status, 1);
    EXPECT_TRUE(has(several.out, "There are 2 FTDI devices on the bus, and kelv opens the first; "
                                 "pick the reader with --device SERIAL or --device INDEX:\n"))
        << several.out;
    EXPECT_TRUE(has(several.out, ": no permission\n")) << several.out;
}

TEST(Usb, UnprivilegedUserIsToldTheNodeAndTheFix) {
    const std::string nodes = "/dev/bus/usb/*/*";
    BOOT(r, (usb::Boot{"permission",
                       "",
                       {},
                       {{"@sh", "chmod 0600 " + nodes},
                        {"@as", "player", "--status"},
                        {"@as", "player", "--list"},
                        {"@sh", "chgrp plugdev " + nodes + " && chmod 0660 " + nodes},
                        {"@as", "player", "--read-rom", "--rom", "0", "game"},
                        {"@sh", "sed -i 's/^plugdev:x:46:$/plugdev:x:46:player/' /etc/group"},
                        {"@as", "player", "--status"}}}));
    const usb::Run& root_only = r.runs[1];
    EXPECT_EQ(root_only.status, 1);
    EXPECT_TRUE(has(root_only.out, ">Error opening COM port.\n"
                                   "No permission to open the reader at /dev/bus/usb/"))
        << root_only.out;
    EXPECT_TRUE(has(root_only.out, " (owner root, group root, crw-------).\n")) << root_only.out;
    EXPECT_TRUE(has(root_only.out,
                    "kelv's udev rule is not installed: copy "
                    "packaging/udev/70-kelv.rules to /etc/udev/rules.d/, then:\n"
                    "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"))
        << root_only.out;

    EXPECT_EQ(r.runs[2].status, 1);
    EXPECT_TRUE(has(r.runs[2].out, ": no permission\n")) << r.runs[2].out;

    const usb::Run& outsider = r.runs[4];
    EXPECT_EQ(outsider.status, 1);
    EXPECT_TRUE(has(outsider.out,
                    " (owner root, group plugdev, crw-rw----).\n"
                    "The group plugdev may open it, and you are not in that group:\n"
                    "  sudo usermod -aG plugdev \"$USER\", then log out and in again\n"))
        << outsider.out;
    EXPECT_TRUE(r.files().empty()); // a read that cannot open makes no file

    // The fix it gave works: in the group, a new login opens the reader.
    EXPECT_EQ(r.runs[6].status, 0) << r.runs[6].out;
    EXPECT_TRUE(has(r.runs[6].out, "--Device information--")) << r.runs[6].out;
}

TEST(Usb, BusyReaderNamesTheProgramThatHoldsIt) {
    // A slow erase keeps the holder on the chip while the other runs try it.
    const auto hold = [](const std::string& program) {
        return std::vector<std::string>{
            "@sh", program + " --erase-rom >holder.out 2>&1 & echo $! >holder.pid; sleep 2"};
    };
    const std::vector<std::string> wait = {
        "@sh", "while kill -0 $(cat holder.pid) 2>/dev/null; do usleep 100000; done"};
    BOOT(r, (usb::Boot{"busy",
                       "erase-delay 9000\n",
                       {},
                       {hold("\"$KELV\""),
                        {"--status"},
                        {"--list"},
                        wait,
                        {"--status"},
                        {"@sh", "cp \"$KELV\" /tmp/brltty"},
                        hold("/tmp/brltty"),
                        {"--status"},
                        wait}}));
    const usb::Run& busy = r.runs[1];
    EXPECT_EQ(busy.status, 1);
    EXPECT_TRUE(has(busy.out, ">Error opening COM port.\nThe reader at /dev/bus/usb/")) << busy.out;
    EXPECT_TRUE(has(busy.out, " is in use by another program: kelv (process ")) << busy.out;
    EXPECT_TRUE(has(busy.out, "Close that program, or wait until it is done.\n")) << busy.out;
    EXPECT_EQ(r.runs[2].status, 1);
    EXPECT_TRUE(has(r.runs[2].out, ": busy, held by kelv (process ")) << r.runs[2].out;
    EXPECT_EQ(r.runs[4].status, 0) << r.runs[4].out; // free again once the holder is done

    const usb::Run& braille = r.runs[7];
    EXPECT_EQ(braille.status, 1);
    EXPECT_TRUE(has(braille.out, " is in use by another program: brltty (process ")) << braille.out;
    EXPECT_TRUE(has(braille.out, "brltty is the braille display daemon")) << braille.out;
    EXPECT_TRUE(has(braille.out, "  sudo systemctl stop brltty")) << braille.out;
}

// The bytes of one kind ('H' or 'D'), in order, whatever pieces they came in.
std::vector<uint8_t> stream(const std::vector<usb::Line>& wire, char kind) {
    std::vector<uint8_t> out;
    for (const usb::Line& l : wire)
        if (l.kind == kind) out.insert(out.end(), l.bytes.begin(), l.bytes.end());
    return out;
}

TEST(Usb, WireTraceHoldsWhatTheDeviceSawBothWays) {
    BOOT(r, (usb::Boot{"trace",
                       "",
                       {},
                       {{"@sh", "KELV_TRACE=status.trace \"$KELV\" --status"},
                        {"@sh", "KELV_TRACE=/missing/status.trace \"$KELV\" --status"}}}));
    const harness::Run expected = emulated({"--status"}, "");
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_EQ(r.runs[0].out, expected.out);

    const std::vector<usb::Line> trace = harness::parse_transcript(r.file("status.trace"));
    std::vector<std::string> calls;
    for (const usb::Line& l : trace)
        if (l.kind == 'C') calls.push_back(l.call);
    EXPECT_EQ(calls, expected.calls());
    EXPECT_FALSE(stream(trace, 'H').empty());
    // The device's transcript holds both runs; the first run's share comes first.
    std::vector<uint8_t> sent = stream(r.wire, 'H'), received = stream(r.wire, 'D');
    ASSERT_GE(sent.size(), stream(trace, 'H').size());
    ASSERT_GE(received.size(), stream(trace, 'D').size());
    sent.resize(stream(trace, 'H').size());
    received.resize(stream(trace, 'D').size());
    EXPECT_EQ(stream(trace, 'H'), sent);
    EXPECT_EQ(stream(trace, 'D'), received);
    EXPECT_FALSE(received.empty());
    for (size_t i = 1; i < trace.size(); i++)
        EXPECT_LE(trace[i - 1].time_us, trace[i].time_us);

    // A trace that cannot be written costs one warning, and nothing else.
    EXPECT_EQ(r.runs[1].status, 0);
    EXPECT_EQ(r.runs[1].out, expected.out);
    EXPECT_EQ(r.runs[1].err, "kelv: warning: cannot write the wire trace to /missing/status.trace: "
                             "No such file or directory\n");
}

TEST(Usb, WireTimedDumpAt185000Baud) {
    const long baud = 185000;
    BOOT(r, (usb::Boot{"wire-timed-dump", CART_64K + "wire-timing on\n", {}, {DUMP_64K}, baud}));
    EXPECT_EQ(r.runs[0].status, 0);
    EXPECT_TRUE(r.file("game.gb") == image(emu::generate_rom(64), 64 * 1024));

    // Every answer is due no sooner than the host's bytes and its own first
    // byte have crossed the line (an ACK, the event character, at once), and
    // no later than the chip's latency timer after that.
    const double byte_us = 10e6 / baud;
    const usb::Line* host = nullptr;
    for (const usb::Line& l : r.wire) {
        if (l.kind == 'H') host = &l;
        if (l.kind != 'D' || host == nullptr) continue;
        double line_us = (host->bytes.size() + 1) * byte_us;
        EXPECT_GE(l.time_us - host->time_us, line_us - 2) << "answer at " << l.time_us;
        if (l.bytes.size() == 1 && l.bytes[0] == 0xAA) {
            EXPECT_LE(l.time_us - host->time_us, line_us + 50) << "ACK at " << l.time_us;
        }
    }

    double bound = r.wire_bytes() * 10.0 / baud;
    std::printf("64 KB dump at %ld baud with wire timing: %.2f s exchange, %.2f s in the guest; "
                "wire-time bound %.2f s (%lld bytes both ways)\n",
                baud, exchange_seconds(r), r.runs[0].seconds, bound, r.wire_bytes());
    RecordProperty("dump_seconds", std::to_string(exchange_seconds(r)));
    RecordProperty("wire_bound_seconds", std::to_string(bound));
}

} // namespace
