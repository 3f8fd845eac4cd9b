// Whole runs of --read-rom and --write-rom against the emulated device: what
// lands in the file or the flash, what goes over the wire, what the user sees.
#include "Device.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

using harness::Case;
using harness::data_packets;
using harness::Packet;
using harness::Screen;
using harness::screen_of;
using harness::start_packets;
using Names = std::vector<std::string>;

// A bank of 16384 bytes is 256 slices of 64 bytes, which is where the 256 in the slice and packet
// counts below comes from. A 64 KB cartridge is 4 banks, or 1024 slices.
const size_t BANK = 16384;
// The packet checks below compare the 64 payload bytes at offsets 6 to 69 with one slice of the
// image, so they hold only while this is 64.
const size_t SLICE = SLICE_SIZE;

using harness::rom;

// The bank number of a data packet, high byte first: bytes 1 and 255 give 511, the last bank of an
// 8 MB image. Start packets keep their bank figure at offsets 6 and 7 instead, so this does not
// fit them directly.
int bank_of(const Packet& p) { return p[4] * 256 + p[5]; }

// Takes its argument by value so the caller's list stays as it was. Used where two files are
// expected, so that a test does not depend on the order in which the harness lists them.
Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// True if at least one recorded line has this kind. The tests use it negatively: no line of kind
// 'H' shows that the host sent nothing.
bool wire_has(const harness::Run& r, char kind) {
    return std::any_of(r.wire.begin(), r.wire.end(),
                       [kind](const harness::Line& l) { return l.kind == kind; });
}

// Equality of two images without dumping megabytes into the failure message.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    // Stops at the end of the shorter string. When one image is a prefix of the other, the
    // reported byte is therefore the shorter size, and the two sizes tell the rest.
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                         << ", first difference at byte " << at;
}

// The flash holds the first `slices` slices of `image` and is still erased after them.
::testing::AssertionResult flash_holds(const harness::Run& r, const std::string& image,
                                       size_t slices) {
    // The emulated flash is 8 MB, usually far larger than the image, so it is compared in two
    // parts: the programmed head against the image, and the rest against the erased value.
    std::string flash = r.file("flash.bin");
    if (flash.size() < image.size())
        return ::testing::AssertionFailure() << "flash.bin has " << flash.size() << " bytes";
    // For example, 456 slices give 29184 bytes that must equal the image. From there on nothing
    // may have been written.
    size_t n = slices * SLICE;
    ::testing::AssertionResult head = same_bytes(flash.substr(0, n), image.substr(0, n));
    if (!head) return head;
    // Searches the whole remainder of the flash, past the end of the image too, so a stray write
    // to a higher bank is caught. With an image that fills the flash, n equals the flash size and
    // the search finds nothing.
    size_t blank = flash.find_first_not_of('\xFF', n);
    if (blank != std::string::npos)
        return ::testing::AssertionFailure() << "flash programmed at byte " << blank
                                             << ", beyond the " << slices << " acknowledged slices";
    return ::testing::AssertionSuccess();
}

