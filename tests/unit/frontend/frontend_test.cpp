/*
 * Runs command lines through parse_params and checks the action code it returns together with what
 * it leaves in the global settings object and the static members of Settings. That state is shared
 * by the whole process, so each parsing test calls fresh_settings before its first parse. Two
 * parameter tables supply most command lines, one for sizes and selectors and one for the camera
 * export's options. The last test switches the process to a German catalogue, and ends by going
 * back to the C locale because the other tests match the English names.
 */
#include "frontend/kelvmain.h"
#include "messages/Console.h"
#include "messages/i18n.h"
#include "settings/Settings.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The state main leaves before it reads the command line.
void fresh_settings() {
    *settings = Settings();
    // The rows show a ROM size code n meaning 32 KB shifted left by n: 5 gives the 1024 KB that
    // ParseCase expects by default, 3 gives 256 and 8 gives 8192.
    settings->setFlash(5);
    // Code 2 is the 32 KB that ParseCase expects by default.
    settings->setRam(2);
    // A static member is no part of the object assigned above, so it is set by hand; a row with
    // -12bit leaves it at 1.
    Settings::algorithm = 0;
}

// Takes the arguments by value because argv wants writable, NUL-terminated strings. Each pointer
// leads into this copy, which lives until parse_params has returned.
int parse(std::vector<std::string> args) {
    std::vector<char*> argv = {const_cast<char*>("kelv")};
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // As for main, a null pointer follows the last argument but is not counted: {"--status"} makes
    // three entries here and an argc of 2.
    argv.push_back(nullptr);
    return parse_params(static_cast<int>(argv.size() - 1), argv.data());
}

// Captures at the level of the file descriptor, so printf output is caught as well as std::cout.
// Only one capture can be open at a time, and reading the text closes it.
std::string printed(void (*what)()) {
    testing::internal::CaptureStdout();
    what();
    return testing::internal::GetCapturedStdout();
}

// What one command line leaves behind; a row states only what differs from a
// run with nothing on it. The file name is always the last argument.
struct ParseCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // 0 is what the parser returns when no word on the line is an action.
    int action = 0;
    int flash_kb = 1024;
    int ram_kb = 32;
    int dap = 3;
    int speed = 1;
    bool showbbl = false;
    int algorithm = 0;
    std::string refused; // the size option whose value is no whole number

    // These setters each return a changed copy, so a row chains them from line(...) and a field no
    // setter names keeps its default.
    ParseCase acts(int code) const { return with(&ParseCase::action, code); }
    ParseCase rom_kb(int kb) const { return with(&ParseCase::flash_kb, kb); }
    ParseCase ram(int kb) const { return with(&ParseCase::ram_kb, kb); }
    ParseCase selector(int d) const { return with(&ParseCase::dap, d); }
    ParseCase at_speed(int s) const { return with(&ParseCase::speed, s); }
    ParseCase boot_block() const { return with(&ParseCase::showbbl, true); }
    ParseCase twelve_bit() const { return with(&ParseCase::algorithm, 1); }
    ParseCase refuses(std::string option) const { return with(&ParseCase::refused, option); }

    // T is deduced from both the member pointer and the value, and the two must agree. That is why
    // refuses takes a std::string: a bare literal would deduce a different type and not compile.
    template <class T> ParseCase with(T ParseCase::*field, T value) const {
        ParseCase c = *this;
        c.*field = value;
        return c;
    }
};

ParseCase line(const char* name, std::vector<std::string> args) {
    ParseCase c;
    c.name = name;
    c.args = std::move(args);
    return c;
}

