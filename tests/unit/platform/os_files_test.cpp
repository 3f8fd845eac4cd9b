// The POSIX side of the seam, on a scratch directory: what the callers above
// rely on when they hand a file or a name to the platform.
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a new scratch directory and removes it with all its contents afterwards, so
// tests may leave files, links and FIFOs behind.
class OsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char pattern[] = "/tmp/kelv-os-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // rm removes a symbolic link itself and not its target, so the links that tests plant are no
    // danger to what they point to.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Writes a file of exactly these bytes, replacing one of that name, and returns its full path.
    // The stream is closed before the return, so the caller can read the file at once.
    std::string put(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

// Tries the rename onto a taken name, then onto a free one. The first must fail and leave both
// files as they were; the second must make the old name disappear.
TEST_F(OsFiles, RenameNoReplaceNeverTakesAnExistingName) {
    std::string from = put("new", "new"), to = put("old", "old");
    EXPECT_EQ(platform::rename_noreplace(from.c_str(), to.c_str()), -1);
    // Read straight after the call, before another library call can change errno.
    EXPECT_EQ(errno, EEXIST);
    std::vector<uint8_t> data;
    EXPECT_EQ(platform::read_whole_file(to, data).outcome, platform::WholeFile::ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), "old");
    EXPECT_EQ(platform::file_facts(from).kind, platform::Kind::regular); // left as it was

    std::string free_name = dir + "/free";
    EXPECT_EQ(platform::rename_noreplace(from.c_str(), free_name.c_str()), 0);
    EXPECT_EQ(platform::file_facts(from).kind, platform::Kind::none);
}

// The callback is given the file's size and decides whether it is read: 3000 is over 2048, so the
// answer is no. A directory and a missing name are failures with an error code, which is a
// different outcome from a refusal.
TEST_F(OsFiles, WholeFileReadsAskBeforeTakingAFileIn) {
    std::string path = put("image", std::string(3000, 'x'));
    std::vector<uint8_t> data;
    platform::WholeFile refused =
        platform::read_whole_file(path, data, [](size_t n) { return n <= 2048; });
    EXPECT_EQ(refused.outcome, platform::WholeFile::refused);
    // The size is reported even though nothing was read, so a caller can say how big the refused
    // file was.
    EXPECT_EQ(refused.size, 3000u);
    EXPECT_TRUE(data.empty());

    platform::WholeFile directory = platform::read_whole_file(dir, data);
    EXPECT_EQ(directory.outcome, platform::WholeFile::failed);
    EXPECT_EQ(directory.error, EISDIR);

    platform::WholeFile absent = platform::read_whole_file(dir + "/none", data);
    EXPECT_EQ(absent.outcome, platform::WholeFile::failed);
    EXPECT_EQ(absent.error, ENOENT);
}

// A file read in pieces gives what the whole read gives: the same bytes, in
// order, and the same outcome for what cannot or may not be read.
TEST_F(OsFiles, PieceReadsGiveWhatTheWholeReadGives) {
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern as it goes, so byte 0
    // is 0 but byte 256 is 1. Pieces that are swapped, lost or doubled therefore show up in the
    // comparison.
    std::string big;
    for (int i = 0; i < 200000; i++)
        big += static_cast<char>(i * 7 + i / 251);
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::string path;
        size_t limit; // the largest size accepted
    } rows[] = {{"SeveralPieces", put("big", big), SIZE_MAX}, {"Empty", put("empty", ""), SIZE_MAX},
                {"Refused", put("refused", "12345"), 4},      {"Directory", dir, SIZE_MAX},
                {"Absent", dir + "/none", SIZE_MAX},          {"Fifo", fifo, SIZE_MAX}};
    // Both readers get the same path and the same limit. In the Refused row, 5 bytes meet a limit
    // of 4.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        size_t limit = row.limit;
        auto accept = [limit](size_t n) { return n <= limit; };
        std::vector<uint8_t> whole_data, pieces_data;
        platform::WholeFile whole = platform::read_whole_file(row.path, whole_data, accept);
        platform::WholeFile pieces = platform::read_file_in_pieces(
            row.path,
            [&](const uint8_t* data, size_t n) {
                pieces_data.insert(pieces_data.end(), data, data + n);
            },
            accept);
        EXPECT_EQ(pieces.outcome, whole.outcome);
        EXPECT_EQ(pieces.size, whole.size);
        EXPECT_EQ(pieces.error, whole.error);
        // The bytes are compared only after a successful read; for the other outcomes the test
        // demands nothing of what the vectors hold.
        EXPECT_TRUE(whole.outcome != platform::WholeFile::ok || pieces_data == whole_data);
    }
}

// A FIFO nobody writes to must be refused at once, not waited for.
TEST_F(OsFiles, InputsNeverWaitForAWriter) {
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. Nobody does
    // here, so an implementation that waited would hang the test instead of failing it.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::open_input(fifo), nullptr);
    std::vector<uint8_t> data;
    EXPECT_EQ(platform::read_whole_file(fifo, data).outcome, platform::WholeFile::not_regular);
    EXPECT_EQ(platform::open_regular_input(fifo), nullptr);
}

// Missing parents are made on the way, doubled and trailing slashes are tolerated, and an existing
// directory counts as success. The error code is the return value, as ENOTDIR shows when a plain
// file stands where a parent is needed.
TEST_F(OsFiles, MakeDirectoriesIsMkdirP) {
    EXPECT_EQ(platform::make_directories(dir + "/a/b//c/"), 0);
    EXPECT_TRUE(platform::is_directory(dir + "/a/b/c"));
    EXPECT_EQ(platform::make_directories(dir + "/a/b/c"), 0); // already there
    put("file", "");
    EXPECT_EQ(platform::make_directories(dir + "/file/sub"), ENOTDIR);
}

