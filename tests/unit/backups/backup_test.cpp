// The save backups' directory, names, listing and keeping, and the image
// comparison that verification and deduplication share.
#include "backups/SaveBackup.h"
#include "image/RomImage.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// std::tm counts years from 1900 and months from 0, so 2026, 12, 20 is stored as 126, 11, 20.
// Nothing is normalised and the day of the week stays 0, so the names expected below follow from
// these fields alone, in any time zone.
std::tm at(int year, int mon, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

// The three places a directory may come from, in the order they are tried. nullptr stands for a
// value that is not set and "" for one that is set but empty; the rows expect the same of both.
struct DirRow {
    const char* xdg;
    const char* home;
    const char* account;
    const char* expected;
};

class BackupDirectory : public ::testing::TestWithParam<DirRow> {};

TEST_P(BackupDirectory, FollowsTheStateDirectoryRules) {
    const DirRow& r = GetParam();
    EXPECT_EQ(backup::directory(r.xdg, r.home, r.account), r.expected);
}

// The second row's trailing slash must not be doubled in the result. The last two rows have no
// usable value at all and expect an empty string, not a relative path; a store into that empty
// directory must fail, which a later test checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, BackupDirectory,
    ::testing::Values(DirRow{"/s", "/h", "/a", "/s/kelv/backups"},
                      DirRow{"/s/", "/h", "/a", "/s/kelv/backups"},
                      DirRow{"", "/h", "/a", "/h/.local/state/kelv/backups"},
                      DirRow{nullptr, "/h", "/a", "/h/.local/state/kelv/backups"},
                      // relative values do not count: they would depend on the working directory
                      DirRow{"state", "/h", "/a", "/h/.local/state/kelv/backups"},
                      DirRow{nullptr, "home", "/a", "/a/.local/state/kelv/backups"},
                      DirRow{nullptr, nullptr, "/a", "/a/.local/state/kelv/backups"},
                      DirRow{nullptr, nullptr, nullptr, ""}, DirRow{"", "", "", ""}));

struct TitleRow {
    const char* title;
    const char* expected;
};

class BackupTitle : public ::testing::TestWithParam<TitleRow> {};

TEST_P(BackupTitle, IsSafeInAFileName) {
    EXPECT_EQ(backup::name_title(GetParam().title), GetParam().expected);
}

// A run of characters that may not stay becomes one underscore, and none is left at either end: "
// POKEMON   RED " gives POKEMON_RED. The path row loses its leading dots and slashes in the same
// way. A hyphen is replaced too, which keeps it free to part title, stamp and counter in a file
// name.
INSTANTIATE_TEST_SUITE_P(Rows, BackupTitle,
                         ::testing::Values(TitleRow{"KELV DEMO       ", "KELV_DEMO"},
                                           TitleRow{"  POKEMON   RED ", "POKEMON_RED"},
                                           TitleRow{"ZELDA1234567890X", "ZELDA1234567890X"},
                                           TitleRow{"                ", "UNTITLED"},
                                           TitleRow{"", "UNTITLED"},
                                           TitleRow{"../../etc/passwd", "etc_passwd"},
                                           TitleRow{"A-B.C\n\xC3\xA9", "A_B_C"}));

TEST(BackupName, CarriesTitleLocalTimeAndCounter) {
    std::tm when = at(2026, 12, 20, 14, 25, 1);
    // A counter of 1 is not written, so the first backup of a second has the plain name and the
    // next one ends in -2.
    EXPECT_EQ(backup::file_name("POKEMON_RED", when, 1), "POKEMON_RED-20261220-142501.sav");
    EXPECT_EQ(backup::file_name("POKEMON_RED", when, 2), "POKEMON_RED-20261220-142501-2.sav");
    backup::Entry e;
    ASSERT_TRUE(backup::parse_name("POKEMON_RED-20261220-142501-12.sav", e));
    EXPECT_EQ(e.title, "POKEMON_RED");
    EXPECT_EQ(e.stamp, "20261220-142501");
    EXPECT_EQ(e.counter, 12);
    ASSERT_TRUE(backup::parse_name("A-20261220-142501.sav", e));
    EXPECT_EQ(e.title, "A");
    // The entry still holds 12 from the name parsed before, so this also shows that a name without
    // a counter sets it to 1 and does not leave it alone.
    EXPECT_EQ(e.counter, 1);
    // A counter has as many digits as it needs.
    ASSERT_TRUE(backup::parse_name("A-20261220-142501-123456.sav", e));
    EXPECT_EQ(e.stamp, "20261220-142501");
    EXPECT_EQ(e.counter, 123456);
    ASSERT_TRUE(backup::parse_name("A-20261220-142501-1234567890123.sav", e));
    EXPECT_EQ(e.counter, 1234567890123);
    ASSERT_TRUE(backup::parse_name("A-20261220-142501-99999999999999999999999.sav", e));
    // The digits exceed what a long long can hold. The name still counts as a backup, with the
    // counter held at the largest value instead of wrapping round.
    EXPECT_EQ(e.counter, LLONG_MAX);
}

