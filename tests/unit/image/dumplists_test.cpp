// Looking images up in dump lists: MAME software lists and Logiqx DATs, lists
// that cannot be used, where the user's DATs are, and the real MAME lists.
#include "image/DumpIndex.h"
#include "image/DumpLists.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using DumpLists::Load;

// Two entries that load, plus a fill line without a CRC that must not become one. An entry takes
// its name from the description, not from the short name attribute. Sizes are hex with a 0x
// prefix, and the first entry's hashes are in upper case on purpose: the tests search for them in
// lower case.
const char* const kSoftwareList = R"xml(<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="gameboy" description="Nintendo Game Boy cartridges">
  <software name="kelvdemo">
    <description>Kelv Demo (World)</description>
    <part name="cart" interface="gameboy_cart">
      <dataarea name="rom" size="0x8000">
        <rom name="kelv.bin" size="0x8000" crc="1A2B3C4D" sha1="00112233445566778899AABBCCDDEEFF00112233" />
      </dataarea>
    </part>
  </software>
  <software name="baddy">
    <description>Bad Demo (Japan)</description>
    <part name="cart" interface="gameboy_cart">
      <dataarea name="rom" size="0x10000">
        <rom value="0xff" size="0x2000" loadflag="fill" />
        <rom name="bad.bin" size="0x10000" crc="deadbeef" sha1="ffffffffffffffffffffffffffffffffffffffff" status="baddump" />
      </dataarea>
    </part>
  </software>
</softwarelist>
)xml";

// The first game is the same image as the software list's first entry, written differently: 32768
// for 0x8000, and lower-case hashes. One image can therefore match in both lists. The second entry
// is a machine element, which must load just as a game does.
const char* const kDat = R"xml(<?xml version="1.0"?>
<datafile>
  <header><name>Nintendo - Game Boy</name></header>
  <game name="Kelv Demo (World) (Rev 1)">
    <description>Kelv Demo (World) (Rev 1)</description>
    <rom name="Kelv Demo (World) (Rev 1).gb" size="32768" crc="1a2b3c4d" md5="00" sha1="00112233445566778899aabbccddeeff00112233"/>
  </game>
  <machine name="Other (Europe)">
    <rom name="Other (Europe).gb" size="65536" crc="0badf00d" sha1="1111111111111111111111111111111111111111"/>
  </machine>
</datafile>
)xml";

const std::string kSha1 = "00112233445566778899aabbccddeeff00112233";

// Each test gets a scratch folder of its own, so lists written by one test are not seen by
// another.
class Lists : public ::testing::Test {
protected:
    harness::ScratchDir scratch{"kelv-lists"};
    // Initialised from scratch, so it must stay declared after it: members are built in the order
    // of their declaration.
    std::string dir = scratch.path;
    std::string put(const std::string& name, const std::string& text) {
        return scratch.put(name, text);
    }
    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
    // the test goes on with whatever the load left in the list.
    DumpLists::list_t loaded(const std::string& name, const std::string& text) {
        DumpLists::list_t list;
        std::string why;
        EXPECT_EQ(DumpLists::load(put(name, text), list, why), Load::ok) << why;
        return list;
    }
};

struct Lookup {
    const char* name;
    uint64_t size;
    const char* crc;
    std::string sha1;
    std::vector<std::string> found; // entry names, software list first
};

// Takes only the parameter interface from gtest, because Lists already derives from Test;
// TestWithParam would bring in a second Test base.
class ListLookup : public Lists, public ::testing::WithParamInterface<Lookup> {};

TEST_P(ListLookup, NeedsSizeCrcAndSha1) {
    // The order matters: matches are expected in the order of the lists, so the software list's
    // name comes before the DAT's.
    std::vector<DumpLists::list_t> lists = {loaded("gameboy.xml", kSoftwareList),
                                            loaded("gb.dat", kDat)};
    std::vector<std::string> names;
    // Each match is written as name and file. Cutting dir.size() + 1 characters drops the scratch
    // folder and its slash, leaving for example "gb.dat", so the rows need not know the folder.
    for (const DumpLists::match_t& m :
         DumpLists::find(lists, GetParam().size, GetParam().crc, GetParam().sha1))
        names.push_back(m.entry->name + " @" + m.list->path.substr(dir.size() + 1));
    EXPECT_EQ(names, GetParam().found);
}

