// The output file of a read against the kernel's own rules for writing a file:
// each case runs in a forked child, as nobody where the case is about another
// user, and the parent looks at what is left on the disk.
#include "files/Interrupt.h"
#include "files/OutputFile.h"
#include "results/Result.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The child switches to these ids, and put() gives files to the same pair, so "nobody" means one
// owner on both sides of a case.
const uid_t NOBODY = 65534;
const gid_t NOGROUP = 65534;
const std::string OLD = "old contents that must survive\n";
// Longer than the 4096-byte buffers here, so reading it back takes more than one pass. It must
// also fit in a pipe's buffer (64 KiB by default on Linux), because the FIFO test reads after the
// writer has exited.
const std::string NEW(5000, 'n');

// A file that cannot be opened gives a marker text, so it never compares equal to an empty file,
// OLD or NEW.
std::string slurp(const std::string& path) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        data.append(buf, n);
    std::fclose(f);
    return data;
}

void put(const std::string& path, const std::string& data, mode_t mode, uid_t uid = 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    // Ownership is set before the mode because chown may clear the setuid bit of an executable. In
    // the other order a row that asks for 04755 could start without it. Giving files away needs
    // the tests to run as root.
    ASSERT_EQ(chown(path.c_str(), uid, uid == 0 ? 0 : NOGROUP), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : harness::names_in(dir))
        if (name.find(".kelv-") != std::string::npos) found.push_back(name);
    return found;
}

// What the child told the parent. If it dies before reporting, the fields keep their defaults and
// the signal is the useful one.
struct Outcome {
    bool opened = false;
    int result = 0;
    std::string left_in;
    bool kept = false;
    int signal = 0; // the child ended by this signal
};