// The short report on a whole, good image of `size` ("64 KB").
::testing::AssertionResult good_dump_report(const std::string& report, const std::string& size) {
    // Static, so the expression is compiled once for the many dumps checked. Both checksums must
    // read "right", while their values and the CRC32 and SHA-1 are checked for form alone. The
    // last line may go either way, since it depends on whether the dump is identified.
    static const std::regex shape("Header checksum: 0x[0-9a-f]{1,2}, right\n"
                                  "Global checksum: 0x[0-9a-f]{1,4}, right\n"
                                  "Size: ([0-9]+ [KM]B), as the header says\n"
                                  "CRC32: [0-9a-f]{8}\n"
                                  "SHA-1: [0-9a-f]{40}\n"
                                  "(Not found in the dump lists[.]|Not identified: .*)\n");
    std::smatch m;
    if (!std::regex_match(report, m, shape))
        return ::testing::AssertionFailure() << "report:\n" << report;
    // The pattern accepts any size that agrees with the header, so the expected one is compared
    // separately through the captured group.
    if (m[1] != size) return ::testing::AssertionFailure() << "size " << m[1] << ", not " << size;
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// ROM read

std::string read_announcement(const std::string& name) {
    return "Reading data from ROM to file: " + name + " ...\n";
}

// Runs one read with the options placed ahead of the name. An empty scenario leaves the device
// model at its defaults, which serve a 1 MB cartridge. Files given here exist in the working
// directory before the program starts.
harness::Run read_rom(Names options, const std::string& name, const std::string& scenario,
                      std::vector<std::pair<std::string, std::string>> files = {}) {
    Case c;
    c.args = {"--read-rom"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    // The name goes in as the user would type it. The program may add an extension, so callers
    // state the expected file name on their own.
    c.args.push_back(name);
    c.scenario = scenario;
    c.files = std::move(files);
    return harness::run(c);
}

// The read printed one figure per accepted slice, each the slices so far
// against the total less one.
void expect_read_progress(const Screen& s, size_t slices) {
    // With 1024 slices the first figure is 100 / 1023, so 0. Slice 1023 gives exactly 100 and
    // slice 1024 gives 102400 / 1023, again 100, so the last two figures are equal. The number of
    // figures is not checked here, which lets failed reads use this for the part they got through.
    for (size_t i = 0; i < s.figures.size(); i++)
        if (s.figures[i] != static_cast<int>((i + 1) * 100 / (slices - 1))) {
            ADD_FAILURE() << "progress figure " << i + 1 << " is " << s.figures[i];
            return;
        }
}

// A read that succeeded and put the whole cartridge under `name`, alone.
void expect_dump(const harness::Run& r, const std::string& name, const std::string& cart) {
    // The program's output is attached to the failure because a wrong status alone does not tell
    // which step went wrong.
    EXPECT_EQ(r.status, 0) << r.out;
    Screen s = screen_of(r, read_announcement(name));
    EXPECT_TRUE(s.announced) << r.out;
    size_t slices = cart.size() / SLICE;
    EXPECT_EQ(s.figures.size(), slices);
    expect_read_progress(s, slices);
    // Guards the call to back() below. An ASSERT in a helper leaves the helper, not the test that
    // called it, so the caller's own checks still run.
    ASSERT_FALSE(s.figures.empty());
    EXPECT_EQ(s.figures.back(), 100);
    EXPECT_EQ(s.tail, "Success.\n");
    // Whole megabytes are reported in MB, everything else in KB: 1048576 bytes must read "1 MB"
    // and 65536 bytes "64 KB".
    EXPECT_TRUE(good_dump_report(s.report, cart.size() % (1024 * 1024) == 0
                                               ? std::to_string(cart.size() >> 20) + " MB"
                                               : std::to_string(cart.size() >> 10) + " KB"));
    // Comparing the complete list also proves that no temporary file was left beside the dump.
    EXPECT_EQ(r.files(), Names{name});
    EXPECT_TRUE(same_bytes(r.file(name), cart));
}

// A 64 KB game keeps the fault cases short.
const char* const SMALL_CART = "rom-generate 64\n";
// The size option counts in doublings from 32 KB, so 1 means 64 KB. It has to agree with
// SMALL_CART, which sets the size on the device side.
const Names SMALL = {"--rom", "1"};

struct ReadName {
    std::string name;
    std::string arg;
    std::string file;
};

class RomReadName : public ::testing::TestWithParam<ReadName> {};

// The extension test is case-sensitive: "game.GB" does not count as having one and becomes
// "game.GB.gb". A name such as "x.gbx" is left as typed. Each row reads a 32 KB game, so the full
// dump check runs under the resulting name.
TEST_P(RomReadName, GetsTheImageExtensionOnlyWhenItHasNone) {
    const ReadName& c = GetParam();
    harness::Run r = read_rom({"--rom", "0"}, c.arg, "rom-generate 32\n");
    expect_dump(r, c.file, rom(32));
}

INSTANTIATE_TEST_SUITE_P(Names, RomReadName,
                         ::testing::Values(ReadName{"Bare", "game", "game.gb"},
                                           ReadName{"UpperCase", "game.GB", "game.GB.gb"},
                                           ReadName{"Colour", "game.gbc", "game.gbc"},
                                           ReadName{"Super", "game.sgb", "game.sgb"},
                                           ReadName{"ContainsGb", "x.gbx", "x.gbx"}),
                         [](const auto& row) { return row.param.name; });

// One row pairs a device scenario with the options on the command line. Here kb is the size that
// must come out, which for the out-of-range options is the 1 MB default and not something derived
// from the option.
struct ReadSize {
    std::string name;
    std::string scenario;
    Names options;
    int kb;
};

class RomReadDump : public ::testing::TestWithParam<ReadSize> {};

// Beyond the contents, this pins the traffic of a faultless read: one start packet, no data
// packets from the host, and one ACK for each slice with no other control byte.
TEST_P(RomReadDump, EqualsTheCartridge) {
    const ReadSize& c = GetParam();
    harness::Run r = read_rom(c.options, "game", c.scenario);
    expect_dump(r, "game.gb", rom(c.kb));
    // 64 KB gives 1024 slices and 1 MB gives 16384. The size of the answer list and its ACK count
    // must both equal this, which rules out any NAK or END.
    size_t slices = static_cast<size_t>(c.kb) * 1024 / SLICE;
    EXPECT_EQ(start_packets(r).size(), 1u);
    EXPECT_EQ(data_packets(r).size(), 0u);
    std::vector<uint8_t> answers = r.host_bytes();
    EXPECT_EQ(answers.size(), slices);
    EXPECT_EQ(harness::count(answers, ACK), slices);
}

// The value 4294967295 is 2 to the 32nd less one, which turns into -1 if it is cut down to a
// 32-bit int. It must be treated like a plain -1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RomReadDump,
    ::testing::Values(ReadSize{"Rom64K", SMALL_CART, SMALL, 64},
                      ReadSize{"Default1M", "", {}, 1024},
                      // No size below 0 or past int: the default stays.
                      ReadSize{"MinusOne", "", {"--rom", "-1"}, 1024},
                      ReadSize{"WrapsToMinusOne", "", {"--rom", "4294967295"}, 1024}),
    [](const auto& row) { return row.param.name; });

// Expected header bytes of the start packet for one set of options.
struct ReadStart {
    std::string name;
    Names options;
    uint8_t algorithm;
    uint8_t dap;
    // The number of the last bank, that is the bank count less one, split into two bytes. 1 MB is
    // 64 banks, hence 0x3F; 8 MB is 512 banks, hence 0x01 and 0xFF.
    uint8_t banks_high, banks_low;
};

class RomReadStart : public ::testing::TestWithParam<ReadStart> {};

TEST_P(RomReadStart, PacketCarriesTheSelectors) {
    const ReadStart& c = GetParam();
    // The device ends at once: only the start packet matters here.
    harness::Run r = read_rom(c.options, "game", "fault start 1 end\n");
    std::vector<Packet> starts = start_packets(r);
    // Ends the test before the packet is indexed, and also shows that the host does not try again
    // after the device has ended the exchange.
    ASSERT_EQ(starts.size(), 1u);
    const Packet& p = starts[0];
    ASSERT_EQ(p.size(), 72u);
    EXPECT_TRUE(emu::sealed(p.data()));
    EXPECT_EQ(p[0], DATA);
    EXPECT_EQ(p[2], 0) << "operation";
    EXPECT_EQ(p[3], 0) << "mbc";
    EXPECT_EQ(p[4], c.algorithm) << "algorithm";
    EXPECT_EQ(p[5], c.dap) << "dap";
    EXPECT_EQ(p[6], c.banks_high);
    EXPECT_EQ(p[7], c.banks_low);
    // Bytes 8 to 69, 62 in all, carry nothing in a start packet and must be zero. The last two
    // bytes of the 72 stay out of the count.
    EXPECT_EQ(std::count(p.begin() + 8, p.begin() + 70, 0), 62);
    EXPECT_EQ(screen_of(r, read_announcement("game.gb")).tail, ">Canceled.\n");
    EXPECT_EQ(r.status, 1);
    // The file exists under its final name although the read was canceled before any data came.
    EXPECT_EQ(r.files(), Names{"game.gb"});
}

// Without an option the dap byte is 3, and -longer, -default and -datapoll select 0, 1 and 2.
// -12bit changes only the algorithm byte and leaves dap at 3. The write tests further down expect
// 3 in all these cases.
INSTANTIATE_TEST_SUITE_P(Options, RomReadStart,
                         ::testing::Values(ReadStart{"NoOption", {}, 0, 3, 0x00, 0x3F},
                                           ReadStart{"Longer", {"-longer"}, 0, 0, 0x00, 0x3F},
                                           ReadStart{"Default", {"-default"}, 0, 1, 0x00, 0x3F},
                                           ReadStart{"Datapoll", {"-datapoll"}, 0, 2, 0x00, 0x3F},
                                           ReadStart{"TwelveBit", {"-12bit"}, 1, 3, 0x00, 0x3F},
                                           ReadStart{"Rom32K", {"--rom", "0"}, 0, 3, 0x00, 0x01},
                                           ReadStart{"Rom8M", {"--rom", "8"}, 0, 3, 0x01, 0xFF}),
                         [](const auto& row) { return row.param.name; });

// Faults the read must ride out: the dump still equals the cartridge.
struct ReadRecovery {
    std::string name;
    std::string faults;
    // Counts the successful one too: nine faulty answers and then a good one make 10.
    size_t start_packets;
    size_t naks;
    size_t repeats; // packets acknowledged without being stored
};

class RomReadRecovers : public ::testing::TestWithParam<ReadRecovery> {};

// Every row stays one short of the limit of ten, or has its count reset by a good packet.
// RomReadFails holds the matching rows that reach ten.
TEST_P(RomReadRecovers, AndTheDumpIsWhole) {
    const ReadRecovery& c = GetParam();
    harness::Run r = read_rom(SMALL, "game", SMALL_CART + c.faults);
    expect_dump(r, "game.gb", rom(64));
    EXPECT_EQ(start_packets(r).size(), c.start_packets);
    std::vector<uint8_t> answers = r.host_bytes();
    EXPECT_EQ(harness::count(answers, NAK), c.naks);
    // A repeated slice is acknowledged again but not stored again, so nine repeats on a 1024-slice
    // cartridge give 1033 ACKs while the dump keeps its size.
    EXPECT_EQ(harness::count(answers, ACK), 4 * 256 + c.repeats);
    EXPECT_EQ(harness::count(answers, END), 0u);
}

// The two rows with 18 faults show that the counts are per run: nine on one slice and nine on the
// next never add up to ten, because an accepted slice lies between them.
INSTANTIATE_TEST_SUITE_P(
    Faults, RomReadRecovers,
    ::testing::Values(
        // No NAK goes out during the start exchange.
        ReadRecovery{"StartNineAcks", "fault start 9 ack", 10, 0, 0},
        ReadRecovery{"StartNineNaks", "fault start 9 nak", 10, 0, 0},
        ReadRecovery{"StartNineDamaged", "fault start 9 damage", 10, 0, 0},
        ReadRecovery{"StartNineOtherType", "fault start 9 type 3", 10, 0, 0},
        ReadRecovery{"StartNineLastPackets", "fault start 9 last", 10, 0, 0},
        ReadRecovery{"NineDamaged", "fault slice 1 5 9 damage", 1, 9, 0},
        ReadRecovery{"NineStrayBytes", "fault slice 1 5 9 byte 42", 1, 9, 0},
        ReadRecovery{"NineOtherType", "fault slice 1 5 9 type 7", 1, 9, 0},
        ReadRecovery{"NineDamagedOnTheLastPacket", "fault slice 3 255 9 damage", 1, 9, 0},
        ReadRecovery{"GoodPacketEndsADamagedRun",
                     "fault slice 0 255 9 damage\nfault slice 1 0 9 damage", 1, 18, 0},
        ReadRecovery{"OneRepeat", "fault slice 1 5 1 repeat", 1, 0, 1},
        ReadRecovery{"NineRepeats", "fault slice 1 5 9 repeat", 1, 0, 9},
        ReadRecovery{"AcceptedSliceEndsARepeatRun",
                     "fault slice 1 5 9 repeat\nfault slice 1 6 9 repeat", 1, 0, 18}),
    [](const auto& row) { return row.param.name; });

// Reads that must fail. No file existed before, so the banks that arrived
// whole are left under the name.
struct ReadFailure {
    std::string name;
    std::string faults;
    std::string message;
    // Only complete banks count. A fault at slice 7 of bank 1 leaves 1, and the slices already
    // received of bank 1 are not in the file.
    size_t banks_kept;
    size_t start_packets;
    size_t naks;
    int last_byte; // the last control byte the host sent; -1: it sent none
};

class RomReadFails : public ::testing::TestWithParam<ReadFailure> {};

// Checks a failed read from all sides: the message, the file, the packets sent and how the host
// took its leave. END as the last byte means the host broke off; ACK means the device ended the
// transfer or fell silent after the last good slice.
TEST_P(RomReadFails, ReportsAndKeepsTheWholeBanks) {
    const ReadFailure& c = GetParam();
    harness::Run r = read_rom(SMALL, "game", SMALL_CART + c.faults);
    EXPECT_EQ(r.status, 1);
    Screen s = screen_of(r, read_announcement("game.gb"));
    EXPECT_TRUE(s.announced) << r.out;
    // The total stays that of the full 64 KB cartridge, so the figures printed before the fault
    // must match those of a complete read.
    expect_read_progress(s, 4 * 256);
    EXPECT_EQ(s.tail, c.message + "\n");
    EXPECT_EQ(r.files(), Names{"game.gb"});
    // For 0 banks the expected contents are empty: the file is there but holds nothing.
    EXPECT_TRUE(same_bytes(r.file("game.gb"), rom(64).substr(0, c.banks_kept * BANK)));
    EXPECT_EQ(start_packets(r).size(), c.start_packets);
    EXPECT_EQ(data_packets(r).size(), 0u);
    std::vector<uint8_t> answers = r.host_bytes();
    EXPECT_EQ(harness::count(answers, NAK), c.naks);
    if (c.last_byte < 0) {
        EXPECT_TRUE(answers.empty());
    } else {
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), c.last_byte);
        // END must be sent exactly once when the host gives up, and not at all when the transfer
        // ended for another reason.
        EXPECT_EQ(harness::count(answers, END), c.last_byte == END ? 1u : 0u);
    }
}