class ParseParams : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseParams, ActionFileSizesAndSelectors) {
    const ParseCase& c = GetParam();
    // Rows run in one process may follow a row that changed sizes or selectors, so the defaults
    // are only true after this reset.
    fresh_settings();
    EXPECT_EQ(parse(c.args), c.action);
    // Even a word the parser used as an action counts as the file name: {"--read-rom"} gives
    // action 2 and the filename "--read-rom".
    EXPECT_EQ(settings->filename, c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(settings->getFlash(), c.flash_kb);
    EXPECT_EQ(settings->getRam(), c.ram_kb);
    EXPECT_EQ(Settings::dap, c.dap);
    EXPECT_EQ(Settings::speed, c.speed);
    EXPECT_EQ(Settings::showbbl, c.showbbl);
    EXPECT_EQ(Settings::algorithm, c.algorithm);
    // A number out of range leaves this empty and the size unchanged; only a value that is no
    // whole number names its option here, and the first such option stays. Parsing goes on after a
    // refusal, so a later action is still returned.
    EXPECT_EQ(settings->bad_option, c.refused);
}

// An option with a value takes the next word whatever it is, so in "--rom --status game" no action
// is left and the result is 0. The huge numbers are chosen by what they would become if cut to 32
// bits: 4294967295 would be -1, and -4294967293 would be 3, a valid RAM code for 128 KB, where the
// row expects the size to stay at 32. ROM code 26 would give 32 << 26 KB, which is 2^31, one more
// than an int holds.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseParams,
    ::testing::Values(
        line("nothing", {}), line("file_alone", {"game.gb"}),
        line("unknown_only", {"--bogus", "file"}),
        line("last_action_wins", {"--status", "--help"}).acts(8),
        line("every_action", {"--read-rom", "--write-rom", "--read-ram", "--write-ram",
                              "--erase-rom", "--erase-ram", "--get-rom-size"})
            .acts(9),
        line("ram_size_query", {"--get-ram-size"}).acts(10),
        line("action_is_the_file", {"--read-rom"}).acts(2),
        line("options_before_file", {"--read-rom", "game", "--rom", "3"}).acts(2).rom_kb(256),
        // A name taken as a size is no number: refused, not read as 0.
        line("value_consumes_action", {"--rom", "--status", "game"}).refuses("--rom"),
        line("value_consumes_option", {"--ram", "--rom", "3", "--read-rom", "game"})
            .acts(2)
            .refuses("--ram"),
        line("rom_last", {"--read-rom", "--rom"}).acts(2),
        line("ram_out_of_range", {"--read-ram", "--ram", "5", "s"}).acts(4),
        line("ram_sizes", {"--ram", "0", "--ram", "3", "--read-ram", "s"}).acts(4).ram(128),
        // Below 0 as above 15: no size at all, so the size stays as it was.
        line("rom_minus_one", {"--rom", "-1", "--read-rom", "g"}).acts(2),
        line("rom_far_below", {"--rom", "-2147483648", "--read-rom", "g"}).acts(2),
        // Past the int range a number stays past it, never wrapping round to -1 or 0.
        line("rom_wraps_to_minus_one", {"--rom", "4294967295", "--read-rom", "g"}).acts(2),
        line("rom_wraps_to_zero", {"--rom", "4294967296", "--read-rom", "g"}).acts(2),
        line("rom_past_long", {"--rom", "-99999999999999999999", "--read-rom", "g"}).acts(2),
        line("ram_minus_one", {"--ram", "-1", "--read-ram", "s"}).acts(4),
        line("ram_wraps_to_zero", {"--ram", "4294967296", "--read-ram", "s"}).acts(4),
        line("ram_wraps_to_three", {"--ram", "-4294967293", "--read-ram", "s"}).acts(4),
        line("rom_not_a_number", {"--rom", "x7", "--read-rom", "g"}).acts(2).refuses("--rom"),
        line("rom_leading_blank", {"--rom", " 7", "--read-rom", "g"}).acts(2).refuses("--rom"),
        line("ram_not_a_number", {"--ram", "2k", "--read-ram", "s"}).acts(4).refuses("--ram"),
        line("first_refusal_named", {"--ram", "y", "--rom", "x", "--read-ram", "s"})
            .acts(4)
            .refuses("--ram"),
        line("scale_not_a_number", {"--scale", "x", "--camera-photos", "s"})
            .acts(12)
            .refuses("--scale"),
        // No cartridge holds more than 8 MB.
        line("rom_largest", {"--rom", "8", "--read-rom", "g"}).acts(2).rom_kb(8192),
        line("rom_9_ignored", {"--rom", "9", "--read-rom", "g"}).acts(2),
        line("rom_15_ignored", {"--rom", "15", "--read-rom", "g"}).acts(2),
        line("rom_bank_count_overflow_ignored", {"--rom", "16", "--read-rom", "g"}).acts(2),
        line("rom_25_ignored", {"--rom", "25", "--read-rom", "g"}).acts(2),
        line("rom_overflow_ignored", {"--rom", "26", "--read-rom", "g"}).acts(2),
        line("selectors_last_wins",
             {"-datapoll", "-longer", "-highspeed", "-lowspeed", "--erase-rom"})
            .acts(6)
            .selector(0)
            .at_speed(0),
        line("default_is_one", {"-longer", "-default", "--status"}).acts(1).selector(1),
        line("datapoll", {"-datapoll", "-highspeed", "--erase-ram"})
            .acts(7)
            .selector(2)
            .at_speed(2),
        line("unused_options_accepted", {"-showbbl", "-12bit", "--read-rom", "g"})
            .acts(2)
            .boot_block()
            .twelve_bit(),
        line("case_sensitive", {"--STATUS", "-LONGER"})),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

// The comparison is exact, so a changed space or newline in the help must be matched in
// harness::help_text().
TEST(Help, ExactText) { EXPECT_EQ(printed(help), harness::help_text()); }

// Unlike ParseCase this has no defaults: each row fills the fields by position, so a new field or
// a new order means editing every row.
struct CameraParseCase {
    const char* name;
    std::vector<std::string> args;
    int action;
    // The scale is compared as the text that was typed, which is how "-force" can turn up in it
    // when it follows --scale.
    std::string filename, out_dir, scale;
    bool force;
};

class ParseCameraOptions : public ::testing::TestWithParam<CameraParseCase> {};

// The two "consumes" rows show a swallowed word losing its own meaning: after --scale, "-force"
// becomes the scale and force stays false.
TEST_P(ParseCameraOptions, ReachTheSettings) {
    const CameraParseCase& c = GetParam();
    fresh_settings();
    EXPECT_EQ(parse(c.args), c.action);
    EXPECT_EQ(settings->filename, c.filename);
    EXPECT_EQ(settings->out_dir, c.out_dir);
    EXPECT_EQ(settings->scale, c.scale);
    EXPECT_EQ(settings->force, c.force);
}

// name, args, action, file, out dir, scale, force
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseCameraOptions,
    ::testing::Values(
        CameraParseCase{"alone", {"--camera-photos", "c.sav"}, 12, "c.sav", "", "", false},
        CameraParseCase{"every_option",
                        {"--camera-photos", "--out", "pics", "--scale", "4", "-force", "c.sav"},
                        12,
                        "c.sav",
                        "pics",
                        "4",
                        true},
        CameraParseCase{"out_consumes_action",
                        {"--out", "--camera-photos", "c.sav"},
                        0,
                        "c.sav",
                        "--camera-photos",
                        "",
                        false},
        CameraParseCase{"scale_consumes_force",
                        {"--camera-photos", "--scale", "-force", "c.sav"},
                        12,
                        "c.sav",
                        "",
                        "-force",
                        false}),
    [](const ::testing::TestParamInfo<CameraParseCase>& row) {
        return std::string(row.param.name);
    });