// What the job and the action do with the file, in a child as `uid`.
// `result` is what the read ended with before the commit.
Outcome attempt(const std::string& target, uid_t uid, const std::string& tmpdir,
                const std::string& data, int (*rename_file)(const char*, const char*) = nullptr) {
    // The child's objects vanish with it, so its findings come back as text through this pipe.
    int link[2];
    if (pipe(link) != 0) return {};
    pid_t pid = fork();
    // The umask, environment, ids, rename hook and signal handling are changed in the child alone,
    // so one case cannot affect the next.
    if (pid == 0) {
        close(link[0]);
        // A fixed umask keeps the caller's own from deciding the mode of a new file. NewFile
        // expects 0644, which is 0666 without 022.
        umask(022);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        // The group goes first: once the user id is dropped, the process no longer has the
        // privilege to change its group.
        if (uid != 0 &&
            (setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(99);
        if (rename_file != nullptr) OutputFile::rename_file = rename_file;
        // Static, so the handler's pointer stays good, and of the type a signal handler may write.
        // The cast below strips volatile to fit a void pointer and the lambda puts it back.
        static volatile sig_atomic_t canceled = 0;
        interrupt::arm([](void* flag) { *static_cast<volatile sig_atomic_t*>(flag) = 1; },
                       const_cast<sig_atomic_t*>(&canceled));
        OutputFile out(target);
        FILE* f = out.open();
        // Stands unless open() gives a stream. A refused open still goes through commit() with
        // this result.
        int result = RES_FILE_OPEN;
        if (f != nullptr) {
            result = RES_SUCCESS;
            if (std::fwrite(data.data(), 1, data.size(), f) < data.size()) result = RES_FILE_WRITE;
            // fwrite may leave data in the stream's buffer, so a full disk can first show here.
            // This has to happen before commit(), which needs to know whether the data arrived
            // whole.
            if (std::fflush(f) != 0 || std::fclose(f) != 0) result = RES_FILE_WRITE;
        }
        result = out.commit(result);
        interrupt::disarm();
        // Two flag digits, the result number, a newline, then the path left behind. Opened,
        // nothing kept, result 5 and no path gives "105\n". The path comes last so that it needs
        // no length or escaping.
        std::string report = std::string(f != nullptr ? "1" : "0") +
                             (out.kept_existing() ? "1" : "0") + std::to_string(result) + "\n" +
                             out.left_in();
        if (write(link[1], report.data(), report.size()) < 0) _exit(98);
        // _exit skips the exit handlers and stdio buffers inherited from the test program, which
        // would otherwise run or print a second time.
        _exit(0);
    }
    // While the parent holds a write end, the read loop below would never see the end of the data.
    close(link[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting, so a child with a long report cannot block on a full pipe
    // while the parent waits for it.
    while ((n = read(link[0], buf, sizeof(buf))) > 0)
        report.append(buf, static_cast<size_t>(n));
    close(link[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    // A complete report has at least two flags, a digit and the newline, so anything this short
    // means the child did not get that far.
    if (report.size() < 3) return o;
    o.opened = report[0] == '1';
    o.kept = report[1] == '1';
    size_t nl = report.find('\n');
    // The number lies between the two flags and the newline: in "105\n" the newline is at 3, so
    // one character is taken from position 2.
    o.result = std::atoi(report.substr(2, nl - 2).c_str());
    o.left_in = report.substr(nl + 1);
    return o;
}

// A directory that any user may write into, with a second one inside it to serve as TMPDIR. The
// members depend on their order: dir is built from scratch, and tmp from dir.
class Scratch {
public:
    Scratch() {
        chmod(dir.c_str(), 0777);
        mkdir(tmp.c_str(), 0777);
        // mkdir's mode is cut by the umask, so chmod sets it again in full. Without that the child
        // running as nobody might be unable to create files here.
        chmod(tmp.c_str(), 0777);
    }
    std::string path(const std::string& name) const { return scratch / name; }
    harness::ScratchDir scratch{"kelv-outfile"};
    std::string dir = scratch.path;
    std::string tmp = dir + "/tmp";
};

// Looks in the scratch directory and in TMPDIR. Cases that write into another directory, such as
// "closed" or "small", check that one themselves.
bool no_temporaries(const Scratch& s) {
    return temporaries(s.dir).empty() && temporaries(s.tmp).empty();
}

struct stat stat_of(const std::string& path) {
    struct stat st;
    // Zeroed first, so a missing file has mode 0 and fails every file-type check. lstat then
    // describes a link itself, not what it points to.
    std::memset(&st, 0, sizeof(st));
    lstat(path.c_str(), &st);
    return st;
}

// One row: what is on the disk first, who writes which name, and what the
// disk must show afterwards.
struct FileCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::function<void(Scratch&)> prepare;
    uid_t user;
    std::string target;
    bool written; // the new data is under the target (or what it names)
    // Runs in the parent after the child has ended, so it sees the disk as the parent's user does.
    std::function<void(Scratch&, const Outcome&)> check;
};

class OutputFileRules : public ::testing::TestWithParam<FileCase> {};

TEST_P(OutputFileRules, FollowsTheKernel) {
    const FileCase& c = GetParam();
    Scratch s;
    c.prepare(s);
    // Each row ends in one of two ways: the file opens and the commit succeeds, or the open is
    // refused. Cases where the failure comes after a good open have tests of their own below.
    Outcome o = attempt(s.path(c.target), c.user, s.tmp, NEW);
    EXPECT_EQ(o.opened, c.written);
    EXPECT_EQ(o.result, c.written ? RES_SUCCESS : RES_FILE_OPEN);
    EXPECT_TRUE(o.left_in.empty()) << o.left_in;
    EXPECT_FALSE(o.kept);
    EXPECT_TRUE(no_temporaries(s));
    c.check(s, o);
}

// 252 + 3 = 255 bytes, the longest name common Linux filesystems take. A temporary name made by
// adding to it would be too long.
const std::string LONG_NAME = std::string(252, 'x') + ".gb";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFileRules,
    ::testing::Values(
        FileCase{"NewFile", [](Scratch&) {}, 0, "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), NEW);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_mode & 07777, 0644u);
                 }},
        FileCase{"ModeKept", [](Scratch& s) { put(s.path("game.gb"), OLD, 0640); }, 0, "game.gb",
                 true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), NEW);
                     // 0640 differs from the 0644 a new file gets under the child's umask, so a
                     // mode that was not carried over shows.
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_mode & 07777, 0640u);
                 }},
        FileCase{"OwnReadOnlyFileRefused",
                 [](Scratch& s) { put(s.path("game.gb"), OLD, 0444, NOBODY); }, NOBODY, "game.gb",
                 false,
                 [](Scratch& s, const Outcome&) { EXPECT_EQ(slurp(s.path("game.gb")), OLD); }},
        FileCase{"OtherUsersFileRefused", [](Scratch& s) { put(s.path("game.gb"), OLD, 0644); },
                 NOBODY, "game.gb", false,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), OLD);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_uid, 0u);
                 }},
        // Writable by anyone, in a sticky directory: written in place, owner kept.
        FileCase{"OtherUsersWritableFileInStickyDirectory",
                 [](Scratch& s) {
                     // With the sticky bit nobody can create files here but cannot rename over
                     // root's file, so replacing by rename is not open to this user.
                     chmod(s.dir.c_str(), 01777);
                     put(s.path("game.gb"), OLD, 0666);
                 },
                 NOBODY, "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), NEW);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_uid, 0u);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_mode & 07777, 0666u);
                 }},
        FileCase{"LinkToAFile",
                 [](Scratch& s) {
                     put(s.path("real.gb"), OLD, 0644);
                     symlink("real.gb", s.path("game.gb").c_str());
                 },
                 0, "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     // A rename onto the link's own name would have left a regular file here and
                     // the old data in real.gb.
                     EXPECT_TRUE(S_ISLNK(stat_of(s.path("game.gb")).st_mode));
                     EXPECT_EQ(slurp(s.path("real.gb")), NEW);
                 }},
        FileCase{"DanglingLinkCreatesTheNamedFile",
                 [](Scratch& s) { symlink("made.gb", s.path("game.gb").c_str()); }, 0, "game.gb",
                 true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_TRUE(S_ISLNK(stat_of(s.path("game.gb")).st_mode));
                     EXPECT_EQ(slurp(s.path("made.gb")), NEW);
                 }},
        FileCase{"SetuidBitsDropped", [](Scratch& s) { put(s.path("game.gb"), OLD, 04755); }, 0,
                 "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), NEW);
                     // The setuid bit goes and the permission bits stay: 04755 becomes 0755.
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_mode & 07777, 0755u);
                 }},
        FileCase{"OwnerAndGroupKept", [](Scratch& s) { put(s.path("game.gb"), OLD, 0664, NOBODY); },
                 0, "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("game.gb")), NEW);
                     // The child runs as root, so a replacement file would belong to root unless
                     // it was handed over to the old owner.
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_uid, NOBODY);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_gid, NOGROUP);
                 }},
        FileCase{"HardLinksKept",
                 [](Scratch& s) {
                     put(s.path("game.gb"), OLD, 0644);
                     link(s.path("game.gb").c_str(), s.path("other.gb").c_str());
                 },
                 0, "game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     // A rename would give game.gb a new inode and leave other.gb with the old
                     // data. Equal inodes and a link count of 2 show that the same file was
                     // written.
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_ino,
                               stat_of(s.path("other.gb")).st_ino);
                     EXPECT_EQ(stat_of(s.path("game.gb")).st_nlink, 2u);
                     EXPECT_EQ(slurp(s.path("other.gb")), NEW);
                 }},
        // A directory where nobody may create the temporary file, with a file nobody may write.
        FileCase{"WritableFileInAClosedDirectory",
                 [](Scratch& s) {
                     mkdir(s.path("closed").c_str(), 0755);
                     put(s.path("closed/game.gb"), OLD, 0666);
                 },
                 NOBODY, "closed/game.gb", true,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_EQ(slurp(s.path("closed/game.gb")), NEW);
                     // The shared check does not look into this directory.
                     EXPECT_TRUE(temporaries(s.path("closed")).empty());
                 }},
        FileCase{"LongestNameReplaced", [](Scratch& s) { put(s.path(LONG_NAME), OLD, 0644); }, 0,
                 LONG_NAME, true,
                 [](Scratch& s, const Outcome&) { EXPECT_EQ(slurp(s.path(LONG_NAME)), NEW); }},
        FileCase{"LongestNameCreated", [](Scratch&) {}, 0, LONG_NAME, true,
                 [](Scratch& s, const Outcome&) { EXPECT_EQ(slurp(s.path(LONG_NAME)), NEW); }},
        FileCase{"FifoWithoutReaderRefusedAtOnce",
                 [](Scratch& s) { mkfifo(s.path("pipe.gb").c_str(), 0666); }, 0, "pipe.gb", false,
                 [](Scratch& s, const Outcome&) {
                     // A plain open for writing waits until a FIFO has a reader, so a blocking
                     // open would hang this row instead of failing it.
                     EXPECT_TRUE(S_ISFIFO(stat_of(s.path("pipe.gb")).st_mode));
                 }},
        FileCase{"Directory", [](Scratch& s) { mkdir(s.path("game.gb").c_str(), 0755); }, 0,
                 "game.gb", false,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_TRUE(S_ISDIR(stat_of(s.path("game.gb")).st_mode));
                 }},
        FileCase{"MissingDirectoryOfADanglingLink",
                 [](Scratch& s) { symlink("nodir/made.gb", s.path("game.gb").c_str()); }, 0,
                 "game.gb", false,
                 [](Scratch& s, const Outcome&) {
                     EXPECT_TRUE(S_ISLNK(stat_of(s.path("game.gb")).st_mode));
                 }}),
    [](const auto& row) { return row.param.name; });