// Wrong answers to the start packet are retried until ten packets have gone out, but silence ends
// the read after one. For a damaged slice the host sends nine NAKs and answers the tenth bad
// packet with END, which is why TenDamaged expects 9 NAKs and not 10. Ten repeats end the same way
// without a NAK.
INSTANTIATE_TEST_SUITE_P(
    Faults, RomReadFails,
    ::testing::Values(
        ReadFailure{"StartTenAcks", "fault start 10 ack", ">Timeout!", 0, 10, 0, -1},
        ReadFailure{"StartTenNaks", "fault start 10 nak", ">Timeout!", 0, 10, 0, -1},
        ReadFailure{"StartTenDamaged", "fault start 10 damage", ">Timeout!", 0, 10, 0, -1},
        ReadFailure{"StartTenOtherType", "fault start 10 type 3", ">Timeout!", 0, 10, 0, -1},
        ReadFailure{"StartTenLastPackets", "fault start 10 last", ">Timeout!", 0, 10, 0, -1},
        ReadFailure{"StartSilence", "fault start 1 silence", ">Timeout!", 0, 1, 0, -1},
        ReadFailure{"StartEnd", "fault start 1 end", ">Canceled.", 0, 1, 0, -1},
        ReadFailure{"StartShortWrite", "short-write 1", ">Error sending data to device.", 0, 1, 0,
                    -1},
        ReadFailure{"FirstPacketSliceOne", "fault slice 0 0 1 wrong 0 1", ">Canceled.", 0, 1, 0,
                    END},
        ReadFailure{"FirstPacketBankOne", "fault slice 0 0 1 wrong 1 0", ">Canceled.", 0, 1, 0,
                    END},
        ReadFailure{"SliceSkipped", "fault slice 2 9 1 wrong 2 10", ">Canceled.", 2, 1, 0, END},
        ReadFailure{"TenDamaged", "fault slice 1 5 10 damage", ">Canceled.", 1, 1, 9, END},
        ReadFailure{"TenStrayBytes", "fault slice 1 5 10 byte 42", ">Canceled.", 1, 1, 9, END},
        ReadFailure{"TenRepeats", "fault slice 1 5 10 repeat", ">Canceled.", 1, 1, 0, END},
        // A damaged packet between repeats does not start their count again.
        ReadFailure{"TenRepeatsAroundADamagedOne",
                    "fault slice 1 5 5 repeat\nfault slice 1 5 1 damage\nfault slice 1 5 5 repeat",
                    ">Canceled.", 1, 1, 1, END},
        // Slice 255 of bank 0 where slice 0 of bank 1 is due is no repeat.
        ReadFailure{"LastSliceAgainAtBankStart", "fault slice 1 0 1 repeat", ">Canceled.", 1, 1, 0,
                    END},
        // The early last packet completes bank 2, which is kept.
        ReadFailure{"LastPacketOneBankEarly", "fault slice 2 255 1 last", ">Canceled.", 3, 1, 0,
                    ACK},
        ReadFailure{"LastPacketMidBank", "fault slice 1 100 1 last", ">Canceled.", 1, 1, 0, ACK},
        ReadFailure{"DeviceEnds", "fault slice 1 7 1 end", ">Canceled.", 1, 1, 0, ACK},
        ReadFailure{"Silence", "fault slice 1 7 1 silence", ">Timeout!", 1, 1, 0, ACK},
        ReadFailure{"PacketCutShort", "fault slice 1 7 1 split 36 4000", ">Timeout!", 1, 1, 0,
                    ACK}),
    [](const auto& row) { return row.param.name; });

