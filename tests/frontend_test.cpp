/*
 * Calls the command-line parser and the help printer directly inside the test process.
 * parse_params returns the action number and leaves the rest in the global settings object and in
 * static Settings members, so a test resets these with fresh_settings() where old values would
 * matter, parses, and then reads them. One table covers the untranslated option names. The last
 * test switches the process to a German catalogue, where other names match, and then undoes the
 * switch, because locale, environment and catalogue are shared by all tests in the process.
 */
#include "Console.h"
#include "Settings.h"
#include "harness.h"
#include "kelvmain.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <libintl.h>
#include <string>
#include <vector>

namespace {

// The state main leaves before it reads the command line.
void fresh_settings() {
    *settings = Settings();
    // Sizes are set as codes: flash code n stands for 32 << n KB, so 5 gives the 1024 KB that rows
    // without a valid --rom expect. RAM code 2 gives 32 KB.
    settings->setFlash(5);
    settings->setRam(2);
    // A static member is not part of the object assigned above, so it is cleared by hand;
    // otherwise the 1 left by the unused_options_accepted row would reach the next test.
    Settings::algorythm = 0;
}

// Takes the strings by value because argv needs writable characters, which must stay alive until
// parse_params returns.
int parse(std::vector<std::string> args) {
    std::vector<char*> argv = {const_cast<char*>("kelv")};
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // As for a real main, argv ends in a null pointer that argc does not count: {"--rom", "3"}
    // gives four entries and an argc of 3.
    argv.push_back(nullptr);
    return parse_params(static_cast<int>(argv.size() - 1), argv.data());
}

// Google Test allows one stdout capture at a time, so the function passed in must not start
// another.
std::string printed(void (*what)()) {
    testing::internal::CaptureStdout();
    what();
    return testing::internal::GetCapturedStdout();
}

// The sizes are the resulting KB, not the codes on the command line, and action is 0 when no
// action was recognized.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    int action;
    std::string filename;
    int flash_kb;
    int ram_kb;
    int dap;
    int speed;
    bool showbbl;
    int algorythm;
};

class ParseParams : public ::testing::TestWithParam<ParseCase> {};

// The file name is simply the last argument, even if that is an option or its value. An option
// with a value takes the next argument unseen: in "--rom --status game" the text --status reads as
// code 0, giving 32 KB and no action. Code 25 gives 32 << 25 = 1073741824, which fits an int; 26
// would reach 2^31, so it is ignored and 1024 stays. Code -1 gives 0 KB.
TEST_P(ParseParams, ActionFileSizesAndSelectors) {
    const ParseCase& c = GetParam();
    fresh_settings();
    EXPECT_EQ(parse(c.args), c.action);
    EXPECT_EQ(settings->filename, c.filename);
    EXPECT_EQ(settings->getFlash(), c.flash_kb);
    EXPECT_EQ(settings->getRam(), c.ram_kb);
    // Without a selector this is 3; -longer gives 0, -default 1 and -datapoll 2, and the last one
    // given wins. Speed below works alike, with 0 for -lowspeed, 2 for -highspeed and 1 when
    // neither is given.
    EXPECT_EQ(Settings::dap, c.dap);
    EXPECT_EQ(Settings::speed, c.speed);
    EXPECT_EQ(Settings::showbbl, c.showbbl);
    EXPECT_EQ(Settings::algorythm, c.algorythm);
}