TEST(OutputFile, FifoWithAReaderGetsTheData) {
    Scratch s;
    ASSERT_EQ(mkfifo(s.path("pipe.gb").c_str(), 0666), 0);
    // Without O_NONBLOCK this open would wait for a writer that starts later. Holding it across
    // the attempt gives the child its reader and keeps the data in the pipe after the child exits.
    int reader = open(s.path("pipe.gb").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Outcome o = attempt(s.path("pipe.gb"), 0, s.tmp, NEW);
    EXPECT_TRUE(o.opened);
    EXPECT_EQ(o.result, RES_SUCCESS);
    // One byte of extra room: asking for 5001 and getting 5000 shows that nothing beyond the data
    // was sent.
    std::string got(NEW.size() + 1, '\0');
    EXPECT_EQ(read(reader, &got[0], got.size()), ssize_t(NEW.size()));
    close(reader);
    EXPECT_TRUE(no_temporaries(s));
}

TEST(OutputFile, DevNullIsWrittenAndLeftAlone) {
    Scratch s;
    Outcome o = attempt("/dev/null", 0, s.tmp, NEW);
    EXPECT_TRUE(o.opened);
    EXPECT_EQ(o.result, RES_SUCCESS);
    // Root could replace the device node by a rename, so it must still be a character device with
    // its usual permissions.
    EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));
    EXPECT_EQ(stat_of("/dev/null").st_mode & 0777, 0666u);
    EXPECT_TRUE(no_temporaries(s));
}

