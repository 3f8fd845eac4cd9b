// The names -autoname gives: what a dump list's name becomes on disk, the
// counter on a name that exists, and a rename that fails.
#include "files/OutputFile.h"
#include "frontend/AutoName.h"
#include "frontend/DumpLog.h"
#include "frontend/kelvmain.h"
#include "jobs/Transfer.h"
#include "results/Result.h"
#include "settings/Settings.h"
#include "support/files.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The program's own no-replace rename.
int (*const real_move)(const platform::Folder&, const std::string&,
                       const std::string&) = autoname::move_file;

struct SafeRow {
    const char* name;
    std::string raw;
    std::string safe;
};

class SafeName : public ::testing::TestWithParam<SafeRow> {};

// Uses the default length limit and path style. The rows of the other suite name both explicitly.
TEST_P(SafeName, IsFitForAFileName) {
    const SafeRow& c = GetParam();
    EXPECT_EQ(autoname::safe(c.raw), c.safe);
}

// Leading dots, dashes and blanks are removed, while a slash or control character becomes one
// underscore. "../../etc/passwd" loses its first two dots and its three slashes turn into
// "_.._etc_passwd". Bytes of UTF-8 letters pass unchanged, and a name of dots alone comes out
// empty.
INSTANTIATE_TEST_SUITE_P(
    AutoName, SafeName,
    ::testing::Values(SafeRow{"list_name_kept", "Tetris (World) (Rev 1)", "Tetris (World) (Rev 1)"},
                      SafeRow{"parent_directory", "../../etc/passwd", "_.._etc_passwd"},
                      SafeRow{"slash_inside", "AC/DC Rocks", "AC_DC Rocks"},
                      SafeRow{"control_characters", "Bad\x01Name\n\x1b[31m\x7f", "Bad_Name__[31m_"},
                      SafeRow{"leading_dots_dashes_blanks", " .-.-rf Game", "rf Game"},
                      SafeRow{"nothing_left", "...", ""},
                      SafeRow{"umlauts_kept", "Pokémon Gelbe Edition", "Pokémon Gelbe Edition"}),
    rows::ByName());

struct StyledRow {
    const char* name;
    std::string raw;
    std::string windows; // what Windows' rules make of it
    std::string posix;
};

class SafeNameBySystem : public ::testing::TestWithParam<StyledRow> {};

// The same raw name goes through both rule sets whatever system the test runs on, because the
// style is passed in.
TEST_P(SafeNameBySystem, StaysInTheFolderAndOpensNoDevice) {
    const StyledRow& c = GetParam();
    EXPECT_EQ(autoname::safe(c.raw, autoname::MAX_BASE, platform::PathStyle::windows), c.windows);
    EXPECT_EQ(autoname::safe(c.raw, autoname::MAX_BASE, platform::PathStyle::posix), c.posix);
}

// For posix the slash is replaced and a backslash is an ordinary character. For Windows each
// trailing dot or blank becomes an underscore, so "Game. . " ends in four. A device name gets its
// underscore before the extension, "con_.sav", because Windows ignores the extension when it
// recognises a device. "Auxiliary" stays, as the whole stem has to match.
INSTANTIATE_TEST_SUITE_P(
    AutoName, SafeNameBySystem,
    ::testing::Values(StyledRow{"backslash_traversal", "x\\..\\..\\up", "x_.._.._up",
                                "x\\..\\..\\up"},
                      StyledRow{"leading_traversal", "..\\..\\..\\escaped", "_.._.._escaped",
                                "\\..\\..\\escaped"},
                      StyledRow{"slash_traversal", "a/../../up", "a_.._.._up", "a_.._.._up"},
                      StyledRow{"question_mark", "Who?", "Who_", "Who?"},
                      StyledRow{"asterisk", "Star*Wars", "Star_Wars", "Star*Wars"},
                      StyledRow{"bar", "A|B", "A_B", "A|B"},
                      StyledRow{"quote", "The \"Game\"", "The _Game_", "The \"Game\""},
                      StyledRow{"angle_brackets", "<Game>", "_Game_", "<Game>"},
                      StyledRow{"colon", "Zelda: Link's Awakening", "Zelda_ Link's Awakening",
                                "Zelda: Link's Awakening"},
                      StyledRow{"trailing_dot", "Game Vol.", "Game Vol_", "Game Vol."},
                      StyledRow{"trailing_dots_and_blanks", "Game. . ", "Game____", "Game. ."},
                      StyledRow{"device", "AUX", "AUX_", "AUX"},
                      StyledRow{"device_with_extension", "con.sav", "con_.sav", "con.sav"},
                      StyledRow{"device_with_number", "COM1", "COM1_", "COM1"},
                      StyledRow{"device_trailing_blank", "nul ", "nul_", "nul"},
                      StyledRow{"device_inside_a_word", "Auxiliary", "Auxiliary", "Auxiliary"}),
    rows::ByName());