class ForeignName : public ::testing::TestWithParam<const char*> {};

TEST_P(ForeignName, IsNotTakenForABackup) {
    backup::Entry e;
    EXPECT_FALSE(backup::parse_name(GetParam(), e));
}

// Most of these miss the pattern in one place, such as a five-digit time, a letter in the date or
// a space in the title. The counters -1 and -00001 are refused because file_name() would never
// write them, so that a backup has a single spelling.
INSTANTIATE_TEST_SUITE_P(Rows, ForeignName,
                         ::testing::Values("game.sav", "-20261220-142501.sav",
                                           "A-20261220-142501.sav.bak", "A-20261220-14250.sav",
                                           "A-2026122x-142501.sav", "A B-20261220-142501.sav",
                                           "A-20261220-142501-1.sav", "A-20261220-142501-.sav",
                                           "A-20261220-142501-00001.sav",
                                           "A-20261220-142501-12x.sav", "A-20261220-1425011.sav",
                                           ".kelv-XXXXXX", "A-20261220-142501.SAV"));

// A directory of its own per test, removed afterwards.
class BackupStore : public ::testing::Test {
protected:
    // Members are set up in the order they are declared, so the scratch directory has to come
    // before the paths built from it. The backup directory itself is not made here; a test starts
    // without one.
    harness::ScratchDir scratch{"kelv-backup"};
    std::string root = scratch.path;
    std::string dir = root + "/state/kelv/backups";
    std::tm when = at(2026, 12, 20, 14, 25, 1);

    // Gives the bare names in the order list() returned them. A listing that fails is recorded as
    // a failure of the calling test, which then goes on with what there is.
    std::vector<std::string> names() {
        std::vector<backup::Entry> entries;
        std::string why;
        EXPECT_TRUE(backup::list(dir, entries, why)) << why;
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.path.substr(dir.size() + 1));
        return out;
    }
    // The permission bits with set-user, set-group and sticky bits. A missing path gives -1, which
    // no real mode equals.
    static int mode_of(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
};

TEST_F(BackupStore, CreatesAPrivateDirectoryAndNeverReusesAName) {
    // With this umask a directory made with the usual 0777 would come out as 0755, so the 0700
    // expected below must be asked for by the code itself. The umask belongs to the whole process
    // and is put back right after the call.
    mode_t old = umask(022);
    backup::Kept first = backup::keep(dir, "KELV_DEMO", when, Bytes(2048, 1));
    umask(old);
    ASSERT_EQ(first.outcome, backup::Kept::saved) << first.why;
    EXPECT_EQ(first.path, dir + "/KELV_DEMO-20261220-142501.sav");
    for (const std::string& d : {root + "/state", root + "/state/kelv", dir})
        EXPECT_EQ(mode_of(d), 0700) << d;
    EXPECT_EQ(mode_of(first.path), 0600);

    // A file of that name that this program did not make is left as it is.
    harness::write_file(dir + "/KELV_DEMO-20261220-142501-2.sav", "someone else's");
    // The same second and title again: the plain name is taken by the first backup and -2 by the
    // foreign file, so the store has to move on to -3.
    backup::Kept next = backup::keep(dir, "KELV_DEMO", when, Bytes(2048, 2));
    ASSERT_EQ(next.outcome, backup::Kept::saved) << next.why;
    EXPECT_EQ(next.path, dir + "/KELV_DEMO-20261220-142501-3.sav");
    EXPECT_EQ(harness::read_file(dir + "/KELV_DEMO-20261220-142501-2.sav"), "someone else's");
    EXPECT_EQ(harness::read_file(first.path), std::string(2048, '\1'));
    EXPECT_EQ(harness::read_file(next.path), std::string(2048, '\2'));
}