// b is a hard link to a, so both names must give equal ids. c holds the same text as a but is
// another file, which proves that identity does not come from the contents.
TEST_F(OsFiles, TwoNamesOfOneFileShareItsIdentity) {
    std::string a = put("a", "1"), b = dir + "/b", c = put("c", "1");
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    platform::FileId ia, ib, ic;
    ASSERT_TRUE(platform::file_id(a, ia));
    ASSERT_TRUE(platform::file_id(b, ib));
    ASSERT_TRUE(platform::file_id(c, ic));
    EXPECT_TRUE(ia == ib);
    EXPECT_FALSE(ia == ic);
    EXPECT_FALSE(platform::file_id(dir + "/none", ia));
}

// Where the temporary file of an in-place write goes: an absolute TMPDIR, else /tmp.
// A held folder never reaches anything through a link: neither itself (where
// links are refused), nor a folder in it, nor a name made or read in it.
TEST_F(OsFiles, AFolderFollowsNoLink) {
    std::string outside = put("outside", "someone's");
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    // The relative target "real" is resolved from the folder that holds the link, not from the
    // working directory.
    ASSERT_EQ(symlink("real", (dir + "/linked").c_str()), 0);
    // The flag of open says whether a link given as the path itself may be followed: "linked"
    // gives ELOOP with false and opens with true. The same object is opened again after failures
    // and after a success.
    platform::Folder folder, child;
    EXPECT_EQ(folder.open(dir + "/linked", false), ELOOP);
    EXPECT_EQ(folder.open(outside, true), ENOTDIR);
    ASSERT_EQ(folder.open(dir + "/linked", true), 0) << "a link the user named, followed once";
    ASSERT_EQ(folder.open(dir, false), 0);
    EXPECT_EQ(folder.open_child("linked", child), ELOOP);
    EXPECT_EQ(folder.open_child("real", child), 0);

    // One link leads to an existing file outside the folder's own names, the other to a name that
    // does not exist. A plain create would overwrite the first target and make the second.
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/planted").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nothing-yet").c_str(), (dir + "/dangling").c_str()), 0);
    for (const char* name : {"planted", "dangling"}) {
        EXPECT_FALSE(folder.create(name).valid()) << name;
        // EEXIST shows that the link's own name counts as taken, even where its target is missing.
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_EQ(folder.open_regular(name), nullptr) << name;
        EXPECT_EQ(folder.facts(name).kind, platform::Kind::other) << name << " is the link itself";
    }
    struct stat st;
    EXPECT_NE(lstat((dir + "/nothing-yet").c_str(), &st), 0) << "made through a dangling link";
    std::ifstream in(outside);
    // The target's text must have survived the attempts to create and open through "planted".
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
}

// Runs the lookup under four values of TMPDIR, a variable the whole process shares, and then
// restores what was there.
TEST(OsPlaces, TemporaryDirectoryTakesOnlyAnAbsoluteTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // A copy, since the setenv calls below may invalidate the pointer in saved.
    std::string kept = saved ? saved : "";
    struct Row {
        const char* tmpdir;
        const char* expected;
    };
    for (const Row& row : {Row{"/var/scratch", "/var/scratch"}, Row{"scratch", "/tmp"},
                           Row{"", "/tmp"}, Row{nullptr, "/tmp"}}) {
        if (row.tmpdir)
            setenv("TMPDIR", row.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(platform::temporary_directory(), row.expected)
            << "TMPDIR=" << (row.tmpdir ? row.tmpdir : "(unset)");
    }
    // An unset variable is unset again rather than set to empty, so later tests see the
    // environment they would have seen without this one.
    if (saved)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(platform::user_place(platform::Place::state).empty()); // HOME's folders rule
}

// An image kept in memory gets every byte through the stream, and a refusal
// is the stream's write error.
TEST(OsStreams, BytesReachTheTakerAndARefusalIsAWriteError) {
    struct Sink {
        std::string got;
        bool refuse = false;
    };
    // The lambda captures nothing, so it can be passed as a plain function pointer; its state
    // comes in through self. Taking 0 of n bytes is how it refuses.
    auto take = [](void* self, const char* data, size_t n) -> size_t {
        auto* sink = static_cast<Sink*>(self);
        if (sink->refuse) return 0;
        sink->got.append(data, n);
        return n;
    };
    for (bool refuse : {false, true}) {
        Sink sink;
        sink.refuse = refuse;
        platform::CallbackStream stream;
        std::FILE* f = stream.open(&sink, take);
        ASSERT_NE(f, nullptr);
        // Large enough that it is unlikely to sit in one stdio buffer, with a different last byte
        // so that a lost or misplaced tail is noticed.
        std::string big(100000, 'x');
        big[99999] = 'y';
        // Buffering decides whether a refusal shows in fwrite or only when fclose flushes the
        // rest, so both results are kept and judged together. They are separate statements so that
        // the stream is closed even after a failed write.
        bool written = std::fwrite(big.data(), 1, big.size(), f) == big.size();
        bool closed = std::fclose(f) == 0;
        // Called after fclose, when the last bytes have been handed over, and expected to be true
        // for a refusal too.
        EXPECT_EQ(stream.collect(), true);
        if (refuse) {
            EXPECT_FALSE(written && closed);
            EXPECT_TRUE(sink.got.empty());
        } else {
            EXPECT_TRUE(written && closed);
            EXPECT_EQ(sink.got, big);
        }
    }
}

} // namespace