// The directory does not exist, so creating the file fails. The port is opened before that, so the
// test asks that it is closed again and that no byte went out in between.
TEST(RomRead, FileThatCannotBeCreatedIsReportedBeforeAnythingIsSent) {
    harness::Run r = read_rom({}, "nodir/game", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              harness::banner() + read_announcement("nodir/game.gb") + ">Error opening file.\n");
    EXPECT_FALSE(wire_has(r, 'H'));
    Names calls = r.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "FT_Open 0");
    EXPECT_EQ(calls.back(), "FT_Close");
    EXPECT_TRUE(r.files().empty());
}

// An earlier file of the target's name, unlike the cartridge and longer than it.
const std::string OLD_DUMP = rom(128, 9);

struct KeptCase {
    std::string name;
    std::string faults;
    std::string message;
};

class RomReadExistingFile : public ::testing::TestWithParam<KeptCase> {};

// An old file changes the outcome of a failed read: it stays byte for byte and the whole banks
// that did arrive are dropped. The row LastPacketOneBankEarly would leave three banks if no file
// had been there.
TEST_P(RomReadExistingFile, SurvivesAFailedRead) {
    const KeptCase& c = GetParam();
    harness::Run r = read_rom(SMALL, "game", SMALL_CART + c.faults, {{"game.gb", OLD_DUMP}});
    EXPECT_EQ(r.status, 1);
    Screen s = screen_of(r, read_announcement("game.gb"));
    EXPECT_TRUE(s.announced) << r.out;
    // The extra line is printed only when there was a file to keep; RomReadFails expects the
    // message alone.
    EXPECT_EQ(s.tail, c.message + "\n>Existing file kept unchanged.\n");
    EXPECT_EQ(r.files(), Names{"game.gb"});
    EXPECT_TRUE(same_bytes(r.file("game.gb"), OLD_DUMP));
}