// The limit counts bytes, and a character that would cross it is dropped whole, so a result can be
// shorter than the limit. In the last check 200 bytes and the 18 of the longest suffix make 218,
// below 255.
TEST(SafeName, LongNamesAreCutOnACharacterBoundary) {
    std::string ascii(300, 'a');
    EXPECT_EQ(autoname::safe(ascii), std::string(autoname::MAX_BASE, 'a'));
    // "é" is two bytes: 199 ASCII bytes and then one of them would split it.
    std::string mixed = std::string(autoname::MAX_BASE - 1, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(autoname::safe(mixed), std::string(autoname::MAX_BASE - 1, 'a'));
    // With the counter, the extension and the log's suffix, still a legal name.
    EXPECT_LT(autoname::MAX_BASE + std::string("-9999.gbc.log.json").size(), 255u);
}

// Gives each test a fresh opened folder and puts the rename hook back afterwards, so a test may
// replace autoname::move_file freely.
class Placing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(folder.open(dir, false), 0); }
    // Runs even when a test stops at a failed ASSERT, so a replaced hook cannot reach the next
    // test.
    void TearDown() override { autoname::move_file = saved; }
    // Returns the bare name and not a path, because place() takes names inside the folder it is
    // given.
    std::string temp(const std::string& data = "dump") {
        harness::write_file(dir + "/" + TEMP, data);
        return TEMP;
    }
    const std::string TEMP = ".kelv-dump-test.gb";
    harness::ScratchDir scratch{"kelv-autoname"};
    std::string dir = scratch.path;
    platform::Folder folder;
    // Read when the fixture is built, before the test body can change the hook.
    int (*saved)(const platform::Folder&, const std::string&,
                 const std::string&) = autoname::move_file;
};

TEST_F(Placing, ANameThatExistsGetsTheNextCounter) {
    harness::write_file(dir + "/Game.gb", "older");
    // Game-2.gb itself is free, but its log's name is not. A counter counts as free when both
    // names are, so the dump becomes Game-3.gb.
    harness::write_file(dir + "/Game-2.gb.log.json", "an orphaned log");
    autoname::placed_t p = autoname::place(folder, temp("new"), "Game", ".gb");
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.path, dir + "/Game-3.gb");
    EXPECT_EQ(harness::read_file(p.path), "new");
    EXPECT_EQ(harness::read_file(dir + "/Game.gb"), "older");
    EXPECT_EQ(harness::read_file(dir + "/Game-2.gb.log.json"), "an orphaned log");
    EXPECT_TRUE(p.log.valid()) << "the log's name is made with the dump's";
    EXPECT_NE(access((dir + "/" + TEMP).c_str(), F_OK), 0) << "the temporary is gone";
}

TEST_F(Placing, ARenameThatFailsKeepsTheTemporaryFile) {
    // A lambda without captures converts to the plain function pointer the hook needs. The errno
    // set here is what the reason is expected to spell out below.
    autoname::move_file = [](const platform::Folder&, const std::string&, const std::string&) {
        errno = EIO;
        return -1;
    };
    std::string t = temp("whole dump");
    autoname::placed_t p = autoname::place(folder, t, "Game", ".gb");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.why, std::string(std::strerror(EIO)));
    EXPECT_EQ(harness::read_file(dir + "/" + t), "whole dump");
    // The temporary is the sole entry, so the log name made for this attempt has been removed
    // again.
    EXPECT_EQ(harness::names_in(dir), std::vector<std::string>{t}) << "no log name is left";
}