TEST_F(BackupStore, OnlyTheNewestOfTheSameTitleCountsAsACopy) {
    Bytes a(8192, 0xA5), b(8192, 0x5A);
    ASSERT_EQ(backup::keep(dir, "GAME", at(2026, 1, 1, 0, 0, 0), a).outcome, backup::Kept::saved);
    ASSERT_EQ(backup::keep(dir, "GAME", at(2026, 1, 2, 0, 0, 0), b).outcome, backup::Kept::saved);

    // The newest GAME backup, from 2 January, holds b. The result names that file, and nothing new
    // is written.
    backup::Kept same = backup::keep(dir, "GAME", when, b);
    EXPECT_EQ(same.outcome, backup::Kept::same_as_newest);
    EXPECT_EQ(same.path, dir + "/GAME-20260102-000000.sav");
    // Equal to an older one only: the save changed since, so it is kept.
    EXPECT_EQ(backup::keep(dir, "GAME", when, a).outcome, backup::Kept::saved);
    // Another title's identical save is another cartridge's.
    EXPECT_EQ(backup::keep(dir, "OTHER", when, a).outcome, backup::Kept::saved);
    // The same bytes but fewer of them differ.
    EXPECT_EQ(backup::keep(dir, "OTHER", when, Bytes(2048, 0xA5)).outcome, backup::Kept::saved);
    // Five files for six calls, as one call found its copy. The later stamp comes first, then the
    // title in alphabetical order, then the higher counter, so OTHER with -2 stands before OTHER
    // without a counter.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"GAME-20261220-142501.sav", "OTHER-20261220-142501-2.sav",
                                        "OTHER-20261220-142501.sav", "GAME-20260102-000000.sav",
                                        "GAME-20260101-000000.sav"}));
}

TEST_F(BackupStore, ListingIsNewestFirstAndPassesOverOtherFiles) {
    EXPECT_TRUE(names().empty()) << "a missing directory holds no backups";
    // B is stored before A with the same stamp, so the order expected below must come from the
    // titles and not from when the files were made.
    ASSERT_EQ(backup::keep(dir, "B", at(2025, 6, 1, 9, 0, 0), Bytes(32768, 0)).outcome,
              backup::Kept::saved);
    ASSERT_EQ(backup::keep(dir, "A", at(2025, 6, 1, 9, 0, 0), Bytes(2048, 0)).outcome,
              backup::Kept::saved);
    harness::write_file(dir + "/notes.txt", "x");
    harness::write_file(dir + "/old.sav", "x");
    // The name is well formed and its stamp the latest of all. A listing that went by names alone
    // would put this directory first.
    mkdir((dir + "/Z-20991231-235959.sav").c_str(), 0700);

    std::vector<backup::Entry> entries;
    std::string why;
    ASSERT_TRUE(backup::list(dir, entries, why));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, "A");
    EXPECT_EQ(entries[0].size, 2048);
    EXPECT_EQ(entries[1].title, "B");
    EXPECT_EQ(entries[1].size, 32768);
}

// However many digits the counter has, the name is a backup and the higher
// counter the newer one, also for the copy a new backup is compared with.
TEST_F(BackupStore, LongCountersAreListedInOrder) {
    // Compared as text, 99999 would come after 100000. The longest counter is beyond a long long
    // and is held at its maximum, which still ranks it highest. The last store repeats the
    // contents of that file, so it must be recognised as the newest copy.
    ASSERT_EQ(backup::keep(dir, "GAME", when, Bytes(8192, 1)).outcome, backup::Kept::saved);
    const std::string stem = dir + "/GAME-20261220-142501-";
    harness::write_file(stem + "99999.sav", std::string(8192, '\2'));
    harness::write_file(stem + "100000.sav", std::string(8192, '\3'));
    harness::write_file(stem + "1000000000000000000000.sav", std::string(8192, '\4'));
    EXPECT_EQ(names(), (std::vector<std::string>{"GAME-20261220-142501-1000000000000000000000.sav",
                                                 "GAME-20261220-142501-100000.sav",
                                                 "GAME-20261220-142501-99999.sav",
                                                 "GAME-20261220-142501.sav"}));
    backup::Kept same = backup::keep(dir, "GAME", when, Bytes(8192, 4));
    EXPECT_EQ(same.outcome, backup::Kept::same_as_newest);
    EXPECT_EQ(same.path, stem + "1000000000000000000000.sav");
}