// The Silence row fails on the very last packet, after 1023 of 1024 slices, to show that even a
// nearly complete dump does not replace the old file.
INSTANTIATE_TEST_SUITE_P(
    Faults, RomReadExistingFile,
    ::testing::Values(KeptCase{"StartTimeout", "fault start 10 damage", ">Timeout!"},
                      KeptCase{"DeviceEnds", "fault slice 1 7 1 end", ">Canceled."},
                      KeptCase{"TenDamaged", "fault slice 1 5 10 damage", ">Canceled."},
                      KeptCase{"LastPacketOneBankEarly", "fault slice 2 255 1 last", ">Canceled."},
                      KeptCase{"Silence", "fault slice 3 255 1 silence", ">Timeout!"}),
    [](const auto& row) { return row.param.name; });

// The old file is 128 KB and the new dump 64 KB, so the exact comparison also shows that no tail
// of the old contents remains.
TEST(RomRead, ExistingFileIsReplacedAfterASuccess) {
    harness::Run r = read_rom(SMALL, "game", SMALL_CART, {{"game.gb", OLD_DUMP}});
    expect_dump(r, "game.gb", rom(64));
}

struct EmptyName {
    std::string name;
    std::string action;
};

class RomEmptyName : public ::testing::TestWithParam<EmptyName> {};

// Unlike a name in a missing directory, an empty name is refused before the announcement is
// printed, and the wire record has to be completely empty.
TEST_P(RomEmptyName, LeavesTheDeviceAlone) {
    Case c;
    c.args = {GetParam().action, ""};
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, harness::banner() + ">Error opening file.\n");
    EXPECT_TRUE(r.wire.empty());
    EXPECT_TRUE(r.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Actions, RomEmptyName,
                         ::testing::Values(EmptyName{"Read", "--read-rom"},
                                           EmptyName{"Write", "--write-rom"}),
                         [](const auto& row) { return row.param.name; });

// Ctrl-C during a read: the signal is raised inside the device model at the
// point the fault names.
struct ReadInterrupt {
    std::string name;
    std::string faults;
    bool existing; // a file of the target's name was there before
    // 1 when the first signal is handled and the transfer is wound up. A second signal kills the
    // process, which shows as 128 plus the signal number: 130 for INT and 143 for TERM.
    int status;
    size_t banks_kept; // without an earlier file
};

class RomReadInterrupt : public ::testing::TestWithParam<ReadInterrupt> {};