// Another user's link in a sticky directory is not followed by root where the
// kernel protects links; the file it points to stays as it was.
TEST(OutputFile, ProtectedLinkIsRefusedAsTheKernelRefusesIt) {
    const char* knob = "/proc/sys/fs/protected_symlinks";
    // The setting belongs to the whole system, so the old value is saved here and written back
    // before the expectations are checked.
    std::string before = slurp(knob);
    FILE* f = std::fopen(knob, "w");
    if (f == nullptr || std::fputs("1", f) < 0 || std::fclose(f) != 0)
        GTEST_SKIP() << "cannot turn on fs.protected_symlinks";
    Scratch s;
    // The kernel's protection applies to links in directories that are both sticky and writable by
    // everybody.
    chmod(s.dir.c_str(), 01777);
    put(s.path("victim"), OLD, 0644);
    symlink(s.path("victim").c_str(), s.path("game.gb").c_str());
    // lchown changes the link and not the victim. The kernel compares the link's owner with the
    // user following it, here root, and with the directory's owner.
    lchown(s.path("game.gb").c_str(), NOBODY, NOGROUP);
    Outcome o = attempt(s.path("game.gb"), 0, s.tmp, NEW);
    f = std::fopen(knob, "w");
    if (f != nullptr) {
        std::fputs(before.c_str(), f);
        std::fclose(f);
    }
    EXPECT_FALSE(o.opened);
    EXPECT_EQ(o.result, RES_FILE_OPEN);
    EXPECT_EQ(slurp(s.path("victim")), OLD);
    EXPECT_TRUE(no_temporaries(s));
}

