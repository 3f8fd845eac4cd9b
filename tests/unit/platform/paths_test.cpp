// Both systems' path rules, which are pure, so Windows' are tried here too.
#include "platform/api/paths.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PathStyle;

// A path, the style whose rules apply to it, and the folder and name it must split into.
struct SplitRow {
    const char* name;
    PathStyle style;
    const char* path;
    const char* dir;
    const char* base;
};

class Split : public ::testing::TestWithParam<SplitRow> {};

// base_name is checked against the same expected name as split_path, so the two cannot drift
// apart.
TEST_P(Split, GivesFolderAndName) {
    const SplitRow& row = GetParam();
    std::string dir, base;
    platform::split_path(row.path, dir, base, row.style);
    EXPECT_EQ(dir, row.dir);
    EXPECT_EQ(base, row.base);
    EXPECT_EQ(platform::base_name(row.path, row.style), row.base);
}

// The rows name their style outright instead of relying on the system's default, which lets the
// Windows rules run on any system.
const PathStyle P = PathStyle::posix, W = PathStyle::windows;

// A path without a folder gets ".", and the separator before the name is dropped: "a//b" loses one
// slash and gives "a/". It stays where dropping it would change the meaning: "C:\camera.sav" gives
// "C:\", because "C:" alone is the current folder of that drive. The root of a share keeps its
// backslash as well.
INSTANTIATE_TEST_SUITE_P(
    Paths, Split,
    ::testing::Values(
        SplitRow{"posix bare", P, "game.gb", ".", "game.gb"},
        SplitRow{"posix folder", P, "dumps/game.gb", "dumps", "game.gb"},
        SplitRow{"posix root", P, "/game.gb", "/", "game.gb"},
        SplitRow{"posix backslash is a character", P, "cam\\camera.sav", ".", "cam\\camera.sav"},
        SplitRow{"posix double slash kept", P, "a//b", "a/", "b"},
        SplitRow{"windows backslash", W, "cam\\camera.sav", "cam", "camera.sav"},
        SplitRow{"windows slash", W, "cam/camera.sav", "cam", "camera.sav"},
        SplitRow{"windows mixed", W, "a/b\\c.gb", "a/b", "c.gb"},
        SplitRow{"windows drive path", W, "C:\\Users\\me\\My Games\\camera.sav",
                 "C:\\Users\\me\\My Games", "camera.sav"},
        SplitRow{"windows drive root", W, "C:\\camera.sav", "C:\\", "camera.sav"},
        SplitRow{"windows drive relative", W, "C:camera.sav", "C:", "camera.sav"},
        SplitRow{"windows dot", W, ".\\x", ".", "x"},
        SplitRow{"windows dot dot", W, "..\\x", "..", "x"},
        SplitRow{"windows current drive root", W, "\\x", "\\", "x"},
        SplitRow{"windows share", W, "\\\\srv\\share\\x.gb", "\\\\srv\\share\\", "x.gb"},
        SplitRow{"windows bare", W, "x", ".", "x"}),
    rows::ByName());

// A folder, a name to put in it, and the exact text that must result under the given style.
struct JoinRow {
    const char* name;
    PathStyle style;
    const char* dir;
    const char* file;
    const char* joined;
};

class Join : public ::testing::TestWithParam<JoinRow> {};

TEST_P(Join, WritesThePathAsTheSystemDoes) {
    const JoinRow& row = GetParam();
    EXPECT_EQ(platform::join_path(row.dir, row.file, row.style), row.joined);
}

// One separator is put between the parts unless the folder already ends in one, or is a bare
// drive: "C:" and "x" give "C:x", since "C:\x" would be another place. Windows also turns slashes
// inside both parts into backslashes, while POSIX leaves a backslash alone as an ordinary
// character.
INSTANTIATE_TEST_SUITE_P(
    Paths, Join,
    ::testing::Values(JoinRow{"posix", P, "dumps", "x.gb", "dumps/x.gb"},
                      JoinRow{"posix root", P, "/", "x.gb", "/x.gb"},
                      JoinRow{"posix keeps what it was given", P, "a\\b", "kelv/dat",
                              "a\\b/kelv/dat"},
                      JoinRow{"windows", W, "dumps", "x.gb", "dumps\\x.gb"},
                      JoinRow{"windows slashes made backslashes", W, "C:/Users/me/AppData",
                              "kelv/backups", "C:\\Users\\me\\AppData\\kelv\\backups"},
                      JoinRow{"windows trailing backslash", W, "C:\\Users\\me\\archive\\",
                              "KELV_DEMO.sav", "C:\\Users\\me\\archive\\KELV_DEMO.sav"},
                      JoinRow{"windows drive root", W, "C:\\", "x", "C:\\x"},
                      JoinRow{"windows drive relative", W, "C:", "x", "C:x"},
                      JoinRow{"windows dot", W, ".", ".kelv-dump-XXXXXX", ".\\.kelv-dump-XXXXXX"}),
    rows::ByName());