TEST_F(Placing, ANameTakenMeanwhileIsNotReplaced) {
    // Another program creates the name between the look and the rename.
    static std::string* race;
    // The hook cannot capture, so it reaches these locals through static pointers that are set
    // again on each run.
    std::string raced = "Game.gb";
    race = &raced;
    static std::string* in;
    in = &dir;
    autoname::move_file = [](const platform::Folder& f, const std::string& from,
                             const std::string& to) {
        // Fires once. On the first try for Game.gb the rival file appears and the name is cleared,
        // so the real move then finds the name taken. The next try, for Game-2.gb, goes straight
        // through.
        if (*race == to) {
            harness::write_file(*in + "/" + to, "theirs");
            race->clear();
        }
        return real_move(f, from, to);
    };
    autoname::placed_t p = autoname::place(folder, temp("ours"), "Game", ".gb");
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.path, dir + "/Game-2.gb");
    EXPECT_EQ(harness::read_file(dir + "/Game.gb"), "theirs");
    EXPECT_EQ(harness::read_file(p.path), "ours");
    EXPECT_NE(access((dir + "/Game.gb.log.json").c_str(), F_OK), 0)
        << "the first log name is given back";
}

// A link planted at a name -autoname chose, once it is chosen (as another user
// may in a directory everybody writes into): the dump and its log go only
// into files this run made, and the link's target is never written.
struct PlantRow {
    const char* name;
    bool at_log; // the log's name, while the dump is renamed; else the temporary name
};

class PlantedLink : public ::testing::TestWithParam<PlantRow> {};

// Lets the hook, which cannot capture, find the victim's path.
std::string* planting = nullptr;

TEST_P(PlantedLink, LeadsNowhere) {
    const PlantRow& row = GetParam();
    harness::ScratchDir scratch{"kelv-planted"};
    // The victim lies outside the dump directory, so a write can reach it only through the planted
    // link.
    std::string victim = scratch.path + "/victim", dir = scratch.path + "/dumps";
    harness::write_file(victim, "someone's file");
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    platform::Folder folder;
    ASSERT_EQ(folder.open(dir, true), 0);

    platform::Handle made;
    std::string temp = autoname::temporary(folder, ".gb", made);
    ASSERT_FALSE(temp.empty());
    // If the created file still holds the name, symlink fails and the cast drops that result.
    // Either way the dump must go through the handle already open.
    if (!row.at_log) (void)symlink(victim.c_str(), temp.c_str());
    {
        // Takes over the handle from temporary(), so the output does not depend on opening the
        // name again. The block ends this object before place() renames the file.
        OutputFile out(temp, std::move(made));
        FILE* file = out.open();
        ASSERT_NE(file, nullptr);
        std::fputs("the dump", file);
        // The stream is closed first, and the outcome of closing it is what commit() receives.
        ASSERT_EQ(out.commit(transfer::close_file(file, RES_SUCCESS)), RES_SUCCESS);
    }

    planting = &victim;
    int (*saved)(const platform::Folder&, const std::string&, const std::string&) =
        autoname::move_file;
    // Plants the link at Game.gb.log.json just before the dump is renamed, between the choice of
    // the names and the writing of the log.
    if (row.at_log)
        autoname::move_file = [](const platform::Folder& f, const std::string& from,
                                 const std::string& to) {
            (void)symlink(planting->c_str(), f.path_of(to + ".log.json").c_str());
            return real_move(f, from, to);
        };
    // place() wants a name inside the folder, so the directory part is cut off. Without a slash,
    // npos + 1 wraps to 0 and the whole string is kept.
    autoname::placed_t p = autoname::place(folder, temp.substr(temp.rfind('/') + 1), "Game", ".gb");
    // Restored before the next ASSERT, which could leave the test early with the hook still
    // replaced.
    autoname::move_file = saved;
    ASSERT_TRUE(p.ok) << p.why;
    std::string log, why;
    EXPECT_TRUE(
        dumplog::write({p.path, "read-rom", RES_SUCCESS, nullptr}, log, why, std::move(p.log)))
        << why;

    EXPECT_EQ(harness::read_file(victim), "someone's file");
    EXPECT_EQ(harness::read_file(p.path), "the dump");
    struct stat st;
    // lstat and not stat, since stat would follow a planted link and report the victim as a
    // regular file.
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << log << " is no file of its own";
}