// The rows that find nothing differ from the "InBoth" image in one value each: a SHA-1 equal in
// its first 20 digits only, a size of 65536 for 32768, or a CRC ending in e for d. A lookup that
// skipped one of the three checks would fail its row.
INSTANTIATE_TEST_SUITE_P(
    Images, ListLookup,
    ::testing::Values(
        Lookup{"InBoth",
               32768,
               "1a2b3c4d",
               kSha1,
               {"Kelv Demo (World) @gameboy.xml", "Kelv Demo (World) (Rev 1) @gb.dat"}},
        Lookup{
            "SameCrcOtherSha1", 32768, "1a2b3c4d", "0011223344556677889900000000000000000000", {}},
        Lookup{"SameHashesOtherSize", 65536, "1a2b3c4d", kSha1, {}},
        Lookup{"OtherCrc", 32768, "1a2b3c4e", kSha1, {}},
        Lookup{"DatMachineElement",
               65536,
               "0badf00d",
               std::string(40, '1'),
               {"Other (Europe) @gb.dat"}},
        Lookup{"BadDumpIsStillNamed",
               65536,
               "deadbeef",
               std::string(40, 'f'),
               {"Bad Demo (Japan) @gameboy.xml"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Lists, BadDumpsAndFillsAreTold) {
    DumpLists::list_t list = loaded("gameboy.xml", kSoftwareList);
    ASSERT_EQ(list.entries.size(), 2u); // the fill has no CRC and is no dump
    EXPECT_FALSE(list.entries[0].bad_dump);
    EXPECT_TRUE(list.entries[1].bad_dump);
    // The size is read as hex because of its 0x, the CRC as hex without any prefix. The SHA-1 is
    // upper case in the text and lower case once loaded.
    EXPECT_EQ(list.entries[0].size, 0x8000u);
    EXPECT_EQ(list.entries[0].crc, 0x1A2B3C4Du);
    EXPECT_EQ(list.entries[0].sha1, kSha1);
}

struct Broken {
    const char* name;
    std::string text;
    Load load;
};

class ListBroken : public Lists, public ::testing::WithParamInterface<Broken> {};

TEST_P(ListBroken, IsReportedAndHoldsNothing) {
    DumpLists::list_t list;
    std::string why;
    EXPECT_EQ(DumpLists::load(put("x.dat", GetParam().text), list, why), GetParam().load);
    EXPECT_TRUE(list.entries.empty());
    // A parse error has to say where it happened, so its text must mention a byte. For other XML
    // no wording is required.
    if (GetParam().load == Load::malformed) {
        EXPECT_NE(why.find("byte"), std::string::npos) << why;
    }
}

// The first 200 characters of the DAT end inside the first rom's name attribute, with game and
// datafile still open. An empty text counts as malformed too; not_a_list is for XML that parses
// but has another root.
INSTANTIATE_TEST_SUITE_P(
    Texts, ListBroken,
    ::testing::Values(Broken{"Truncated", std::string(kDat).substr(0, 200), Load::malformed},
                      Broken{"Empty", "", Load::malformed},
                      Broken{"NotXml", "CRC32 1a2b3c4d\n", Load::malformed},
                      Broken{"OtherXml", "<?xml version=\"1.0\"?><html><body/></html>",
                             Load::not_a_list}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Lists, MissingIsNoErrorAndADirectoryIsUnreadable) {
    DumpLists::list_t list;
    std::string why;
    EXPECT_EQ(DumpLists::load(dir + "/none.dat", list, why), Load::missing);
    EXPECT_EQ(DumpLists::load(dir, list, why), Load::unreadable);
    EXPECT_FALSE(why.empty());
}

// A list named on the command line that is a pipe must not hang the check.
TEST_F(Lists, APipeIsUnreadable) {
    std::string fifo = dir + "/fifo.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // and no writer: a plain open would wait
    DumpLists::list_t list;
    std::string why;
    EXPECT_EQ(DumpLists::load(fifo, list, why), Load::unreadable);
    // The name ends in .dat, yet the search of the folder leaves the pipe out: the name alone is
    // not enough.
    EXPECT_TRUE(DumpLists::dat_files(dir).empty());
}

// Root reads every file, so the list is made unreadable to an ordinary user.
TEST_F(Lists, UnreadableToTheUserSaysWhy) {
    std::string path = put("locked.dat", kDat);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The other user must be able to pass through the folder, so that it is the file's own mode
    // that refuses.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user ID is given up, the process may no longer change its
        // group. Without the right to switch, the child exits with 3.
        if (setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(3);
        DumpLists::list_t list;
        std::string why;
        Load load = DumpLists::load(path, list, why);
        // The child reports through its exit code. _exit runs no destructors or exit handlers, so
        // the fixture and the test run stay the parent's to finish.
        _exit(load == Load::unreadable && why == "Permission denied" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A row for both directory tests. A null pointer stands for a value that is not set, and an empty
// dir means that no usable place was found.
struct Where {
    const char* name;
    const char* xdg;
    const char* home;
    const char* account;
    std::string dir;
};

class DatDirectory : public ::testing::TestWithParam<Where> {};

// The values are passed as arguments, so the rows need not change the process's environment.
TEST_P(DatDirectory, FollowsXdg) {
    const Where& w = GetParam();
    EXPECT_EQ(DumpLists::dat_directory(w.xdg, w.home, w.account), w.dir);
}

// The first absolute path wins: xdg, then home, then account. With "data" and "/home/u" the
// relative first value is passed over and the default below /home/u is used; with only "home"
// nothing is left and the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Environments, DatDirectory,
    ::testing::Values(
        Where{"XdgSet", "/data", "/home/u", nullptr, "/data/kelv/dat"},
        Where{"XdgUnset", nullptr, "/home/u", nullptr, "/home/u/.local/share/kelv/dat"},
        Where{"XdgEmpty", "", "/home/u", nullptr, "/home/u/.local/share/kelv/dat"},
        Where{"XdgRelativeIsIgnored", "data", "/home/u", nullptr, "/home/u/.local/share/kelv/dat"},
        Where{"NeitherSet", nullptr, nullptr, nullptr, ""},
        Where{"HomeRelative", nullptr, "home", nullptr, ""},
        Where{"XdgSeparatorsAtTheEndDropped", "/data//", "/home/u", nullptr, "/data/kelv/dat"},
        Where{"WithoutHomeTheAccountsHome", nullptr, nullptr, "/a", "/a/.local/share/kelv/dat"},
        Where{"HomeRelativeTheAccountsHome", nullptr, "home", "/a", "/a/.local/share/kelv/dat"}),
    [](const auto& row) { return std::string(row.param.name); });

class IndexFile : public ::testing::TestWithParam<Where> {};

TEST_P(IndexFile, FollowsXdg) {
    const Where& w = GetParam();
    EXPECT_EQ(DumpLists::index_file(w.xdg, w.home, w.account), w.dir);
}

// The same order of choice as for the DATs, but the default lies in .cache and the result names a
// file, not a folder.
INSTANTIATE_TEST_SUITE_P(Environments, IndexFile,
                         ::testing::Values(Where{"XdgSet", "/c", "/home/u", "/a",
                                                 "/c/kelv/dumplists.sqlite"},
                                           Where{"XdgSeparatorsAtTheEndDropped", "/c/", "/home/u",
                                                 "/a", "/c/kelv/dumplists.sqlite"},
                                           Where{"XdgRelativeIsIgnored", "c", "/home/u", "/a",
                                                 "/home/u/.cache/kelv/dumplists.sqlite"},
                                           Where{"WithoutHomeTheAccountsHome", nullptr, nullptr,
                                                 "/a", "/a/.cache/kelv/dumplists.sqlite"},
                                           Where{"NoneAbsolute", "", "home", nullptr, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// The extension counts in either case, and the result is sorted: b.dat is written first but listed
// second. Hidden files, other extensions and a folder named like a DAT are left out.
TEST_F(Lists, DatFilesAreTheDatAndXmlFilesByName) {
    put("b.dat", kDat);
    put("a.XML", kDat);
    put("notes.txt", "x");
    put(".hidden.dat", kDat);
    mkdir((dir + "/sub.dat").c_str(), 0755);
    EXPECT_EQ(DumpLists::dat_files(dir),
              (std::vector<std::string>{dir + "/a.XML", dir + "/b.dat"}));
    EXPECT_TRUE(DumpLists::dat_files(dir + "/none").empty());
    // An empty name is what dat_directory gives when it finds no place, so it must yield no files
    // and no error.
    EXPECT_TRUE(DumpLists::dat_files("").empty());
}

// The lists Debian's mame-data installs; the test command installs the package.
TEST(MameLists, HoldTheGameBoyLibrary) {
    std::vector<DumpLists::list_t> lists;
    for (const std::string& path : DumpLists::mame_lists()) {
        DumpLists::list_t list;
        std::string why;
        Load load = DumpLists::load(path, list, why);
        if (load == Load::missing) GTEST_SKIP() << path << " is not installed (mame-data)";
        ASSERT_EQ(load, Load::ok) << path << ": " << why;
        // Guards against a parser that reports success but drops most entries.
        EXPECT_GT(list.entries.size(), 1000u) << path;
        lists.push_back(std::move(list));
    }
    // An entry of gameboy.xml in mame-data 0.251.
    std::vector<DumpLists::match_t> found =
        DumpLists::find(lists, 0x20000, "b61cd120", "0982bcc82deb9c4db08e602a22a2bb4f31e7e6ae");
    // Must be an ASSERT, as the next lines read found[0]. The one match must also come from the
    // first path that mame_lists() gives.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entry->name,
              "3 Choume no Tama - Tama and Friends - 3 Choume Obake Panic!! (Japan)");
    EXPECT_EQ(found[0].list->path, DumpLists::mame_lists()[0]);
}

} // namespace