// There are three outcomes for the directory: an old file survives unchanged, a handled signal
// leaves the whole banks under the name, and a killed run without an old file leaves nothing at
// all.
TEST_P(RomReadInterrupt, EndsTheTransferAndLeavesNoTemporaryFile) {
    const ReadInterrupt& c = GetParam();
    std::vector<std::pair<std::string, std::string>> files;
    if (c.existing) files.emplace_back("game.gb", OLD_DUMP);
    harness::Run r = read_rom(SMALL, "game", SMALL_CART + c.faults, files);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.existing) {
        EXPECT_EQ(r.files(), Names{"game.gb"});
        EXPECT_TRUE(same_bytes(r.file("game.gb"), OLD_DUMP));
    } else if (c.status == 1) {
        EXPECT_EQ(r.files(), Names{"game.gb"});
        EXPECT_TRUE(same_bytes(r.file("game.gb"), rom(64).substr(0, c.banks_kept * BANK)));
    } else {
        // Nothing under the target name and no temporary file either, even though the process had
        // no chance to finish normally.
        EXPECT_TRUE(r.files().empty());
    }
    if (c.status != 1) return; // killed: its output and transcript may be cut short
    Screen s = screen_of(r, read_announcement("game.gb"));
    EXPECT_EQ(s.tail, c.existing ? ">Canceled.\n>Existing file kept unchanged.\n" : ">Canceled.\n");
    std::vector<uint8_t> answers = r.host_bytes();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), END);
    // The END is the one answer that is not an ACK. With the signal during the start exchange the
    // host still has to finish with END.
    EXPECT_EQ(harness::count(answers, ACK), answers.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RomReadInterrupt,
    ::testing::Values(
        ReadInterrupt{"Int", "fault slice 1 7 1 signal INT", false, 1, 1},
        ReadInterrupt{"Term", "fault slice 1 7 1 signal TERM", false, 1, 1},
        ReadInterrupt{"IntDuringStart", "fault start 1 signal INT", false, 1, 0},
        ReadInterrupt{"IntExistingFile", "fault slice 1 7 1 signal INT", true, 1, 0},
        ReadInterrupt{"SecondInt", "fault slice 1 7 1 signal INT 2", false, 128 + 2, 0},
        ReadInterrupt{"SecondIntExistingFile", "fault slice 1 7 1 signal INT 2", true, 128 + 2, 0},
        ReadInterrupt{"SecondTerm", "fault slice 1 7 1 signal TERM 2", false, 128 + 15, 0}),
    [](const auto& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// ROM write

// An erased 8 MB flash, saved when the port closes.
const char* const ERASED_FLASH = "flash-erased 8192\nsave-flash flash.bin\n";

// The name and the size stand on lines of their own, and the first line ends in a space before its
// line break. The whole text has to match for the announcement to be recognised.
std::string write_announcement(const std::string& name, int kb) {
    return "Writing data to ROM from file: \n" + name + "\nFile size: " + std::to_string(kb) +
           " KB\n";
}

// Today's exchange exactly: without the status exchange of the checks before a write.
harness::Run write_rom(const std::string& image, const std::string& faults, Names options = {}) {
    Case c;
    c.args = {"--write-rom", "-nocheck"};
    c.args.insert(c.args.end(), options.begin(), options.end());
    c.args.push_back("img.gb");
    // ERASED_FLASH ends in a line break, so the faults can follow directly as further scenario
    // lines.
    c.scenario = ERASED_FLASH + faults;
    c.files = {{"img.gb", image}};
    return harness::run(c);
}

// Each percentage from 1 up to `last`, once and in order.
void expect_write_progress(const Screen& s, int last) {
    // A write prints a percentage only when it changes, unlike a read, which prints one for each
    // slice. With last at 0 the expected list is empty, which fits a write that failed before any
    // progress.
    std::vector<int> want;
    for (int i = 1; i <= last; i++)
        want.push_back(i);
    EXPECT_EQ(s.figures, want);
}

// Operation 2 marks a write, where a read sends 0. The dap byte is fixed at 3 here because no
// option may change it for a write.
void expect_write_start(const Packet& p, int banks, uint8_t algorithm) {
    ASSERT_EQ(p.size(), 72u);
    EXPECT_TRUE(emu::sealed(p.data()));
    EXPECT_EQ(p[1], PKT_CONFIG);
    EXPECT_EQ(p[2], 2) << "operation";
    EXPECT_EQ(p[3], 0) << "mbc";
    EXPECT_EQ(p[4], algorithm) << "algorithm";
    EXPECT_EQ(p[5], 3) << "dap";
    // Moves bytes 6 and 7 to the place where bank_of looks for them. The value is the last bank
    // number: 1 for the 2 banks of 32 KB and 511 for the 512 banks of 8 MB.
    EXPECT_EQ(bank_of(Packet{0, 0, 0, 0, p[6], p[7]}), banks - 1);
    EXPECT_EQ(std::count(p.begin() + 8, p.begin() + 70, 0), 62);
}

class RomWriteImage : public ::testing::TestWithParam<int> {};

// Follows a faultless write from the start packet to the contents of the flash. The 8192 KB row
// fills the emulated flash completely and needs both bytes of the bank number.
TEST_P(RomWriteImage, LandsInTheFlashPacketByPacket) {
    const int kb = GetParam();
    const int banks = kb / 16;
    const std::string image = rom(kb, 7);
    harness::Run r = write_rom(image, "");
    // A write's output can be long, so failures show just its first 300 characters.
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
    Screen s = screen_of(r, write_announcement("img.gb", kb));
    EXPECT_TRUE(s.announced) << r.out.substr(0, 300);
    expect_write_progress(s, 100);
    EXPECT_EQ(s.tail, "Success!\n");
    EXPECT_TRUE(flash_holds(r, image, image.size() / SLICE));
    EXPECT_EQ(sorted(r.files()), (Names{"flash.bin", "img.gb"}));

    std::vector<Packet> starts = start_packets(r);
    ASSERT_EQ(starts.size(), 1u);
    expect_write_start(starts[0], banks, 0);
    // In a write the host sends packets only; the control bytes come from the device.
    EXPECT_TRUE(r.host_bytes().empty());
    std::vector<Packet> data = data_packets(r);
    ASSERT_EQ(data.size(), static_cast<size_t>(banks) * 256);
    for (size_t i = 0; i < data.size(); i++) {
        const Packet& p = data[i];
        // Only the final packet carries the last-data type. For 32 KB that is packet 511, slice
        // 255 of bank 1, while packet 300 is an ordinary one for bank 1, slice 44.
        uint8_t type = i + 1 == data.size() ? PKT_LAST_DATA : PKT_DATA;
        bool ok = p.size() == 72 && emu::sealed(p.data()) && p[1] == type &&
                  p[3] == static_cast<uint8_t>(i % 256) &&
                  bank_of(p) == static_cast<int>(i / 256) &&
                  std::string(p.begin() + 6, p.begin() + 70) == image.substr(i * SLICE, SLICE);
        if (!ok) {
            ADD_FAILURE() << "data packet " << i << ": type " << int(p[1]) << ", bank "
                          << bank_of(p) << ", slice " << int(p[3]);
            // One wrong packet usually means that all later ones are shifted too, and an 8 MB
            // image has 131072 of them.
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RomWriteImage, ::testing::Values(32, 8192),
                         [](const auto& row) { return "Rom" + std::to_string(row.param) + "K"; });

struct WriteStart {
    std::string name;
    Names options;
    uint8_t algorithm;
};

class RomWriteStart : public ::testing::TestWithParam<WriteStart> {};

// The device ends the exchange at once, so only the start packet is looked at. A write canceled by
// the device is reported as result 15.
TEST_P(RomWriteStart, AsksForSelectorThreeWhateverTheOptions) {
    const WriteStart& c = GetParam();
    harness::Run r = write_rom(rom(32), "fault start 1 end\n", c.options);
    std::vector<Packet> starts = start_packets(r);
    ASSERT_EQ(starts.size(), 1u);
    expect_write_start(starts[0], 2, c.algorithm);
    EXPECT_EQ(screen_of(r, write_announcement("img.gb", 32)).tail, ">> ERROR Write ROM: 15\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Options, RomWriteStart,
                         ::testing::Values(WriteStart{"NoOption", {}, 0},
                                           WriteStart{"Longer", {"-longer"}, 0},
                                           WriteStart{"Default", {"-default"}, 0},
                                           WriteStart{"Datapoll", {"-datapoll"}, 0},
                                           WriteStart{"TwelveBit", {"-12bit"}, 1}),
                         [](const auto& row) { return row.param.name; });

struct Refusal {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
};

class RomWriteRefuses : public ::testing::TestWithParam<Refusal> {};

// The port is opened before the image is examined, so each refusal must still close it, and
// exactly once. Neither side may have sent anything by then.
TEST_P(RomWriteRefuses, SendsNothingAndClosesThePort) {
    const Refusal& c = GetParam();
    Case k;
    // With the checks before a write the image is refused before the port opens at all.
    k.args = {"--write-rom", "-nocheck", "img.gb"};
    k.scenario = ERASED_FLASH;
    k.files = c.files;
    harness::Run r = harness::run(k);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, harness::banner() + c.message + "\n");
    EXPECT_FALSE(wire_has(r, 'H'));
    EXPECT_FALSE(wire_has(r, 'D'));
    Names calls = r.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "FT_Open 0");
    EXPECT_EQ(calls.back(), "FT_Close");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_Close"), 1);
}

// A whole number of banks is not enough to be accepted: 48 KB is three banks and is still refused.
// The Missing row supplies no file, so it gets the message for opening instead of the one for the
// size.
INSTANTIATE_TEST_SUITE_P(
    Images, RomWriteRefuses,
    ::testing::Values(Refusal{"Size48K", {{"img.gb", rom(48)}}, ">Bad file size."},
                      Refusal{"OneByteOver32K", {{"img.gb", rom(32) + "x"}}, ">Bad file size."},
                      Refusal{"Empty", {{"img.gb", ""}}, ">Bad file size."},
                      Refusal{"Missing", {}, ">Error opening file."}),
    [](const auto& row) { return row.param.name; });

// A 32 KB image under faults: 2 banks, 512 slices.
struct WriteFault {
    std::string name;
    std::string faults;
    // In these rows 15 stands for a stop by the device or by too many retries, -1 for a start
    // exchange without success or for silence, and -5 for a short write.
    int code; // the reported result; 1: success
    size_t start_packets;
    size_t data_packets; // repeats included
    // Rows that have no slice to examine put -1 here and 0 in probe_sends, which switches the
    // probe off.
    int probe_bank, probe_slice;
    size_t probe_sends; // how often the probed slice went out, always the same packet
    size_t landed;      // slices programmed, from the first
};

class RomWriteFaults : public ::testing::TestWithParam<WriteFault> {};

// Compares the packets sent with the slices that landed. With ten refusals of slice 200 in bank 1,
// 256 + 200 = 456 slices land and 456 + 10 = 466 packets go out.
TEST_P(RomWriteFaults, RetryOrStopAsCounted) {
    const WriteFault& c = GetParam();
    const std::string image = rom(32, 7);
    harness::Run r = write_rom(image, c.faults);
    EXPECT_EQ(r.status, c.code == 1 ? 0 : 1);
    Screen s = screen_of(r, write_announcement("img.gb", 32));
    EXPECT_TRUE(s.announced) << r.out.substr(0, 300);
    if (c.code == 1) {
        expect_write_progress(s, 100);
        EXPECT_EQ(s.tail, "Success!\n");
    } else {
        // Where a failed write stops is not fixed here. The last figure printed is taken as the
        // end, and what is checked is that the figures run up to it from 1 without a gap or a
        // repeat.
        expect_write_progress(s, s.figures.empty() ? 0 : s.figures.back());
        EXPECT_EQ(s.tail, ">> ERROR Write ROM: " + std::to_string(c.code) + "\n");
    }
    EXPECT_EQ(start_packets(r).size(), c.start_packets);
    std::vector<Packet> data = data_packets(r);
    EXPECT_EQ(data.size(), c.data_packets);
    if (c.probe_sends > 0) {
        std::vector<Packet> probed;
        for (const Packet& p : data)
            if (bank_of(p) == c.probe_bank && p[3] == c.probe_slice) probed.push_back(p);
        EXPECT_EQ(probed.size(), c.probe_sends);
        // A retry has to be the same packet byte for byte. If no packet matched, the loop does not
        // run and front() is not reached; the count above has then already failed.
        for (const Packet& p : probed)
            EXPECT_EQ(p, probed.front());
    }
    EXPECT_TRUE(flash_holds(r, image, c.landed));
    EXPECT_EQ(sorted(r.files()), (Names{"flash.bin", "img.gb"}));
}

// The retry count restarts at each slice within a bank but not at a bank's first slice. Six
// refusals of slice 255 plus four of the next slice 0 make ten and stop the write after 262 + 4 =
// 266 packets. With three instead of four it succeeds with 512 + 9 = 521, and six on each of two
// slices within a bank give 524.
INSTANTIATE_TEST_SUITE_P(
    Faults, RomWriteFaults,
    ::testing::Values(
        WriteFault{"StartNineNaks", "fault start 9 nak", 1, 10, 512, -1, -1, 0, 512},
        WriteFault{"StartNineStrayBytes", "fault start 9 byte 42", 1, 10, 512, -1, -1, 0, 512},
        WriteFault{"StartTenNaks", "fault start 10 nak", -1, 10, 0, -1, -1, 0, 0},
        WriteFault{"StartTenStrayBytes", "fault start 10 byte 42", -1, 10, 0, -1, -1, 0, 0},
        WriteFault{"StartEnd", "fault start 1 end", 15, 1, 0, -1, -1, 0, 0},
        WriteFault{"StartSilence", "fault start 1 silence", -1, 1, 0, -1, -1, 0, 0},
        WriteFault{"StartShortWrite", "short-write 1", -5, 1, 0, -1, -1, 0, 0},
        WriteFault{"NineNaks", "fault slice 0 5 9 nak", 1, 1, 521, 0, 5, 10, 512},
        WriteFault{"NineNaksOnTheLastPacket", "fault slice 1 255 9 nak", 1, 1, 521, 1, 255, 10,
                   512},
        WriteFault{"TenNaks", "fault slice 1 200 10 nak", 15, 1, 466, 1, 200, 10, 456},
        WriteFault{"TenStrayBytes", "fault slice 1 200 10 byte 42", 15, 1, 466, 1, 200, 10, 456},
        // The count that slice 255 left is where slice 0 of the next bank starts.
        WriteFault{"RetriesCarryAcrossBanks", "fault slice 0 255 6 nak\nfault slice 1 0 4 nak", 15,
                   1, 266, 1, 0, 4, 256},
        WriteFault{"NineRetriesAcrossBanks", "fault slice 0 255 6 nak\nfault slice 1 0 3 nak", 1, 1,
                   521, 1, 0, 4, 512},
        WriteFault{"RetriesStartAgainWithinABank", "fault slice 0 3 6 nak\nfault slice 0 4 6 nak",
                   1, 1, 524, 0, 4, 7, 512},
        WriteFault{"DeviceEnds", "fault slice 0 5 1 end", 15, 1, 6, 0, 5, 1, 5},
        WriteFault{"Silence", "fault slice 1 9 1 silence", -1, 1, 266, 1, 9, 1, 265},
        // Write 40 is the packet of slice 38; the device never sees it whole.
        WriteFault{"ShortWrite", "short-write 40", -5, 1, 39, 0, 38, 1, 38}),
    [](const auto& row) { return row.param.name; });

// Ctrl-C during a write: the current slice goes out as the last packet.
struct WriteInterrupt {
    std::string name;
    std::string faults;
    int status;
    // For the rows in which a second signal kills the process these stay 0 and are not looked at.
    int cancel_bank, cancel_slice; // the slice of the cancel-marked packet
};

class RomWriteInterrupt : public ::testing::TestWithParam<WriteInterrupt> {};

// The signal comes while the device handles one slice, and the following slice carries the mark.
// After a signal at slice 7 the host sends slice 8 as the last packet and then stops.
TEST_P(RomWriteInterrupt, SendsTheCancelMarkAndFails) {
    const WriteInterrupt& c = GetParam();
    const std::string image = rom(32, 7);
    harness::Run r = write_rom(image, c.faults);
    EXPECT_EQ(r.status, c.status) << r.out.substr(0, 300);
    // A killed run may or may not have saved the flash, so flash.bin is allowed but not required.
    // Any other name would be a leftover.
    for (const std::string& f : r.files())
        EXPECT_TRUE(f == "img.gb" || f == "flash.bin") << f;
    EXPECT_TRUE(same_bytes(r.file("img.gb"), image));
    if (c.status != 1) return; // killed: its output and transcript may be cut short
    EXPECT_EQ(screen_of(r, write_announcement("img.gb", 32)).tail, ">> ERROR Write ROM: 15\n");
    std::vector<Packet> data = data_packets(r);
    // Nothing may follow the marked packet. For bank 0, slice 8 that makes 9 packets; for bank 1,
    // slice 0 it is 257.
    ASSERT_EQ(data.size(), static_cast<size_t>(c.cancel_bank * 256 + c.cancel_slice + 1));
    for (size_t i = 0; i + 1 < data.size(); i++)
        EXPECT_EQ(data[i][1], PKT_DATA) << "packet " << i;
    const Packet& last = data.back();
    EXPECT_TRUE(emu::sealed(last.data()));
    EXPECT_EQ(last[1], PKT_LAST_DATA);
    EXPECT_EQ(bank_of(last), c.cancel_bank);
    EXPECT_EQ(last[3], c.cancel_slice);
    size_t at =
        (static_cast<size_t>(c.cancel_bank) * 256 + static_cast<size_t>(c.cancel_slice)) * SLICE;
    // The marked packet still carries the true data of its slice, not filler: for slice 8 of bank
    // 0 the 64 bytes from offset 512.
    EXPECT_EQ(std::string(last.begin() + 6, last.begin() + 70), image.substr(at, SLICE));
}

// A signal at slice 255 of bank 0 moves the mark into the next bank, to slice 0 of bank 1. One
// during the start exchange still lets a single data packet out, slice 0 of bank 0 with the mark.
INSTANTIATE_TEST_SUITE_P(
    Signals, RomWriteInterrupt,
    ::testing::Values(
        WriteInterrupt{"Int", "fault slice 0 7 1 signal INT", 1, 0, 8},
        WriteInterrupt{"Term", "fault slice 0 7 1 signal TERM", 1, 0, 8},
        WriteInterrupt{"IntDuringStart", "fault start 1 signal INT", 1, 0, 0},
        WriteInterrupt{"IntOnTheLastSliceOfABank", "fault slice 0 255 1 signal INT", 1, 1, 0},
        WriteInterrupt{"SecondInt", "fault slice 0 7 1 signal INT 2", 128 + 2, 0, 0},
        WriteInterrupt{"SecondTerm", "fault slice 0 7 1 signal TERM 2", 128 + 15, 0, 0}),
    [](const auto& row) { return row.param.name; });

} // namespace