INSTANTIATE_TEST_SUITE_P(Names, PlantedLink,
                         ::testing::Values(PlantRow{"TemporaryName", false},
                                           PlantRow{"LogName", true}),
                         rows::ByName());

// The directory swapped for a link to another one once it was opened: the
// temporary file, the dump and its log still go into the directory opened.
TEST(AutoNameDirectory, SwappedAfterItWasOpenedStillTakesTheDump) {
    harness::ScratchDir scratch{"kelv-swapped"};
    std::string dir = scratch.path + "/dumps", other = scratch.path + "/theirs";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    platform::Folder folder;
    std::string shown_dir;
    // Opens the folder while the path still names the real directory. What follows has to work
    // from this open folder and not from the path.
    ASSERT_TRUE(autoname::usable_directory(dir, shown_dir, folder));
    // The opened directory lives on under a new name while its old path leads to "theirs", so
    // looking the path up again would send files there.
    ASSERT_EQ(rename(dir.c_str(), (dir + ".opened").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), dir.c_str()), 0);

    platform::Handle made;
    std::string temp = autoname::temporary(folder, ".gb", made);
    ASSERT_TRUE(made.valid());
    // No content is needed here. The empty file is enough to see which directory the names land
    // in.
    made.close();
    autoname::placed_t p = autoname::place(folder, temp.substr(temp.rfind('/') + 1), "Game", ".gb");
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(harness::names_in(other), std::vector<std::string>{});
    // Compares the complete listing, so a leftover temporary would fail it as well as a missing
    // log.
    EXPECT_EQ(harness::names_in(dir + ".opened"),
              (std::vector<std::string>{"Game.gb", "Game.gb.log.json"}));
}

// Where -autoname puts the dump: the last argument, unless the command line
// ended with a name it knows or an option's value.
struct ArgsRow {
    const char* name;
    std::vector<std::string> args;
    int action;
    bool file_is_option;
    std::string batch_dir;
};

class ArchiveArguments : public ::testing::TestWithParam<ArgsRow> {};

// Each row starts from default settings, since parse_params() writes into the shared object and
// the expectations read it back.
TEST_P(ArchiveArguments, NameTheDirectoryOrNone) {
    const ArgsRow& c = GetParam();
    *settings = Settings();
    std::vector<char*> argv = {const_cast<char*>("kelv")};
    // A local copy, because argv needs writable characters. argv points into these strings, so
    // they must not change or move until the parser is done.
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The count leaves out the program's name although argv holds it first: three arguments give
    // 3, with five entries in argv including the closing null.
    EXPECT_EQ(parse_params(static_cast<int>(args.size()), argv.data()), c.action);
    // The batch rows, action 21, do not pass -autoname, so they are exempt.
    EXPECT_TRUE(Settings::autoname || c.action == 21);
    EXPECT_EQ(settings->file_is_option, c.file_is_option);
    EXPECT_EQ(settings->batch_dir, c.batch_dir);
}

// file_is_option is false when the last word is a plain directory, as in the first row. It is true
// when that word is an option or an option's value, like the 1 after --ram. A batch directory goes
// to batch_dir and leaves the flag true, even when it comes last.
INSTANTIATE_TEST_SUITE_P(
    AutoName, ArchiveArguments,
    ::testing::Values(
        ArgsRow{"directory_last", {"--read-rom", "-autoname", "dumps"}, 2, false, ""},
        ArgsRow{"option_last", {"--read-rom", "dumps", "-autoname"}, 2, true, ""},
        ArgsRow{"value_last", {"-autoname", "--read-ram", "--ram", "1"}, 4, true, ""},
        ArgsRow{"batch_takes_its_directory", {"--batch", "box", "-json"}, 21, true, "box"},
        ArgsRow{"batch_directory_last", {"-json", "--batch", "box"}, 21, true, "box"}),
    rows::ByName());

} // namespace
