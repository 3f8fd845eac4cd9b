// The dump lists' index: built once, reused, rebuilt when a list changes,
// safe against a damaged file, two runs at once and a run killed while it
// writes; and its lookups agree with parsing the lists.
#include "image/DumpIndex.h"
#include "image/DumpLists.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using DumpLists::Index;
using DumpLists::Load;

// A Logiqx DAT of `n` games whose CRC32s start at `first`.
std::string dat(int n, uint32_t first, const std::string& prefix = "Game") {
    // Game i gets the CRC32 first + i and the number i, in 40 hex digits, as its SHA-1, so a test
    // can work out the keys of any game without reading the file. Two lists with different first
    // values share SHA-1s but not CRC32s.
    std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n";
    // A line takes about 130 bytes with the short prefixes used here; snprintf would cut a much
    // longer one and leave broken XML.
    char line[256];
    for (int i = 0; i < n; i++) {
        std::snprintf(line, sizeof(line),
                      "  <game name=\"%s %d\"><rom name=\"g.gb\" size=\"32768\" crc=\"%08x\" "
                      "sha1=\"%040x\"/></game>\n",
                      prefix.c_str(), i, first + static_cast<uint32_t>(i), i);
        text += line;
    }
    return text + "</datafile>\n";
}

// Gives the SHA-1 that dat() writes for game i; the two formats must stay the same.
std::string sha1_of(int i) {
    char text[41];
    std::snprintf(text, sizeof(text), "%040x", i);
    return text;
}

// Lookups take the CRC32 as eight lower-case hex digits with leading zeros, the form dat() writes.
std::string crc_of(uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", crc);
    return text;
}

// Every test works on its own lists and its own database in a scratch directory. The helpers open
// the index afresh for each load, so what one load leaves for the next has to come from the file
// on disk.
class IndexTest : public ::testing::Test {
protected:
    harness::ScratchDir scratch{"kelv-index"};
    std::string dir = scratch.path;
    // No test creates the directories cache/kelv, so opening the index has to make them.
    std::string db = dir + "/cache/kelv/dumplists.sqlite";
    // The hook is a static member and would otherwise still be set in the next test.
    void TearDown() override { Index::before_commit = nullptr; }
    std::string put(const std::string& name, const std::string& text) {
        return scratch.put(name, text);
    }
    // Loads `path` through a fresh index, as a run does; `reused` says
    // whether the index already had it as it is.
    DumpLists::list_t indexed(const std::string& path, bool* reused = nullptr,
                              Load expected = Load::ok) {
        // The local pointer to the index is gone when this returns, yet callers go on to look
        // names up in the list. The list must therefore carry what a lookup needs.
        std::shared_ptr<Index> index = Index::open(db);
        EXPECT_NE(index, nullptr);
        DumpLists::list_t list;
        if (!index) return list;
        std::string why;
        EXPECT_EQ(index->load(path, list, why), expected) << why;
        // This tells about the load just done, so it is read after load and not before.
        if (reused) *reused = index->reused();
        return list;
    }
    // Looks up one image by size, CRC32 and SHA-1 and returns the names found. The size is the
    // 32768 that dat() gives each game, and the names are copied out before the local vector of
    // lists is destroyed.
    std::vector<std::string> names(const DumpLists::list_t& list, uint32_t crc, int i) {
        std::vector<std::string> found;
        const std::vector<DumpLists::list_t> lists = {list};
        for (const DumpLists::match_t& m : DumpLists::find(lists, 32768, crc_of(crc), sha1_of(i)))
            found.push_back(m.entry->name);
        return found;
    }
    // Asks SQLite itself whether the file is sound, on a separate read-only connection. It answers
    // "ok" for a sound file; "cannot open" also stands when the statement can't be prepared or
    // gives no row.
    std::string integrity() {
        sqlite3* handle = nullptr;
        std::string result = "cannot open";
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            // The column's text belongs to the statement, so it is copied into the result before
            // the statement is finalized.
            if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
        }
        // SQLite usually hands out a handle even when opening fails, so it is closed on both
        // paths; closing a null handle does nothing.
        sqlite3_close(handle);
        return result;
    }
};