TEST_F(BackupStore, ADirectoryThatCannotBeMadeStoresNothing) {
    // Nothing can be created below a regular file, not even by root, so this failure does not
    // depend on who runs the test.
    harness::write_file(root + "/state", "a file where the directory should be");
    backup::Kept k = backup::keep(dir, "GAME", when, Bytes(2048, 0));
    EXPECT_EQ(k.outcome, backup::Kept::failed);
    EXPECT_NE(k.why.find(root + "/state"), std::string::npos) << k.why;
    // An empty directory is what backup::directory() gives when it has no usable value. The store
    // must fail then and not fall back on the working directory.
    EXPECT_EQ(backup::keep("", "GAME", when, Bytes(2048, 0)).outcome, backup::Kept::failed);
}

TEST_F(BackupStore, AReadOnlyDirectoryStoresNothing) {
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 0555 " + dir).c_str()), 0);
    // The child may run as user 65534 and needs to pass through the parents. Otherwise it would be
    // stopped there, and the mode of the backup directory would not be what is tested.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(system(("chmod 0755 " + root + "/state " + root + "/state/kelv").c_str()), 0);
    // The user's own, so that the mode is what refuses it.
    if (geteuid() == 0) {
        ASSERT_EQ(system(("chown -R 65534:65534 " + root + "/state").c_str()), 0);
    }
    // As an ordinary user: root writes anywhere.
    pid_t pid = fork();
    // Giving up root cannot be undone, so it happens in a child, and the test process keeps the
    // rights it needs to clean up. The child exits with 0 for the expected refusal, 1 for another
    // outcome and 2 when it could not change its user.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
        backup::Kept k = backup::keep(dir, "GAME", when, Bytes(2048, 0));
        // _exit() skips the destructors. With an ordinary exit path the child would remove the
        // scratch directory that the parent still uses.
        _exit(k.outcome == backup::Kept::failed && !k.why.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(names().empty());
}

// A store cut short (a crash, a kill) must not leave a partial file under a
// backup's name: the data is never written under such a name.
TEST_F(BackupStore, ABackupsNameOnlyEverHoldsAWholeBackup) {
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod -R 0700 " + root).c_str()), 0);
    // Without IN_NONBLOCK the read below would wait for an event if none had come.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the first file appears. It reports a file that is
    // created, written to or renamed into the directory.
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
    // Taking the plain name forces the store to step to -2, so the event check below also covers
    // the case of a name already in use.
    harness::write_file(dir + "/GAME-20261220-142501.sav", "someone else's");
    backup::Kept k = backup::keep(dir, "GAME", when, Bytes(32768, 7));
    ASSERT_EQ(k.outcome, backup::Kept::saved) << k.why;
    EXPECT_EQ(k.path, dir + "/GAME-20261220-142501-2.sav");
    EXPECT_EQ(harness::read_file(k.path), std::string(32768, '\7'));
    EXPECT_EQ(harness::read_file(dir + "/GAME-20261220-142501.sav"), "someone else's");
    EXPECT_EQ(mode_of(k.path), 0600);
    // The events are read through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buf[65536];
    ssize_t n = read(watch, buf, sizeof(buf));
    close(watch);
    bool appeared = false;
    for (char* p = buf; n > 0 && p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Records differ in length: a fixed part, then len bytes of padded name. The pointer moves
        // on before a record can be skipped, or the loop would stay on the first foreign name.
        p += sizeof(inotify_event) + e->len;
        std::string name = e->len > 0 ? e->name : "";
        if (name != "GAME-20261220-142501-2.sav") continue;
        EXPECT_EQ(e->mask & IN_MODIFY, 0u) << "written to under its name";
        // The finished file may arrive under its name by a link, seen as IN_CREATE, or by a
        // rename, seen as IN_MOVED_TO. Either will do, as long as no write under that name was
        // seen.
        appeared = appeared || (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    }
    EXPECT_TRUE(appeared);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"GAME-20261220-142501-2.sav", "GAME-20261220-142501.sav"}));
    std::vector<backup::Entry> entries;
    std::string why;
    ASSERT_TRUE(backup::list(dir, entries, why));
    EXPECT_TRUE(entries[1].damaged) << "14 bytes is no save";
    EXPECT_FALSE(entries[0].damaged);
    // ls -A lists hidden files too, so a temporary file starting with a dot would make the count
    // three.
    EXPECT_EQ(system(("test $(ls -A " + dir + " | wc -l) -eq 2").c_str()), 0)
        << "a temporary file was left";
}