// "dumps\/\" loses all three separators under Windows rules, but under POSIX rules "dumps\" keeps
// its backslash, which is part of the name there. A path that is nothing but a root is left whole,
// or it would stop naming the root.
TEST(Paths, TrailingSeparatorsGoButTheRootStays) {
    EXPECT_EQ(platform::without_trailing_separators("dumps//", P), "dumps");
    EXPECT_EQ(platform::without_trailing_separators("dumps\\", P), "dumps\\");
    EXPECT_EQ(platform::without_trailing_separators("/", P), "/");
    EXPECT_EQ(platform::without_trailing_separators("dumps\\/\\", W), "dumps");
    EXPECT_EQ(platform::without_trailing_separators("C:\\", W), "C:\\");
    EXPECT_EQ(platform::without_trailing_separators("\\", W), "\\");
}

// A path and whether Windows would take its last part for a device.
struct DeviceRow {
    const char* name;
    const char* path;
    bool device;
};

class Device : public ::testing::TestWithParam<DeviceRow> {};

// Every row is also tried under POSIX rules, where the answer must be no whatever the name.
TEST_P(Device, IsKeptOnWindowsAlone) {
    const DeviceRow& row = GetParam();
    EXPECT_EQ(platform::device_name(row.path, W), row.device);
    EXPECT_FALSE(platform::device_name(row.path, P));
}

// What counts is the last part of the path up to its first dot, without regard to case or to
// spaces at the end: "con.tar.gb" and "aux .gb" are devices, "aux\game.gb" is not. The numbered
// rows pin the edges, with COM1 and COM9 in and COM0 and COM10 out.
INSTANTIATE_TEST_SUITE_P(
    Paths, Device,
    ::testing::Values(
        DeviceRow{"aux", "aux.sav", true}, DeviceRow{"nul upper", "NUL.sav", true},
        DeviceRow{"com1", "COM1.gb", true}, DeviceRow{"com9", "com9", true},
        DeviceRow{"lpt1 sav", "LPT1.sav", true}, DeviceRow{"con gb", "con.gb", true},
        DeviceRow{"prn", "prn.gb", true}, DeviceRow{"two extensions", "con.tar.gb", true},
        DeviceRow{"trailing dot", "CON..gb", true}, DeviceRow{"trailing space", "aux .gb", true},
        DeviceRow{"in a folder", "C:\\dumps\\nul.gb", true}, DeviceRow{"com0", "COM0.gb", false},
        DeviceRow{"com10", "COM10.gb", false}, DeviceRow{"longer word", "console.gb", false},
        DeviceRow{"word before", "my-aux.gb", false},
        DeviceRow{"folder named so", "aux\\game.gb", false}, DeviceRow{"empty", "", false}),
    rows::ByName());

// The text may stand anywhere in the name, not just at its end: "x.gbx" contains ".gb". Case is
// ignored under Windows rules and matters under POSIX ones.
TEST(Paths, WindowsComparesNamesWithoutCase) {
    EXPECT_TRUE(platform::name_contains("TETRIS.GB", ".gb", W));
    EXPECT_TRUE(platform::name_contains("Save.SAV", ".sav", W));
    EXPECT_FALSE(platform::name_contains("TETRIS.GB", ".gb", P));
    EXPECT_TRUE(platform::name_contains("x.gbx", ".gb", P));
    EXPECT_FALSE(platform::name_contains("tetris", ".gb", W));
}

// The colon is among the refused characters, so this check suits a single name and not a full path
// such as "C:\x". The second list holds punctuation that must stay allowed.
TEST(Paths, WindowsRefusesItsReservedCharacters) {
    for (char c : std::string("?*|\"<>:")) {
        EXPECT_TRUE(platform::refused_in_name(c, W)) << c;
        EXPECT_FALSE(platform::refused_in_name(c, P)) << c;
    }
    for (char c : std::string("a.-_ #()[]'!&"))
        EXPECT_FALSE(platform::refused_in_name(c, W)) << c;
}

TEST(Paths, WindowsShowsBackslashes) {
    EXPECT_EQ(platform::shown_path("C:/users/me/AppData/Local/kelv/backups", W),
              "C:\\users\\me\\AppData\\Local\\kelv\\backups");
    EXPECT_EQ(platform::shown_path("/tmp/x", P), "/tmp/x");
    EXPECT_TRUE(platform::is_separator('\\', W));
    EXPECT_FALSE(platform::is_separator('\\', P));
    // Calls that leave the style out can be expected to follow the running system, so this line
    // ties the test to a POSIX build.
    EXPECT_EQ(platform::path_style(), P);
}

} // namespace
