// --status, --get-rom-size and --get-ram-size as whole runs against the emulator,
// with cartridges made from small header-only ROM fixtures.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Case;

// The cartridge header fields the device copies into its status reply.
struct Header {
    std::string title = "TETRIS"; // at most 16 bytes; the rest stays NUL
    uint8_t cgb = 0x00;           // 0x143, also the 16th title byte
    uint8_t sgb = 0x00;           // 0x146
    uint8_t type = 0x11;          // 0x147
    uint8_t rom_code = 0x05;      // 0x148
    uint8_t ram_code = 0x02;      // 0x149
    uint16_t checksum = 0x4E8A;   // 0x14E-0x14F, high byte first
};

// Builds the 336 bytes from 0x000 to 0x14F, zero except for the header fields. The logo area stays
// zero too, so this image would not pass a logo check of its own contents: the `logo 1` line in
// kDevice is what gives the reports below a correct logo to start from.
std::string fixture_rom(const Header& h) {
    std::string rom(0x150, '\0');
    // Takes out as many bytes as it puts in, so the image keeps its length and the offsets below
    // stay right. A title of 16 bytes ends at 0x143; a longer one would run into the fields after
    // it.
    rom.replace(0x134, h.title.size(), h.title);
    // Has to come after the title: 0x134 + 15 is 0x143, so the flag takes the place of a 16th
    // title character.
    rom[0x143] = static_cast<char>(h.cgb);
    rom[0x146] = static_cast<char>(h.sgb);
    rom[0x147] = static_cast<char>(h.type);
    rom[0x148] = static_cast<char>(h.rom_code);
    rom[0x149] = static_cast<char>(h.ram_code);
    // High byte first: 0x4E8A becomes 4E here and 8A in the next byte. The two differ, so a
    // program that swapped them would print 0x8a4e and fail the exact comparisons.
    rom[0x14E] = static_cast<char>(h.checksum >> 8);
    rom[0x14F] = static_cast<char>(h.checksum & 0xFF);
    return rom;
}

// The device side is pinned too, so that the emulator's defaults do not leak in.
const char* const kDevice = "version 01 23\nmanufacturer BF\nchip B7\nboot-block 0\nlogo 1\n";

// Runs the program with `args` on a cartridge whose header is `h`. The fixture goes into the run's
// files as cart.gb, the name that the scenario's first line loads, so the two names must stay the
// same.
harness::Run run_on(const Header& h, const std::string& scenario, std::vector<std::string> args) {
    Case c;
    c.args = std::move(args);
    // The case's own lines come last because they override the pinned ones: `logo 0` after
    // kDevice's `logo 1` gives the report of an incorrect logo. With kDevice last, such cases
    // would see the pinned values instead.
    c.scenario = std::string("rom cart.gb\n") + kDevice + scenario;
    c.files = {{"cart.gb", fixture_rom(h)}};
    return harness::run(c);
}

// The status request spelled out byte by byte, so that the wire test compares against fixed
// literals and not against the program's own packet building. Bytes 3 to 69 stay zero. The lambda
// runs once, which lets the finished string be const.
const std::string kStatusRequest = [] {
    std::string p(72, '\0');
    p[0] = DATA;
    p[1] = PKT_STATUS;
    p[2] = 0x01;
    p[70] = static_cast<char>(0x99);
    p[71] = 0x36;
    return p;
}();

// --- the report ---------------------------------------------------------------

// The report of the baseline fixture up to the chip line, and the two endings.
const std::string kHead = harness::banner() + "\n"
                                              "--Device information--\n"
                                              "Device firmware version:01.23\n"
                                              "--Cartridge information--\n"
                                              "FLASH memory manufacturer ID:0xbf\n"
                                              "FLASH memory manufacturer name:SST\n"
                                              "FLASH memory chip ID: 0xb7\n";
// Follows from the defaults in Header: type 0x11 prints as ROM+MBC3, ROM code 0x05 as 1MB, RAM
// code 0x02 as 8KB. A change to a default needs the same change here. The title line is padded
// with blanks to 16 characters, so the ten after TETRIS are part of the expected output.
const std::string kContent = "--ROM/FLASH content information--\n"
                             "Game logo signature is correct.\n"
                             "Game title:TETRIS          \n"
                             "Designed for Color GB: NO\n"
                             "Designed for Super GB: NO\n"
                             "Cartridge type: ROM+MBC3\n"
                             "ROM size: 1MB\n"
                             "RAM size: 8KB\n"
                             "Checksum: 0x4e8a\n";