// A catalogue that renames names changes what the parser matches; "--rom" and
// "--ram" are never looked up.
TEST(Catalogue, TranslatedNamesAreTheOnesThatMatch) {
    // gettext prefers LANGUAGE over the locale's own language, but ignores it while the locale is
    // "C", so the setlocale below is needed too.
    setenv("LANGUAGE", "de", 1);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale must be generated (see the README)";
    bindtextdomain("kelv", KELV_TEST_DIR "/testlocale");
    textdomain("kelv");

    fresh_settings();
    EXPECT_EQ(parse({"--zustand"}), 1);
    // The English name is now an unknown word, so no action is found.
    EXPECT_EQ(parse({"--status"}), 0);
    EXPECT_EQ(parse({"-laenger", "--read-rom", "g"}), 2);
    EXPECT_EQ(Settings::dap, 0);
    fresh_settings();
    // The untranslated "-longer" is ignored and dap keeps its 3, while "--rom 3" still sets 256
    // KB.
    EXPECT_EQ(parse({"-longer", "--rom", "3", "--read-rom", "g"}), 2);
    EXPECT_EQ(Settings::dap, 3);
    EXPECT_EQ(settings->getFlash(), 256);
    fresh_settings();
    // "--speicher" is no option even under this catalogue, so its 3 is not read as a size and the
    // flash stays at 1024 KB.
    EXPECT_EQ(parse({"--speicher", "3", "--read-rom", "g"}), 2);
    EXPECT_EQ(settings->getFlash(), 1024);

    // In the C locale gettext returns the names untranslated again, and the directory bound below
    // holds no catalogue to find.
    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
    bindtextdomain("kelv", "/nonexistent");
}

} // namespace