// What a store cut short by a crash leaves (an empty file under a backup's
// name) is damaged, not a backup, and no copy of anything.
TEST_F(BackupStore, AFileOfNoSaveSizeIsDamagedAndNeverTheNewestCopy) {
    Bytes save(8192, 0x42);
    ASSERT_EQ(backup::keep(dir, "GAME", at(2026, 1, 1, 0, 0, 0), save).outcome,
              backup::Kept::saved);
    // Near misses on purpose: 2047 and 2049 lie either side of 2 KB, 16384 is a power of two but
    // no save size, and 131073 is one byte above 128 KB.
    for (const char* size : {"0", "100", "2047", "2049", "16384", "131073"}) {
        SCOPED_TRACE(size);
        // Each round overwrites the same file, whose stamp is a day later than the good backup's.
        // It would be the newest copy if its size were not looked at.
        harness::write_file(dir + "/GAME-20260102-000000.sav", std::string(std::atoi(size), 'x'));
        std::vector<backup::Entry> entries;
        std::string why;
        ASSERT_TRUE(backup::list(dir, entries, why));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[0].damaged);
        EXPECT_FALSE(entries[1].damaged);
        // The comparison must pass over the damaged file and reach the one of 1 January. As
        // nothing is written then, the next round again finds exactly two entries.
        backup::Kept same = backup::keep(dir, "GAME", when, save);
        EXPECT_EQ(same.outcome, backup::Kept::same_as_newest);
        EXPECT_EQ(same.path, dir + "/GAME-20260101-000000.sav");
    }
    for (long long kb : {2, 8, 32, 64, 128})
        EXPECT_TRUE(backup::save_size(kb * 1024)) << kb;
}