// Stands in place of the whole content section when the logo is wrong: no title, type, sizes or
// checksum follow. It comes straight after kHead, while kContent has an empty line or the boot
// block line before it.
const std::string kNoContent = "Game logo signature is incorrect.\n"
                               "Cartridge is blank, damaged or not connected.\n";

// One run on the baseline fixture: the arguments, the scenario lines that differ from kDevice, and
// the complete standard output expected.
struct LayoutCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores
    // and wants no name twice in a suite.
    const char* name;
    std::vector<std::string> args;
    std::string scenario;
    std::string out;
};

// GoogleTest finds this overload by the argument's type and calls it to show the parameter;
// without it a failure would print the struct as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StatusLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares the whole output, so an extra or lost empty line fails too. The exit status is 0 even
// for a wrong logo: a blank or unseated cartridge is a report, not an error.
TEST_P(StatusLayout, WholeOutputExact) {
    const LayoutCase& c = GetParam();
    harness::Run r = run_on(Header{}, c.scenario, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// kHead stops after the chip line, and what comes next depends on the row. With a correct logo it
// is an empty line, or the boot block line in its place if -showbbl is given; with a wrong logo it
// is nothing, or that same boot block line. Logo values 0 and 2 give the same text, so a nonzero
// value is not enough to count as correct. -showbbl stands both before and after --status, as its
// place must not matter.
INSTANTIATE_TEST_SUITE_P(
    Logo, StatusLayout,
    ::testing::Values(LayoutCase{"CorrectLogo", {"--status"}, "", kHead + "\n" + kContent},
                      // Without -showbbl the lock state is not shown, even when locked.
                      LayoutCase{"CorrectLogoLockedNotAsked",
                                 {"--status"},
                                 "boot-block 1\n",
                                 kHead + "\n" + kContent},
                      LayoutCase{"CorrectLogoShowLocked",
                                 {"-showbbl", "--status"},
                                 "boot-block 1\n",
                                 kHead + "Boot Block Status: Locked!\n" + kContent},
                      LayoutCase{"CorrectLogoShowUnlocked",
                                 {"--status", "-showbbl"},
                                 "boot-block 0\n",
                                 kHead + "Boot Block Status: Unlocked\n" + kContent},
                      LayoutCase{"LogoZero", {"--status"}, "logo 0\n", kHead + kNoContent},
                      LayoutCase{"LogoTwo", {"--status"}, "logo 2\n", kHead + kNoContent},
                      LayoutCase{"LogoZeroShowLocked",
                                 {"-showbbl", "--status"},
                                 "logo 0\nboot-block 1\n",
                                 kHead + "Boot Block Status: Locked!\n" + kNoContent},
                      LayoutCase{"LogoTwoShowUnlocked",
                                 {"--status", "-showbbl"},
                                 "logo 2\n",
                                 kHead + "Boot Block Status: Unlocked\n" + kNoContent}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// Without a `logo` line the device reports the logo check of what its flash
// holds, so that an erased cartridge looks erased.
struct FlashLogo {
    const char* name;
    std::string scenario; // whole: no fixture, no pinned device
    // Which of the two logo lines the report must hold.
    bool correct;
};

void PrintTo(const FlashLogo& c, std::ostream* os) { *os << c.name; }

class StatusOfTheFlash : public ::testing::TestWithParam<FlashLogo> {};

// Calls harness::run directly, because run_on would add kDevice and its `logo 1` line would decide
// the answer in place of the flash. The remaining report then rests on the emulator's defaults, so
// only the logo line is looked for.
TEST_P(StatusOfTheFlash, ReportsItsLogoCheck) {
    Case c;
    c.args = {"--status"};
    c.scenario = GetParam().scenario;
    harness::Run r = harness::run(c);
    EXPECT_EQ(r.status, 0) << r.out;
    // Neither text is contained in the other, since "is " comes right before the word that
    // differs; a search for the "correct" line cannot match the "incorrect" one.
    const std::string line = GetParam().correct ? "Game logo signature is correct.\n"
                                                : "Game logo signature is incorrect.\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// OneLogoByteOff changes a single byte of a generated game, at 133, the last of the logo in a Game
// Boy header (0x104 to 0x133), so a comparison that stops one byte early fails here. The last two
// rows show that a `logo` line wins in both directions: over flash with a good logo and over
// erased flash.
INSTANTIATE_TEST_SUITE_P(
    Logo, StatusOfTheFlash,
    ::testing::Values(FlashLogo{"DefaultCartridge", "", true},
                      FlashLogo{"GeneratedGame", "rom-generate 64\n", true},
                      FlashLogo{"ErasedFlash", "flash-erased 64\n", false},
                      FlashLogo{"ErasedFlashOfTheDefaultSize", "flash-erased 1024\n", false},
                      FlashLogo{"OneLogoByteOff", "rom-generate 64\nheader 133 3F\n", false},
                      FlashLogo{"NoFlashAtAll", "flash-erased 0\n", false},
                      // The scenario's own word wins, as for a cartridge not seated.
                      FlashLogo{"ToldNotSeated", "logo 0\n", false},
                      FlashLogo{"ToldRightOverErasedFlash", "flash-erased 64\nlogo 1\n", true}),
    [](const ::testing::TestParamInfo<FlashLogo>& i) { return std::string(i.param.name); });

// What each value looks like once printed.
struct Shown {
    // The rows fill these by position, and since each is a string, two swapped values still
    // compile. `chip` carries its own leading blank (" 0xa4") because the label in the report ends
    // at the colon; `title` must be padded to 16 characters.
    std::string version, maker_id, maker, chip, title, color, super, type, rom, ram, checksum;
};

// Lays the values out as a report with a correct logo and no boot block line, so it fits only runs
// without -showbbl. An empty `rom` or `ram` leaves the label and its trailing blank, as in "ROM
// size: ".
std::string correct_logo_report(const Shown& s) {
    return harness::banner() + "\n--Device information--\nDevice firmware version:" + s.version +
           "\n--Cartridge information--\nFLASH memory manufacturer ID:" + s.maker_id +
           "\nFLASH memory manufacturer name:" + s.maker + "\nFLASH memory chip ID:" + s.chip +
           "\n\n--ROM/FLASH content information--\nGame logo signature is correct.\nGame title:" +
           s.title + "\nDesigned for Color GB: " + s.color + "\nDesigned for Super GB: " + s.super +
           "\nCartridge type: " + s.type + "\nROM size: " + s.rom + "\nRAM size: " + s.ram +
           "\nChecksum: " + s.checksum + "\n";
}

struct ValueCase {
    const char* name;
    // Filled by position: title, colour flag, Super GB flag, type, ROM code, RAM code, checksum.
    Header header;
    // Only the lines that differ from kDevice. An empty one leaves version 01 23, manufacturer BF
    // and chip B7, which print as 01.23, 0xbf with SST, and 0xb7.
    std::string scenario;
    Shown shown;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class StatusValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StatusValues, WholeOutputExact) {
    const ValueCase& c = GetParam();
    harness::Run r = run_on(c.header, c.scenario, {"--status"});
    EXPECT_EQ(r.out, correct_logo_report(c.shown));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Each half of a version byte prints as a decimal number of its own: 1A 23 is 1, 10, 2, 3 and
// reads 110.23, and FF FF reads 1515.1515. The flags are matched as whole values: 0x80 gives YES
// for colour but 0xC0 gives NO, and 0x03 gives YES for Super GB but 0x02 gives NO. In
// "POKEMON-RED.V\xE9" the hyphen, the dot and the last letter turn into blanks, then one NUL and
// the 0xC0 flag byte fill the title up to 16.
INSTANTIATE_TEST_SUITE_P(
    Fields, StatusValues,
    ::testing::Values(
        ValueCase{"HexWithoutLeadingZeros",
                  Header{"TETRIS", 0x00, 0x00, 0x11, 0x05, 0x02, 0x000F},
                  "manufacturer 01\nchip A4\n",
                  {"01.23", "0x1", "AMD", " 0xa4", "TETRIS          ", "NO", "NO", "ROM+MBC3",
                   "1MB", "8KB", "0xf"}},
        // A version digit of 10 or more takes two characters; 0x80 is a colour
        // cartridge and, not being a letter, the last title character shows as a blank.
        ValueCase{"WideVersionDigitAndFlags",
                  Header{"ABC", 0x80, 0x03, 0x1B, 0x52, 0x04, 0x4E8A},
                  "version 1A 23\nchip 00\n",
                  {"110.23", "0xbf", "SST", " 0x0", "ABC             ", "YES", "YES",
                   "ROM+MBC5+RAM+BATT", "1.1MB", "128KB", "0x4e8a"}},
        ValueCase{"EveryVersionDigitFifteen",
                  Header{"ZELDA", 0x00, 0x00, 0x00, 0x00, 0x00, 0xFFFF},
                  "version FF FF\nmanufacturer C9\nchip FF\n",
                  {"1515.1515", "0xc9", "Xilinx", " 0xff", "ZELDA           ", "NO", "NO",
                   "ROM ONLY", "32KB", "0KB", "0xffff"}},
        // Unknown codes: default names, and no size text at all. Punctuation and a
        // Latin-1 letter in the title show as blanks; 0xC0 is not a colour cartridge.
        ValueCase{"UnknownCodesAndTitleCleaning",
                  Header{"POKEMON-RED.V\xE9", 0xC0, 0x02, 0xFF, 0x09, 0x06, 0x0000},
                  "version 00 00\nmanufacturer 00\nchip 00\n",
                  {"00.00", "0x0", "Unknown manufacturer", " 0x0", "POKEMON RED V   ", "NO", "NO",
                   "Unknown type", "", "", "0x0"}},
        // 0x11 stands out of order in the type table.
        ValueCase{"TypeOutOfOrderAndLowerCaseTitle",
                  Header{"mario land2", 0x00, 0x00, 0xFE, 0x54, 0x01, 0x0100},
                  "manufacturer 98\nchip 10\n",
                  {"01.23", "0x98", "Toshiba", " 0x10", "mario land2     ", "NO", "NO",
                   "Hudson HuC-3", "1.5MB", "2KB", "0x100"}},
        // The largest cartridges the reader flashes, and the 64 KB save RAM.
        ValueCase{"FourMegabytesAnd64KBRam",
                  Header{"BIG", 0x80, 0x00, 0x1B, 0x07, 0x05, 0x1234},
                  "",
                  {"01.23", "0xbf", "SST", " 0xb7", "BIG             ", "YES", "NO",
                   "ROM+MBC5+RAM+BATT", "4MB", "64KB", "0x1234"}},
        ValueCase{"EightMegabytes",
                  Header{"BIGGER", 0x00, 0x00, 0x19, 0x08, 0x00, 0x1234},
                  "",
                  {"01.23", "0xbf", "SST", " 0xb7", "BIGGER          ", "NO", "NO", "ROM+MBC5",
                   "8MB", "0KB", "0x1234"}}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

// A reply is decoded whatever its CRC and type, and however it is cut into pieces,
// as long as no gap between pieces outlasts the receive window.
TEST(StatusReply, DamagedOrSplitReplyStillDecodes) {
    const std::string expected = kHead + "\n" + kContent;
    // The second `split` number is where this test and QueryFailure part: 1500 still decodes here,
    // while 4000 there ends in an operation failure. The receive window lies between the two, so a
    // change to it may move one of them across.
    for (const char* fault :
         {"fault status damage\n", "fault status split 10 1500\n", "fault status split 1 1\n"}) {
        // The faults share one test body, so the trace is what tells which of them a failed
        // expectation belongs to.
        SCOPED_TRACE(fault);
        harness::Run r = run_on(Header{}, fault, {"--status"});
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// --- the exchange on the wire -------------------------------------------------

TEST(StatusWire, OneRequestAndNoControlBytes) {
    harness::Run r = run_on(Header{}, "", {"--status"});
    ASSERT_EQ(r.status, 0);
    // An ASSERT, not an EXPECT, because the next line reads the first packet and there must be
    // one.
    ASSERT_EQ(r.host_packets().size(), 1u);
    EXPECT_EQ(harness::bytes(r.host_packets()[0]), kStatusRequest);
    // The program sends nothing besides the request, so the reply gets no acknowledging byte from
    // the host.
    EXPECT_TRUE(r.host_bytes().empty());

    // Configure, ask, hear the reply, close: in that order.
    std::string kinds;
    for (const harness::Line& l : r.wire)
        kinds += l.kind;
    // One letter per wire line: seven calls that open and configure the port, H for the request, D
    // for the device's reply, and a last C for FT_Close. A configuration call added or dropped
    // changes the count here as well as the lists in ConfigurationCallsPerSpeed.
    EXPECT_EQ(kinds, "CCCCCCCHDC");
}

// Runs each speed twice, with and without -slowlink, and compares the complete list of driver
// calls, so order, arguments and the repeated FT_SetDataCharacteristics all count.
TEST(StatusWire, ConfigurationCallsPerSpeed) {
    struct SpeedCase {
        std::vector<std::string> args;
        // The whole expected call line, not just the number, since it is put into the lists below
        // as it stands.
        const char* baud;
    };
    // The option is given before and after the action, as its place must not matter. With both
    // speed options, -lowspeed being the second, the low rate is expected.
    const SpeedCase cases[] = {
        {{"--status"}, "FT_SetBaudRate 185000"},
        {{"-lowspeed", "--status"}, "FT_SetBaudRate 125000"},
        {{"--status", "-highspeed"}, "FT_SetBaudRate 375000"},
        {{"-highspeed", "-lowspeed", "--status"}, "FT_SetBaudRate 125000"},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.baud);
        harness::Run r = run_on(Header{}, "", c.args);
        EXPECT_EQ(r.status, 0);
        // The parentheses around the vector are needed: braces do not keep a macro from splitting
        // its arguments at the commas. In the D2XX calls, 8 0 0 means 8 data bits, one stop bit
        // and no parity, and 5000 0 a read timeout of 5000 ms with none for writes. FT_SetChars
        // turns on byte 170 (0xAA) as the event character and leaves the error character off.
        EXPECT_EQ(r.calls(), (std::vector<std::string>{"FT_Open 0", c.baud, "FT_SetLatencyTimer 1",
                                                       "FT_SetDataCharacteristics 8 0 0",
                                                       "FT_SetDataCharacteristics 8 0 0",
                                                       "FT_SetTimeouts 5000 0",
                                                       "FT_SetChars 170 1 0 0", "FT_Close"}));
        // The hidden -slowlink: exactly the calls of old, and the same screen.
        std::vector<std::string> slow_args = c.args;
        slow_args.push_back("-slowlink");
        harness::Run slow = run_on(Header{}, "", slow_args);
        EXPECT_EQ(slow.status, 0);
        EXPECT_EQ(slow.out, r.out);
        // Two things differ from the list above: the latency timer is 2 instead of 1, and
        // FT_SetChars is not called. The baud rate still follows the speed option.
        EXPECT_EQ(slow.calls(),
                  (std::vector<std::string>{"FT_Open 0", c.baud, "FT_SetLatencyTimer 2",
                                            "FT_SetDataCharacteristics 8 0 0",
                                            "FT_SetDataCharacteristics 8 0 0",
                                            "FT_SetTimeouts 5000 0", "FT_Close"}));
    }
}

// --- failed queries, for the report and both size queries ---------------------

struct FailureCase {
    const char* name;
    std::string scenario;
    // Without its final newline, which the test adds.
    std::string message;
    bool opened; // the port opened, so it must be closed again
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The error line and the diagnosis after it, without the last line's end.
std::string no_device_message() {
    std::string text = ">Error opening COM port.\n" + harness::no_device_text();
    // Takes off the newline that QueryFailure puts back after every message. This relies on
    // no_device_text() ending in one; otherwise a visible character would be lost.
    text.pop_back();
    return text;
}

class QueryFailure : public ::testing::TestWithParam<FailureCase> {};

// The three actions must fail alike: the banner, the message and nothing of a report, with exit
// status 1. The message goes to standard output, and standard error stays empty.
TEST_P(QueryFailure, MessageOnlyAndExitOne) {
    const FailureCase& c = GetParam();
    for (const char* action : {"--status", "--get-rom-size", "--get-ram-size"}) {
        SCOPED_TRACE(action);
        harness::Run r = run_on(Header{}, c.scenario, {action});
        EXPECT_EQ(r.out, harness::banner() + c.message + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        if (c.opened) {
            EXPECT_FALSE(r.calls().empty());
            // EXPECT_FALSE records a failure but goes on, so this second check keeps back() from
            // being called on an empty list.
            if (!r.calls().empty()) {
                EXPECT_EQ(r.calls().back(), "FT_Close");
            }
        } else {
            // A failed open must be the only call: no configuration, and no FT_Close for a handle
            // that was never obtained.
            EXPECT_EQ(r.calls(), std::vector<std::string>{"FT_Open 0"});
            EXPECT_TRUE(r.host_packets().empty());
        }
    }
}

// The message tells which half of the exchange failed: a request that could not be sent whole has
// its own text, while a silent device, a lone byte and a reply that stalls for too long share one.
INSTANTIATE_TEST_SUITE_P(
    Status, QueryFailure,
    ::testing::Values(
        FailureCase{"NoDevice", "absent\n", no_device_message(), false},
        FailureCase{"SilentDevice", "fault status silence\n", ">Operation failure.", true},
        FailureCase{"AckInsteadOfReply", "fault status byte AA\n", ">Operation failure.", true},
        FailureCase{"ReplyStallsMidPacket", "fault status split 40 4000\n", ">Operation failure.",
                    true},
        FailureCase{"RequestSentShort", "short-write 1\n", ">Error sending data to device.", true}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// --- size queries -------------------------------------------------------------

struct SizeCase {
    const char* name;
    const char* action;
    uint8_t rom_code;
    uint8_t ram_code;
    // The whole line after the banner. For an unknown code it ends with the blank after the colon.
    const char* line;
    // The exit status carries the answer: 10 plus the header code for the plain sizes, so ROM code
    // 0x05 (1MB) gives 15. It is 0 for a code that has no such number, even where a size is
    // printed, as with 1.1MB. It follows the code and not the size: RAM code 0x04 is 128KB and
    // gives 14, while 0x05 is 64KB and gives 15. A failed query gives 1, which stays apart from
    // these.
    int status;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeQuery : public ::testing::TestWithParam<SizeCase> {};

// Only the two size codes leave the baseline header. A single request is expected, so the size has
// to come out of the one status reply, without reading the cartridge.
TEST_P(SizeQuery, LineAndExitStatus) {
    const SizeCase& c = GetParam();
    Header h;
    h.rom_code = c.rom_code;
    h.ram_code = c.ram_code;
    harness::Run r = run_on(h, "", {c.action});
    EXPECT_EQ(r.out, harness::banner() + c.line + "\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.host_packets().size(), 1u);
}

// The other size code is set to one that would give a different status, so
// that answering from the wrong field shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, SizeQuery,
    ::testing::Values(
        SizeCase{"Rom32KB", "--get-rom-size", 0x00, 0x04, "ROM size: 32KB", 10},
        SizeCase{"Rom64KB", "--get-rom-size", 0x01, 0x04, "ROM size: 64KB", 11},
        SizeCase{"Rom128KB", "--get-rom-size", 0x02, 0x04, "ROM size: 128KB", 12},
        SizeCase{"Rom256KB", "--get-rom-size", 0x03, 0x00, "ROM size: 256KB", 13},
        SizeCase{"Rom512KB", "--get-rom-size", 0x04, 0x00, "ROM size: 512KB", 14},
        SizeCase{"Rom1MB", "--get-rom-size", 0x05, 0x00, "ROM size: 1MB", 15},
        SizeCase{"Rom2MB", "--get-rom-size", 0x06, 0x00, "ROM size: 2MB", 16},
        SizeCase{"Rom4MB", "--get-rom-size", 0x07, 0x00, "ROM size: 4MB", 17},
        SizeCase{"Rom8MB", "--get-rom-size", 0x08, 0x00, "ROM size: 8MB", 18},
        SizeCase{"Rom1_1MBNotCompared", "--get-rom-size", 0x52, 0x00, "ROM size: 1.1MB", 0},
        SizeCase{"Rom1_2MBNotCompared", "--get-rom-size", 0x53, 0x00, "ROM size: 1.2MB", 0},
        SizeCase{"Rom1_5MBNotCompared", "--get-rom-size", 0x54, 0x00, "ROM size: 1.5MB", 0},
        SizeCase{"RomUnknownCode", "--get-rom-size", 0x09, 0x00, "ROM size: ", 0},
        SizeCase{"Ram0KB", "--get-ram-size", 0x06, 0x00, "RAM size: 0KB", 10},
        SizeCase{"Ram2KB", "--get-ram-size", 0x06, 0x01, "RAM size: 2KB", 11},
        SizeCase{"Ram8KB", "--get-ram-size", 0x00, 0x02, "RAM size: 8KB", 12},
        SizeCase{"Ram32KB", "--get-ram-size", 0x00, 0x03, "RAM size: 32KB", 13},
        SizeCase{"Ram128KB", "--get-ram-size", 0x00, 0x04, "RAM size: 128KB", 14},
        SizeCase{"Ram64KB", "--get-ram-size", 0x00, 0x05, "RAM size: 64KB", 15},
        SizeCase{"RamUnknownCode", "--get-ram-size", 0x00, 0x06, "RAM size: ", 0}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

} // namespace