int failing_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

// A rename that fails: the old file stays, and the whole dump is kept under the
// name the report gives.
TEST(OutputFile, FailedRenameKeepsBothOldFileAndDump) {
    Scratch s;
    put(s.path("game.gb"), OLD, 0644);
    Outcome o = attempt(s.path("game.gb"), 0, s.tmp, NEW, failing_rename);
    EXPECT_TRUE(o.opened);
    EXPECT_EQ(o.result, RES_FILE_WRITE);
    EXPECT_TRUE(o.kept);
    EXPECT_EQ(slurp(s.path("game.gb")), OLD);
    ASSERT_FALSE(o.left_in.empty());
    EXPECT_EQ(slurp(o.left_in), NEW);
    // The one temporary beside the target is the kept dump.
    EXPECT_EQ(temporaries(s.dir).size(), 1u);
}

// Stands in for the rename step, which puts both signals in the middle of the commit and then does
// the real rename.
int interrupted_rename(const char* from, const char* to) {
    // Both land while the commit holds them back: one cancels, the other kills.
    raise(SIGINT);
    raise(SIGTERM);
    return ::rename(from, to);
}

TEST(OutputFile, SignalsDuringTheCommitLetItFinish) {
    Scratch s;
    put(s.path("game.gb"), OLD, 0644);
    Outcome o = attempt(s.path("game.gb"), 0, s.tmp, NEW, interrupted_rename);
    // With both signals pending, the order of delivery is not fixed, so either may be the one that
    // ends the child.
    EXPECT_TRUE(o.signal == SIGINT || o.signal == SIGTERM) << o.signal;
    EXPECT_EQ(slurp(s.path("game.gb")), NEW);
    EXPECT_TRUE(no_temporaries(s));
}

// A small filesystem of its own, mounted for the case on this directory.
std::string small_dir(const Scratch& s) {
    std::string at = s.path("small");
    mkdir(at.c_str(), 0777);
    return at;
}

TEST(OutputFile, FullDiskKeepsTheOldFile) {
    Scratch s;
    // Declared after the scratch directory, so it is destroyed before the directory it is mounted
    // on.
    harness::Tmpfs small(small_dir(s), "size=16k,mode=0777");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    put(s.path("small/game.gb"), OLD, 0644);
    // 64 KiB cannot fit in 16 KiB even if the old file's space were given up, so the failure does
    // not depend on how the data is stored.
    Outcome o = attempt(s.path("small/game.gb"), 0, s.tmp, std::string(64 * 1024, 'n'));
    EXPECT_TRUE(o.opened);
    EXPECT_EQ(o.result, RES_FILE_WRITE);
    EXPECT_TRUE(o.kept);
    EXPECT_EQ(slurp(s.path("small/game.gb")), OLD);
    EXPECT_TRUE(temporaries(s.path("small")).empty());
}

// Written in place at the end; when that copy fails, the dump survives elsewhere.
TEST(OutputFile, FullDiskDuringTheFinalCopyKeepsTheDump) {
    Scratch s;
    harness::Tmpfs small(small_dir(s), "size=16k,mode=0777");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    put(s.path("small/game.gb"), OLD, 0644);
    // The second name rules out replacing by rename, which would part the two names, so the data
    // has to be copied into the existing file.
    link(s.path("small/game.gb").c_str(), s.path("small/other.gb").c_str());
    const std::string big(64 * 1024, 'n');
    Outcome o = attempt(s.path("small/game.gb"), 0, s.tmp, big);
    EXPECT_EQ(o.result, RES_FILE_WRITE);
    ASSERT_FALSE(o.left_in.empty());
    // The surviving dump must be under TMPDIR, outside the small filesystem, since that one has no
    // room for 64 KiB.
    EXPECT_EQ(o.left_in.compare(0, s.tmp.size(), s.tmp), 0) << o.left_in;
    EXPECT_EQ(slurp(o.left_in), big);
}

} // namespace