TEST_F(IndexTest, BuiltOnceReusedAndRebuiltWhenTheListChanges) {
    std::string path = put("gb.dat", dat(100, 0x1000));
    bool reused = true;
    DumpLists::list_t list = indexed(path, &reused);
    EXPECT_FALSE(reused) << "a new list is indexed";
    EXPECT_TRUE(list.entries.empty()) << "the entries stay in the index";
    EXPECT_EQ(names(list, 0x1005, 5), std::vector<std::string>{"Game 5"});
    list = indexed(path, &reused);
    EXPECT_TRUE(reused) << "an unchanged list is not parsed again";
    EXPECT_EQ(names(list, 0x1005, 5), std::vector<std::string>{"Game 5"});
    struct stat before;
    ASSERT_EQ(stat(db.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0644 & ~umask(022)) << "made as SQLite makes it";

    struct Change {
        const char* name;
        void (*apply)(const std::string& path, const std::string& dir);
        const char* now_found; // the name game 5 has afterwards
    } changes[] = {
        {"Touched",
         [](const std::string& p, const std::string&) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         "Game 5"},
        {"ReplacedByRename",
         [](const std::string& p, const std::string& d) {
             harness::write_file(d + "/new.dat", dat(100, 0x1000, "Renamed"));
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             utimensat(AT_FDCWD, (d + "/new.dat").c_str(), times, 0); // the same mtime
             rename((d + "/new.dat").c_str(), p.c_str());
         },
         "Renamed 5"},
        {"RewrittenInPlaceWithItsTimesRestored",
         [](const std::string& p, const std::string&) {
             // Same size, same inode, the old modification time put back:
             // only the change time, which nobody sets back, tells.
             struct stat st;
             stat(p.c_str(), &st);
             std::string text = harness::read_file(p);
             text.replace(text.find("Renamed 5"), 9, "Changed 5");
             FILE* f = std::fopen(p.c_str(), "r+");
             std::fwrite(text.data(), 1, text.size(), f);
             std::fclose(f);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         "Changed 5"},
        {"RewrittenLonger",
         [](const std::string& p, const std::string&) {
             harness::write_file(p, dat(101, 0x1000, "Longer"));
         },
         "Longer 5"},
    };
    for (const Change& c : changes) {
        c.apply(path, dir);
        list = indexed(path, &reused);
        EXPECT_FALSE(reused) << c.name;
        EXPECT_EQ(names(list, 0x1005, 5), std::vector<std::string>{c.now_found}) << c.name;
        list = indexed(path, &reused);
        EXPECT_TRUE(reused) << c.name;
    }

    // A list deleted is missing, and when it comes back it is indexed anew.
    unlink(path.c_str());
    indexed(path, &reused, Load::missing);
    EXPECT_FALSE(reused);
    path = put("gb.dat", dat(10, 0x1000, "Back"));
    list = indexed(path, &reused);
    EXPECT_FALSE(reused);
    EXPECT_EQ(names(list, 0x1005, 5), std::vector<std::string>{"Back 5"});
    EXPECT_EQ(integrity(), "ok");
}

// The verdict and its wording have to be the same with and without the index, so the plain load's
// results serve as the expectation.
TEST_F(IndexTest, ListsThatCannotBeUsedAreToldAsWithoutTheIndex) {
    struct Row {
        const char* name;
        std::string text;
        Load load;
    } rows[] = {{"Malformed", "<datafile><game>", Load::malformed},
                {"NotAList", "<?xml version=\"1.0\"?><html/>", Load::not_a_list}};
    for (const Row& r : rows) {
        std::string path = put(std::string(r.name) + ".dat", r.text);
        DumpLists::list_t plain;
        std::string plain_why;
        EXPECT_EQ(DumpLists::load(path, plain, plain_why), r.load) << r.name;
        // The first run parses the list and stores the verdict; the second must give the same
        // verdict and words from the index, without parsing.
        for (int run = 0; run < 2; run++) {
            std::shared_ptr<Index> index = Index::open(db);
            ASSERT_NE(index, nullptr);
            DumpLists::list_t list;
            std::string why;
            EXPECT_EQ(index->load(path, list, why), r.load) << r.name << " run " << run;
            EXPECT_EQ(why, plain_why) << r.name << " run " << run;
            EXPECT_EQ(index->reused(), run == 1) << r.name << ": the verdict is kept";
        }
    }
    // A directory and a FIFO are not read, and nothing of them is kept.
    mkdir((dir + "/adir.dat").c_str(), 0755);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load
    // that tried it would hang the test.
    mkfifo((dir + "/fifo.dat").c_str(), 0600);
    for (const char* name : {"adir.dat", "fifo.dat"}) {
        std::shared_ptr<Index> index = Index::open(db);
        ASSERT_NE(index, nullptr);
        DumpLists::list_t list;
        std::string why;
        EXPECT_EQ(index->load(dir + "/" + name, list, why), Load::unreadable) << name;
    }
}

// A list past the limit is not read at all, with or without the index; a
// sparse file costs nothing to make.
TEST_F(IndexTest, AHugeListIsLeftOut) {
    std::string path = dir + "/huge.dat";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the empty file with a hole to one byte past the limit, which takes no disk
    // space for the data.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(DumpLists::LIST_LIMIT) + 1), 0);
    close(fd);
    DumpLists::list_t list;
    std::string why;
    EXPECT_EQ(DumpLists::load(path, list, why), Load::too_large);
    indexed(path, nullptr, Load::too_large);
}

// Memory running out while a list is parsed leaves that list out, with the
// system's words, and the process goes on.
TEST_F(IndexTest, AListThatRunsOutOfMemoryIsLeftOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // 200000 games make roughly 26 MB of text, which fits in the 60 MB of extra room given below,
    // while the parsed tree on top of it does not.
    std::string path = put("big.dat", dat(200000, 0x100000));
    // The limit is set in a child because it covers the whole process and, once lowered, can't be
    // raised again without privilege. The child leaves through _exit, so it runs none of the
    // parent's destructors or test reporting.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Room for what the process has and the file's text, not for its tree.
        long vm_kb = 0;
        if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof(line), f))
                if (std::sscanf(line, "VmSize: %ld kB", &vm_kb) == 1) break;
            std::fclose(f);
        }
        // VmSize is in kB and the limit in bytes. With 100000 kB in use the limit becomes (100000
        // + 61440) * 1024 = 165314560 bytes.
        struct rlimit limit = {static_cast<rlim_t>(vm_kb + 60 * 1024) * 1024,
                               static_cast<rlim_t>(vm_kb + 60 * 1024) * 1024};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        DumpLists::list_t list;
        std::string why;
        Load load = DumpLists::load(path, list, why);
        // Status 3 means the load ended in some other way than expected, 2 that the limit could
        // not be set. A list left out must also hold no entries from the part already parsed.
        _exit(load == Load::unreadable && why == std::strerror(ENOMEM) && list.entries.empty() ? 0
                                                                                               : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal or ended by abort has not exited normally, which is how an
    // uncaught allocation failure would show.
    EXPECT_TRUE(WIFEXITED(status)) << "the process did not survive: status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Its own index damaged: an empty file (a run killed before it wrote), or
// pages that no longer read, is made anew.
TEST_F(IndexTest, ADamagedIndexIsMadeAnew) {
    std::string path = put("gb.dat", dat(2000, 0x2000));
    struct Row {
        const char* name;
        void (*damage)(const std::string& file);
    } rows[] = {
        {"Emptied", [](const std::string& file) { harness::write_file(file, ""); }},
        {"PagesOverwritten",
         [](const std::string& file) {
             FILE* f = std::fopen(file.c_str(), "r+");
             std::fseek(f, 4096, SEEK_SET);
             std::string junk(16384, 'U');
             std::fwrite(junk.data(), 1, junk.size(), f);
             std::fclose(f);
         }},
    };
    for (const Row& row : rows) {
        indexed(path);
        ASSERT_EQ(integrity(), "ok");
        // Everything into the main file first, so that the damage is what is read.
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        row.damage(db);
        unlink((db + "-wal").c_str());
        unlink((db + "-shm").c_str());
        for (int run = 0; run < 2; run++) {
            bool reused = true;
            DumpLists::list_t list = indexed(path, &reused);
            if (run == 0) {
                EXPECT_FALSE(reused) << row.name;
            }
            EXPECT_EQ(names(list, 0x2007, 7), std::vector<std::string>{"Game 7"}) << row.name;
        }
        EXPECT_EQ(integrity(), "ok") << row.name;
    }
}

// What is not its own is never changed: another program's database, a link
// to one or to an empty file, or a file that is no database. Each is left as
// it is, and the run is told why there is no index.
TEST_F(IndexTest, AFileThatIsNotItsOwnIsNeverChanged) {
    struct Row {
        const char* name;
        bool link;          // the index's name a link to `target`, else `target` there itself
        const char* target; // the other program's file: a database, empty or text
    } rows[] = {
        {"AnotherProgramsDatabase", false, "db"},
        {"LinkToAnotherProgramsDatabase", true, "db"},
        {"LinkToAnEmptyFile", true, "empty"},
        {"NotADatabase", false, "text"},
    };
    for (const Row& row : rows) {
        harness::ScratchDir other{"kelv-foreign"};
        std::string target = other / "theirs";
        if (std::string(row.target) == "db") {
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(target.c_str(), &handle), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(handle,
                                   "CREATE TABLE notes(body TEXT); INSERT INTO notes "
                                   "VALUES('precious'); PRAGMA user_version=7",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(handle);
        } else {
            harness::write_file(target, std::string(row.target) == "text"
                                            ? "not a database at all, but long enough for a header"
                                            : "");
        }
        std::string before = harness::read_file(target);
        ASSERT_EQ(system(("mkdir -p " + dir + "/cache/kelv && rm -f " + db + "*").c_str()), 0);
        if (row.link)
            ASSERT_EQ(symlink(target.c_str(), db.c_str()), 0);
        else
            ASSERT_EQ(rename(target.c_str(), db.c_str()), 0);
        std::string kept = row.link ? target : db;

        DumpLists::Refusal refusal;
        EXPECT_EQ(Index::open(db, refusal), nullptr) << row.name;
        EXPECT_EQ(refusal.kind, DumpLists::Refusal::not_an_index) << row.name;
        EXPECT_EQ(refusal.path, db) << row.name;
        EXPECT_TRUE(harness::read_file(kept) == before) << row.name << ": the file was changed";
        struct stat st;
        EXPECT_NE(lstat((kept + "-wal").c_str(), &st), 0) << row.name << ": no journal beside it";
        if (row.link) {
            EXPECT_TRUE(lstat(db.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << row.name;
        }
    }
}

// The index's folder must be the user's alone, as the backups' is: another
// user's, one others may write into (or the one above it), or a link, and
// an index there is not used, however good it looks. As an ordinary user.
TEST_F(IndexTest, AFolderOthersControlIsNotUsed) {
    struct Row {
        const char* name;
        const char*
            setup; // shell, after the cache was given to nobody; {c} the cache, {k} its kelv
        DumpLists::Refusal::Kind kind;
        const char* refused; // {c} or {k}
    } rows[] = {
        {"Own", "true", DumpLists::Refusal::none, ""},
        {"AnotherUsersFolder", "chown 0:0 {k} && chmod 0755 {k}", DumpLists::Refusal::others_folder,
         "{k}"},
        {"OthersMayWrite", "chmod 0777 {k}", DumpLists::Refusal::open_folder, "{k}"},
        {"GroupMayWrite", "chmod 0770 {k}", DumpLists::Refusal::open_folder, "{k}"},
        {"TheFolderAboveOthersMayWrite", "chmod 1777 {c}", DumpLists::Refusal::open_folder, "{c}"},
        {"AnotherUsersFolderAbove", "chown 0:0 {c} && chmod 0755 {c}",
         DumpLists::Refusal::others_folder, "{c}"},
        {"FolderIsALink", "mv {k} {c}/elsewhere && ln -s elsewhere {k}", DumpLists::Refusal::link,
         "{k}"},
    };
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folders away";
    std::string list = put("gb.dat", dat(10, 0x3000));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(list.c_str(), 0644), 0);
    const std::string cache = dir + "/cache", kelv = cache + "/kelv";
    auto fill = [&](std::string text) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{c}", cache}, {"{k}", kelv}})
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    };
    for (const Row& row : rows) {
        ASSERT_EQ(system(("rm -rf " + cache).c_str()), 0);
        indexed(list);
        ASSERT_EQ(system(fill("chown -R 65534:65534 {c} && chmod 0700 {c} {k} && " +
                              std::string(row.setup))
                             .c_str()),
                  0)
            << row.name;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(100);
            DumpLists::Refusal refusal;
            std::shared_ptr<Index> index = Index::open(db, refusal);
            bool right = (index != nullptr) == (row.kind == DumpLists::Refusal::none) &&
                         refusal.kind == row.kind && refusal.path == fill(row.refused);
            _exit(right ? 0 : 10 + refusal.kind);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << row.name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << row.name << " (10 + the refusal given)";
    }
}

// Outcomes no run stores: a list is never stored missing, unreadable or too
// large, and no other number is an outcome at all.
TEST_F(IndexTest, ARowWithAnOutcomeNoRunStoresIsParsedAnew) {
    std::string path = put("gb.dat", dat(20, 0x3000));
    for (int outcome : {-2, 1, 2, 5, 6, 99}) {
        SCOPED_TRACE(outcome);
        indexed(path);
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle,
                               ("UPDATE lists SET outcome=" + std::to_string(outcome)).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
        bool reused = true;
        DumpLists::list_t list = indexed(path, &reused);
        EXPECT_FALSE(reused);
        EXPECT_EQ(names(list, 0x3007, 7), std::vector<std::string>{"Game 7"});
        list = indexed(path, &reused);
        EXPECT_TRUE(reused) << "the row is replaced by one this run stores";
    }
}

// Four processes build one index from nothing at the same time. The lists are long so that the
// builds are likely to overlap, and they are written before the first fork so that all children
// see the same files.
TEST_F(IndexTest, TwoRunsAtOnce) {
    std::vector<std::string> paths = {put("a.dat", dat(20000, 0x10000, "A")),
                                      put("b.dat", dat(20000, 0x80000, "B"))};
    std::vector<pid_t> runs;
    for (int i = 0; i < 4; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own connection after the fork, since a SQLite connection must
            // not be carried across one.
            std::shared_ptr<Index> index = Index::open(db);
            if (!index) _exit(2);
            std::vector<DumpLists::list_t> lists(2);
            for (size_t l = 0; l < paths.size(); l++) {
                std::string why;
                // Even runs load a.dat first and odd runs b.dat: with i = 1 and l = 0 the path is
                // paths[1]. Different runs thus write different lists at the same time. The
                // lookups below search both lists, so the order in the vector doesn't matter.
                if (index->load(paths[i % 2 == 0 ? l : 1 - l], lists[l], why) != Load::ok) _exit(3);
            }
            // Game 777 has the same SHA-1 in both lists and differs only in its CRC32, so exactly
            // one match shows that the CRC32 counts too.
            bool a = DumpLists::find(lists, 32768, crc_of(0x10000 + 777), sha1_of(777)).size() == 1;
            bool b = DumpLists::find(lists, 32768, crc_of(0x80000 + 5), sha1_of(5)).size() == 1;
            _exit(a && b ? 0 : 4);
        }
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // After all runs have ended both lists must be in the index, so no run's work was lost to
    // another's.
    for (const std::string& p : paths) {
        bool reused = false;
        indexed(p, &reused);
        EXPECT_TRUE(reused) << p;
    }
    EXPECT_EQ(integrity(), "ok");
}

// A run that dies with the new entries written but not committed leaves the
// index as it was: the other list still indexed, the changed one rebuilt.
TEST_F(IndexTest, ARunKilledWhileIndexingLeavesTheOldIndex) {
    std::string kept = put("kept.dat", dat(100, 0x3000, "Kept"));
    std::string changed = put("changed.dat", dat(100, 0x4000, "Old"));
    indexed(kept);
    indexed(changed);
    harness::write_file(changed, dat(5000, 0x4000, "New"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The hook is set after the fork, so it exists in the child only. It ends the process just
        // before the commit, which leaves the transaction open as a kill would.
        Index::before_commit = [] { _exit(9); };
        std::shared_ptr<Index> index = Index::open(db);
        DumpLists::list_t list;
        std::string why;
        if (index) index->load(changed, list, why);
        // Reached only if the hook never ran; status 0 then fails the check for 9 in the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the seam was not reached";
    EXPECT_EQ(integrity(), "ok");
    bool reused = false;
    DumpLists::list_t list = indexed(kept, &reused);
    EXPECT_TRUE(reused);
    EXPECT_EQ(names(list, 0x3001, 1), std::vector<std::string>{"Kept 1"});
    list = indexed(changed, &reused);
    EXPECT_FALSE(reused);
    // A lookup by the new name proves that the list was really indexed again and that the old
    // entries are gone.
    EXPECT_EQ(names(list, 0x4001, 1), std::vector<std::string>{"New 1"});
}

// Every entry of the lists, looked up through the index and in the parsed
// lists, gives the same answer: the MAME lists where installed, and a DAT.
TEST_F(IndexTest, LookupsAgreeWithTheParsedLists) {
    std::vector<std::string> paths = DumpLists::mame_lists();
    // The DAT names one image twice, which both ways must give twice.
    std::string twice = dat(300, 0x5000);
    // The extra game goes in before the closing tag and has the CRC32 and SHA-1 of game 7, since
    // 0x5000 + 7 is 0x5007.
    twice.insert(twice.rfind("</datafile>"),
                 "  <game name=\"Again\"><rom name=\"a.gb\" size=\"32768\" "
                 "crc=\"00005007\" sha1=\"" +
                     sha1_of(7) + "\"/></game>\n");
    paths.push_back(put("gb.dat", twice));
    for (const std::string& path : paths) {
        DumpLists::list_t parsed;
        std::string why;
        Load load = DumpLists::load(path, parsed, why);
        if (load == Load::missing) continue; // mame-data not installed
        ASSERT_EQ(load, Load::ok) << path << ": " << why;
        // The first vector holds the parsed entries themselves, the second a list whose entries
        // stay in the index; find must hide that difference.
        const std::vector<DumpLists::list_t> plain = {parsed}, through_index = {indexed(path)};
        size_t checked = 0;
        for (const DumpLists::entry_t& e : parsed.entries) {
            std::string crc = crc_of(e.crc);
            // An entry may lack a SHA-1, while the lookup is given 40 digits in every case.
            std::string sha1 = e.sha1.empty() ? std::string(40, '0') : e.sha1;
            std::vector<DumpLists::match_t> want = DumpLists::find(plain, e.size, crc, sha1);
            std::vector<DumpLists::match_t> got = DumpLists::find(through_index, e.size, crc, sha1);
            ASSERT_EQ(got.size(), want.size()) << path << ": " << e.name;
            // The matches are compared place by place, so the index has to return duplicates in
            // the order of the list as well as in the same number.
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].entry->name, want[i].entry->name) << path;
                EXPECT_EQ(got[i].entry->sha1, want[i].entry->sha1) << path;
                EXPECT_EQ(got[i].entry->bad_dump, want[i].entry->bad_dump) << path;
            }
            checked++;
        }
        EXPECT_EQ(checked, parsed.entries.size()) << path;
    }
}

} // namespace