// name, args, action, file, flash KB, ram KB, dap, speed, showbbl, algorythm
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseParams,
    ::testing::Values(
        ParseCase{"nothing", {}, 0, "", 1024, 32, 3, 1, false, 0},
        ParseCase{"file_alone", {"game.gb"}, 0, "game.gb", 1024, 32, 3, 1, false, 0},
        ParseCase{"unknown_only", {"--bogus", "file"}, 0, "file", 1024, 32, 3, 1, false, 0},
        ParseCase{
            "last_action_wins", {"--status", "--help"}, 8, "--help", 1024, 32, 3, 1, false, 0},
        ParseCase{"every_action",
                  {"--read-rom", "--write-rom", "--read-ram", "--write-ram", "--erase-rom",
                   "--erase-ram", "--get-rom-size"},
                  9,
                  "--get-rom-size",
                  1024,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{
            "ram_size_query", {"--get-ram-size"}, 10, "--get-ram-size", 1024, 32, 3, 1, false, 0},
        ParseCase{"action_is_the_file", {"--read-rom"}, 2, "--read-rom", 1024, 32, 3, 1, false, 0},
        ParseCase{"options_before_file",
                  {"--read-rom", "game", "--rom", "3"},
                  2,
                  "3",
                  256,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"value_consumes_action",
                  {"--rom", "--status", "game"},
                  0,
                  "game",
                  32,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"value_consumes_option",
                  {"--ram", "--rom", "3", "--read-rom", "game"},
                  2,
                  "game",
                  1024,
                  2,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"rom_last", {"--read-rom", "--rom"}, 2, "--rom", 1024, 32, 3, 1, false, 0},
        ParseCase{"ram_out_of_range",
                  {"--read-ram", "--ram", "5", "s"},
                  4,
                  "s",
                  1024,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"ram_sizes",
                  {"--ram", "0", "--ram", "3", "--read-ram", "s"},
                  4,
                  "s",
                  1024,
                  128,
                  3,
                  1,
                  false,
                  0},
        ParseCase{
            "rom_minus_one", {"--rom", "-1", "--read-rom", "g"}, 2, "g", 0, 32, 3, 1, false, 0},
        ParseCase{
            "rom_not_a_number", {"--rom", "x7", "--read-rom", "g"}, 2, "g", 32, 32, 3, 1, false, 0},
        ParseCase{"rom_leading_blank",
                  {"--rom", " 7", "--read-rom", "g"},
                  2,
                  "g",
                  4096,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"rom_largest",
                  {"--rom", "25", "--read-rom", "g"},
                  2,
                  "g",
                  32 << 25,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"rom_overflow_ignored",
                  {"--rom", "26", "--read-rom", "g"},
                  2,
                  "g",
                  1024,
                  32,
                  3,
                  1,
                  false,
                  0},
        ParseCase{"selectors_last_wins",
                  {"-datapoll", "-longer", "-highspeed", "-lowspeed", "--erase-rom"},
                  6,
                  "--erase-rom",
                  1024,
                  32,
                  0,
                  0,
                  false,
                  0},
        ParseCase{"default_is_one",
                  {"-longer", "-default", "--status"},
                  1,
                  "--status",
                  1024,
                  32,
                  1,
                  1,
                  false,
                  0},
        ParseCase{"datapoll",
                  {"-datapoll", "-highspeed", "--erase-ram"},
                  7,
                  "--erase-ram",
                  1024,
                  32,
                  2,
                  2,
                  false,
                  0},
        ParseCase{"unused_options_accepted",
                  {"-showbbl", "-12bit", "--read-rom", "g"},
                  2,
                  "g",
                  1024,
                  32,
                  3,
                  1,
                  true,
                  1},
        ParseCase{
            "case_sensitive", {"--STATUS", "-LONGER"}, 0, "-LONGER", 1024, 32, 3, 1, false, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

// Compares the whole text, so a change to the help must be made in harness::help_text() as well.
TEST(Help, ExactText) { EXPECT_EQ(printed(help), harness::help_text()); }

// A catalogue that renames names changes what the parser matches; "--rom" and
// "--ram" are never looked up.
TEST(Catalogue, TranslatedNamesAreTheOnesThatMatch) {
    // gettext prefers LANGUAGE to the locale's own language but ignores it in the "C" locale, so
    // the setlocale call below has to succeed too.
    setenv("LANGUAGE", "de", 1);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale must be generated (see the README)";
    bindtextdomain("kelv", KELV_TEST_DIR "/testlocale");
    textdomain("kelv");

    fresh_settings();
    EXPECT_EQ(parse({"--zustand"}), 1);
    // With the catalogue active the English name is an unknown argument, so no action is found.
    EXPECT_EQ(parse({"--status"}), 0);
    EXPECT_EQ(parse({"-laenger", "--read-rom", "g"}), 2);
    EXPECT_EQ(Settings::dap, 0);
    // Clears the 0 that -laenger left, so that the 3 expected below proves that -longer was not
    // matched.
    fresh_settings();
    EXPECT_EQ(parse({"-longer", "--rom", "3", "--read-rom", "g"}), 2);
    EXPECT_EQ(Settings::dap, 3);
    EXPECT_EQ(settings->getFlash(), 256);
    fresh_settings();
    // Were --speicher taken for --rom, the 3 would give 32 << 3 = 256 KB; the default of 1024
    // shows that it was passed over.
    EXPECT_EQ(parse({"--speicher", "3", "--read-rom", "g"}), 2);
    EXPECT_EQ(settings->getFlash(), 1024);

    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
    // The text domain stays selected, but a directory without catalogues makes lookups return the
    // untranslated names again.
    bindtextdomain("kelv", "/nonexistent");
}

} // namespace