// A directory others may change is refused, its own or its parent's, whoever
// made it; run as an ordinary user, as the owner of the directories.
TEST_F(BackupStore, ADirectoryOthersMayChangeIsRefused) {
    struct Row {
        const char* name;
        std::string chmods;
        std::string named; // the directory the refusal names
        std::string text;
    };
    const std::string parent = root + "/state/kelv";
    // The sticky bit in the third row does not excuse a parent open to all. The last row has a
    // mode that lets nobody else write, so ownership alone is the reason for its refusal.
    const Row rows[] = {
        {"OpenToAll", "chmod 0777 " + dir, dir, "chmod 700 " + dir},
        {"OpenToTheGroup", "chmod 0770 " + dir, dir, "chmod 700 " + dir},
        {"ParentOpenToAll", "chmod 1777 " + parent, parent, "chmod 700 " + parent},
        {"AnotherUsers", "chown 0:0 " + dir + " && chmod 0755 " + dir, dir,
         "belongs to another user"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rebuilt for each row, so that neither the modes nor the owner set by one row reach the
        // next.
        ASSERT_EQ(system(("rm -rf " + root + "/state && mkdir -p " + dir + " && chmod -R 0700 " +
                          root + "/state && chmod 0755 " + root)
                             .c_str()),
                  0);
        if (geteuid() == 0) {
            // The child runs as this user. If the directories stayed root's, each row would be
            // refused for its owner, whatever its mode.
            ASSERT_EQ(system(("chown -R 65534:65534 " + root + "/state").c_str()), 0);
        } else if (row.text == "belongs to another user") {
            continue; // only root can give it away
        }
        ASSERT_EQ(system(row.chmods.c_str()), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
            std::string why;
            bool refused = !backup::safe_directory(dir, why);
            backup::Kept k = backup::keep(dir, "GAME", when, Bytes(2048, 0));
            bool named =
                why.find(row.named) != std::string::npos && why.find(row.text) != std::string::npos;
            // One exit status carries all the conditions: the check refuses, its text names the
            // directory and the reason, and keep() fails with the very same text.
            _exit(refused && named && k.outcome == backup::Kept::failed && k.why == why ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(names().empty());
    }
}

// The directory swapped for a link to another user's folder between the check
// and the store, as anyone who may write into the state directory could: the
// backup still goes into the directory that was checked, and none elsewhere.
TEST_F(BackupStore, ADirectorySwappedAfterTheCheckIsStillTheOneWrittenTo) {
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod -R 0700 " + root).c_str()), 0);
    // Static, so that the lambda below can use them without capturing anything. They are assigned
    // separately, which gives them this test's paths each time it runs.
    static std::string other, moved, swapped;
    other = root + "/theirs";
    moved = dir + ".checked";
    swapped = dir;
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    ASSERT_EQ(chmod(other.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    }
    // Runs inside keep(), between the check and the store. It aborts when the swap fails, because
    // without the swap the test would pass and show nothing.
    backup::after_check = [] {
        if (rename(swapped.c_str(), moved.c_str()) != 0 ||
            symlink(other.c_str(), swapped.c_str()) != 0)
            std::abort();
    };
    backup::Kept k = backup::keep(dir, "GAME", when, Bytes(2048, 3));
    // Cleared before the first assertion that can leave the test, or later stores in this process
    // would still run the swap.
    backup::after_check = nullptr;
    ASSERT_EQ(k.outcome, backup::Kept::saved) << k.why;
    // By its path the directory is now a link to the other folder, so a store that looked the path
    // up again would have put its file there. The file must lie in the directory that was renamed.
    EXPECT_EQ(harness::names_in(other), std::vector<std::string>{});
    EXPECT_EQ(harness::names_in(moved), std::vector<std::string>{"GAME-20261220-142501.sav"});
    EXPECT_EQ(harness::read_file(moved + "/GAME-20261220-142501.sav"), std::string(2048, '\3'));
}

TEST_F(BackupStore, AFullDiskLeavesNoPartialBackup) {
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // 16 KB of space for a save of 128 KB, so the disk fills up partway through the write.
    harness::Tmpfs small(dir, "size=16k,mode=0700");
    if (!small.mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    backup::Kept k = backup::keep(dir, "GAME", when, Bytes(131072, 0x11));
    // Listed while the file system is still mounted, as its contents vanish with the unmount. The
    // checks follow afterwards.
    std::vector<std::string> left = names();
    small.unmount();
    EXPECT_EQ(k.outcome, backup::Kept::failed);
    EXPECT_NE(k.why.find("No space left"), std::string::npos) << k.why;
    EXPECT_TRUE(left.empty());
}

// first has a meaning only where the two differ; count is the total of differing bytes, including
// those that just one side has.
struct CompareRow {
    Bytes a, b;
    bool same;
    size_t first, count;
};

class CompareImages : public ::testing::TestWithParam<CompareRow> {};

TEST_P(CompareImages, GivesTheFirstDifferenceAndHowManyBytesDiffer) {
    const CompareRow& r = GetParam();
    // For the row of two empty images data() may be null, with a size of 0.
    RomImage::difference_t d = RomImage::compare(r.a.data(), r.a.size(), r.b.data(), r.b.size());
    EXPECT_EQ(d.equal, r.same);
    if (!r.same) { // an offset only where they differ
        EXPECT_EQ(d.first, r.first);
    }
    EXPECT_EQ(d.differing, r.count);
}

// Takes its bytes by value and returns the changed copy, so calls can be nested to change several
// places. The offset must lie within the bytes.
Bytes with(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

// The fourth row changes offset 63 before 17 and still expects 17, the lowest. Bytes beyond the
// shorter image count as different: 64 against 60 equal bytes gives offset 60 and 4 bytes. In the
// last row one changed byte and two extra ones make 3.
INSTANTIATE_TEST_SUITE_P(
    Rows, CompareImages,
    ::testing::Values(CompareRow{{}, {}, true, 0, 0},
                      CompareRow{Bytes(64, 7), Bytes(64, 7), true, 0, 0},
                      CompareRow{Bytes(64, 7), with(Bytes(64, 7), 0, 6), false, 0, 1},
                      CompareRow{Bytes(64, 7), with(with(Bytes(64, 7), 63, 0), 17, 0), false, 17,
                                 2},
                      CompareRow{Bytes(64, 7), Bytes(60, 7), false, 60, 4},
                      CompareRow{Bytes(4, 7), with(Bytes(6, 7), 1, 0), false, 1, 3}));

} // namespace
