// The command line as whole runs: help, the no-action error, which action wins,
// what options reach the device, and that no catalogue in the working directory
// can change what the parser matches.
#include "support/harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Case;

const std::string kEmu = KELV_EMU_PATH;
// The libftdi build sits beside the emulator-backed one.
const std::string kReal = kEmu.substr(0, kEmu.size() - std::string("-emu").size());

const std::string kHelp = harness::banner() + harness::help_text();

const std::string kNoAction = harness::banner() + ">> ERROR. No action specified, try --help\n";

harness::Run run_args(const std::string& program, std::vector<std::string> args) {
    Case c;
    c.args = std::move(args);
    c.program = program;
    return harness::run(c);
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<ArgsCase>& i) { return i.param.name; }

// Both builds share the front end; the real one must not differ before it
// reaches for a device.
const std::string* const kPrograms[] = {&kEmu, &kReal};

class HelpShown : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(HelpShown, ExactTextNoDeviceExitZero) {
    for (const std::string* program : kPrograms) {
        SCOPED_TRACE(*program);
        harness::Run r = run_args(*program, GetParam().args);
        EXPECT_EQ(r.out, kHelp);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, HelpShown,
                         ::testing::Values(ArgsCase{"HelpAlone", {"--help"}},
                                           ArgsCase{"StatusThenHelp", {"--status", "--help"}},
                                           ArgsCase{
                                               "OptionsAndFileAroundHelp",
                                               {"-showbbl", "--help", "-lowspeed", "game.gb"}}),
                         case_name);

// The banner's first line and the version: the project's, and the checkout's
// when the build came from one.
class VersionShown : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(VersionShown, BannerLineAndVersionNoDeviceExitZero) {
    const std::regex version("Kelvane CLI v0\\.23\nkelv 0\\.23( \\(git [^()\n]+\\))?\n");
    for (const std::string* program : kPrograms) {
        SCOPED_TRACE(*program);
        harness::Run r = run_args(*program, GetParam().args);
        EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, VersionShown,
                         ::testing::Values(ArgsCase{"VersionAlone", {"--version"}},
                                           ArgsCase{"StatusThenVersion", {"--status", "--version"}},
                                           ArgsCase{"OptionsAndFileAroundVersion",
                                                    {"-showbbl", "--version", "game.gb"}}),
                         case_name);

// For scripts: one result document with the version, the same exit status.
TEST(FrontEndVersion, OneResultDocumentUnderJson) {
    harness::Run r = run_args(kEmu, {"-json", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["event"], "result");
    EXPECT_EQ(doc["action"], "version");
    EXPECT_EQ(doc["message"], "success");
    EXPECT_EQ(doc["version"], "0.23");
    if (doc.contains("git")) {
        EXPECT_FALSE(doc["git"].get<std::string>().empty());
    }
}

class NoAction : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(NoAction, ErrorLineNoDeviceExitOne) {
    for (const std::string* program : kPrograms) {
        SCOPED_TRACE(*program);
        harness::Run r = run_args(*program, GetParam().args);
        EXPECT_EQ(r.out, kNoAction);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.wire.empty()) << "the device was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnd, NoAction,
    ::testing::Values(ArgsCase{"NoArguments", {}}, ArgsCase{"FileNameAlone", {"game.gb"}},
                      ArgsCase{"UnknownOptionAndFile", {"--bogus", "file"}},
                      ArgsCase{"OnlyUnknownArguments", {"--bogus", "-x", "--STATUS", "status"}},
                      ArgsCase{"OnlyOptions", {"-showbbl", "-lowspeed", "-12bit", "-longer"}},
                      // The value of a size option is never an action, whatever it spells.
                      ArgsCase{"StatusConsumedByRom", {"--rom", "--status", "game"}},
                      ArgsCase{"StatusConsumedByRam", {"--ram", "--status"}}),
    case_name);

TEST(FrontEndDispatch, LastActionWins) {
    harness::Run r = run_args(kEmu, {"--help", "--status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("USAGE:"), std::string::npos);
    EXPECT_EQ(r.out.rfind(harness::banner() + "\n--Device information--\n", 0), 0u) << r.out;
    EXPECT_EQ(r.host_packets().size(), 1u);
}

// No reader here; in a container not even a USB bus, which kelv says instead.
std::string nothing_found() {
    return harness::machine_has_usb_bus() ? harness::no_device_text() : harness::no_bus_text();
}

TEST(RealKelv, NoDeviceGivesPortErrorAndExitOne) {
    for (const char* action : {"--status", "--get-rom-size", "--get-ram-size"}) {
        SCOPED_TRACE(action);
        harness::Run r = run_args(kReal, {action});
        EXPECT_EQ(r.out, harness::banner() + ">Error opening COM port.\n" + nothing_found());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
    }
}

TEST(RealKelv, ListWithoutDeviceSaysSoAndExitsOne) {
    harness::Run r = run_args(kReal, {"--list"});
    EXPECT_EQ(r.out, harness::banner() + nothing_found());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// "-12bit" and "--rom" as the device sees them in the start packet of a ROM read,
// which the device refuses so that the run ends at once.
struct StartCase {
    const char* name;
    std::vector<std::string> args;
    int algorithm;   // start packet byte 4
    int banks_field; // bytes 6-7, big-endian
};

class FrontEndOptions : public ::testing::TestWithParam<StartCase> {};

TEST_P(FrontEndOptions, AlgorithmFlagAndRomSizeReachTheStartPacket) {
    const StartCase& c = GetParam();
    Case run_case;
    run_case.args = c.args;
    run_case.scenario = "fault start 10 end\n";
    harness::Run r = harness::run(run_case);
    EXPECT_EQ(r.err, "");
    auto packets = r.host_packets();
    ASSERT_FALSE(packets.empty());
    const std::vector<uint8_t>& start = packets[0];
    ASSERT_EQ(start.size(), 72u);
    EXPECT_EQ(start[1], PKT_CONFIG);
    EXPECT_EQ(start[4], c.algorithm);
    EXPECT_EQ(start[6] * 256 + start[7], c.banks_field);
}

INSTANTIATE_TEST_SUITE_P(
    StartPacket, FrontEndOptions,
    ::testing::Values(
        StartCase{"plain", {"--read-rom", "g"}, 0, 0x003F},
        StartCase{"twelve_bit_first", {"-12bit", "--read-rom", "g"}, 1, 0x003F},
        StartCase{"twelve_bit_after_action", {"--read-rom", "-12bit", "g"}, 1, 0x003F},
        StartCase{"rom_0", {"--rom", "0", "--read-rom", "g"}, 0, 0x0001},
        StartCase{"rom_8", {"--rom", "8", "--read-rom", "g"}, 0, 0x01FF},
        // No cartridge holds more than 8 MB: 9 to 15 leave the default 1024 KB too.
        StartCase{"rom_9", {"--rom", "9", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_15", {"--rom", "15", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_8_then_9", {"--rom", "8", "--rom", "9", "--read-rom", "g"}, 0, 0x01FF},
        StartCase{"rom_below_0", {"--rom", "-1", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_signed", {"--rom", "+2", "--read-rom", "g"}, 0, 0x0007},
        StartCase{"rom_leading_zero", {"--rom", "03", "--read-rom", "g"}, 0, 0x000F},
        // Sizes that do not fit an int leave the default 1024 KB.
        StartCase{"rom_26", {"--rom", "26", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_31", {"--rom", "31", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_1000", {"--rom", "1000", "--read-rom", "g"}, 0, 0x003F},
        StartCase{"rom_3_then_26", {"--rom", "3", "--rom", "26", "--read-rom", "g"}, 0, 0x000F}),
    [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

// A catalogue lying in the working directory, one that would rename "--status"
// and reword the program's texts, is never read: under a German locale
// "--zustand" is still no action and "--status" still works.
TEST(FrontEndCatalogue, OneInTheWorkingDirectoryChangesNothing) {
    const std::string po = "msgid \"\"\n"
                           "msgstr \"\"\n"
                           "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                           "\"Language: de\\n\"\n"
                           "\n"
                           "msgid \"--status\"\n"
                           "msgstr \"--zustand\"\n"
                           "\n"
                           "msgid \">> ERROR. No action specified, try --help\"\n"
                           "msgstr \"AUS DEM ARBEITSVERZEICHNIS\"\n"
                           "\n"
                           "msgid \"\\n--Device information--\"\n"
                           "msgstr \"\\nAUS DEM ARBEITSVERZEICHNIS\"\n";
    // The harness makes files, not directories: a shell compiles the catalogue
    // in place, proves with gettext(1) that it translates under this locale,
    // then becomes the program.
    const std::string script =
        "mkdir -p locale/de/LC_MESSAGES && msgfmt -o locale/de/LC_MESSAGES/kelv.mo kelv.po && "
        "TEXTDOMAINDIR=\"$PWD/locale\" gettext -d kelv -- --status > control.txt && "
        "exec \"$0\" \"$@\"";
    const std::vector<std::pair<std::string, std::string>> german = {{"LANGUAGE", "de"},
                                                                     {"LC_ALL", "de_DE.UTF-8"}};
    auto run_with_catalogue = [&](const std::string& action) {
        Case c;
        c.program = "/bin/sh";
        c.args = {"-c", script, kEmu, action};
        c.files = {{"kelv.po", po}};
        c.env = german;
        return harness::run(c);
    };

    harness::Run renamed = run_with_catalogue("--zustand");
    ASSERT_EQ(renamed.file("control.txt"), "--zustand")
        << "the test catalogue does not translate here; is the de_DE.UTF-8 locale generated?";
    EXPECT_EQ(renamed.status, 1);
    EXPECT_EQ(renamed.err, "");
    EXPECT_EQ(renamed.out.rfind(harness::german_banner(), 0), 0u);
    EXPECT_EQ(renamed.out.find("ARBEITSVERZEICHNIS"), std::string::npos) << renamed.out;
    EXPECT_TRUE(renamed.wire.empty());

    harness::Run status = run_with_catalogue("--status");
    ASSERT_EQ(status.file("control.txt"), "--zustand");
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.err, "");
    EXPECT_EQ(status.out.find("ARBEITSVERZEICHNIS"), std::string::npos) << status.out;
    EXPECT_EQ(status.host_packets().size(), 1u);
}

} // namespace
