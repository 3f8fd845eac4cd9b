// The Windows file system behind the platform's files and directories, on a
// scratch folder in the Wine prefix's temporary folder.
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "platform/windows/win_paths.h"
#include "support/rows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The call runs twice: with no output buffer it only returns the number of UTF-16 units, then it
// fills a string of that size. Because the length is passed explicitly, no terminating null is
// counted. The two bytes of "\xc3\xa9", for example, become one unit. Empty text gives 0 units and
// an empty string.
std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// Files written and read with the Windows calls themselves, not the ones tested.
void put(const std::string& path, const std::string& content) {
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // empties a file that is already there.
    HANDLE h =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal assertion in a helper leaves only the helper. The test that called it is marked
    // failed but runs on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD done = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    CloseHandle(h);
}

// The file's content, or "<none>" when it cannot be opened.
std::string get(const std::string& path) {
    // Sharing reads, writes and deletion lets this open a file that the code under test may still
    // hold.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        out.append(buffer, n);
    CloseHandle(h);
    return out;
}

// The names are sorted because a directory promises no order, so callers must write the names they
// expect in byte order. EXPECT is used since gtest's fatal assertions cannot be used in a function
// that returns a value.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    EXPECT_EQ(platform::list_directory(dir, names), 0);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder under the temporary one, removed with all it holds.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = platform::temporary_directory() + "/kelv-files-XXXXXX";
        // The pattern is rewritten in place with a name that is free but not yet made, so the
        // folder still has to be created from it.
        ASSERT_TRUE(platform::free_name(pattern));
        ASSERT_EQ(platform::make_directory(pattern, platform::Access::owner), 0);
        // dir is set only after the folder exists.
        dir = pattern;
    }
    void TearDown() override { remove_tree(dir); }

    // Works depth first, because RemoveDirectoryW removes only an empty folder: each call deletes
    // the files, lets itself empty the subfolders and then removes its own path.
    static void remove_tree(const std::string& path) {
        std::vector<std::string> names;
        platform::list_directory(path, names);
        for (const std::string& name : names) {
            std::string inner = path + "/" + name;
            // DeleteFileW refuses a read-only file, so the attribute has to go first. Without
            // this, the locked.sav of the read-only test would stay behind and keep its folder
            // from being removed.
            SetFileAttributesW(wide(inner).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (platform::is_directory(inner))
                remove_tree(inner);
            else
                DeleteFileW(wide(inner).c_str());
        }
        RemoveDirectoryW(wide(path).c_str());
    }

    // Joins with a forward slash, while the temporary folder comes with backslashes, so the paths
    // handed to the layer and to the Windows calls mix both separators.
    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

TEST_F(Scratch, TemporaryFolderIsAbsoluteWithBackslashes) {
    std::string temp = platform::temporary_directory();
    EXPECT_TRUE(platform::is_absolute(temp.c_str())) << temp;
    EXPECT_EQ(temp.find('/'), std::string::npos) << temp;
    EXPECT_NE(temp.back(), '\\');
}

// One row of the rename table. The function pointer lets both renames run through the same test
// body. error counts only when result is not 0, and target_after is the content expected at the
// target whether the rename worked or was refused.
struct RenameRow {
    const char* name;
    int (*rename)(const char*, const char*);
    bool target_there;
    int result;
    int error;
    const char* target_after;
    bool source_left;
};

// Building on Scratch gives each row its own fresh folder, so a file left by one row cannot decide
// the outcome of the next.
class Renames : public Scratch, public ::testing::WithParamInterface<RenameRow> {};

TEST_P(Renames, ReplaceOrRefuse) {
    const RenameRow& row = GetParam();
    put(at("from.gb"), "new");
    if (row.target_there) put(at("to.gb"), "old");
    // Cleared so that an EEXIST seen below must come from this rename and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(row.rename(at("from.gb").c_str(), at("to.gb").c_str()), row.result);
    // After a success errno carries no meaning, so it is compared only for rows that expect a
    // failure.
    if (row.result != 0) {
        EXPECT_EQ(errno, row.error);
    }
    // Both ends are checked. A refused rename must leave "old" at the target and "new" at the
    // source, while a successful one leaves "new" at the target and nothing at the source.
    EXPECT_EQ(get(at("to.gb")), row.target_after);
    EXPECT_EQ(get(at("from.gb")), row.source_left ? "new" : "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Renames,
    ::testing::Values(
        RenameRow{"replacing onto a file", platform::replace_file, true, 0, 0, "new", false},
        RenameRow{"replacing onto nothing", platform::replace_file, false, 0, 0, "new", false},
        RenameRow{"no replace onto a file", platform::rename_noreplace, true, -1, EEXIST, "old",
                  true},
        RenameRow{"no replace onto nothing", platform::rename_noreplace, false, 0, 0, "new",
                  false}),
    rows::ByName());

// The replacement of an output file as a read commits it: the replacement is
// still open, the old file no longer.
TEST_F(Scratch, ReplacesAnOutputFileFromAnOpenReplacement) {
    put(at("dump.gb"), "old");
    platform::Handle target = platform::open_output(at("dump.gb"), false);
    ASSERT_TRUE(target.valid());
    std::string temp = at(".dump.gb.kelv-XXXXXX");
    // create_unique writes the chosen name back into temp, and the rename further down needs that
    // real name.
    platform::Handle replacement = platform::create_unique(temp);
    ASSERT_TRUE(replacement.valid());
    // With true the handle stays valid beside the stream, as the assertion after it checks. It is
    // needed after fclose, when owner and mode are taken over from the old file. With false the
    // stream takes the handle over, as the test of non-ASCII names shows.
    std::FILE* stream = platform::stream_over(replacement, true);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(replacement.valid());
    std::fputs("new", stream);
    EXPECT_TRUE(platform::writable(stream));
    EXPECT_TRUE(platform::flush_and_sync(stream));
    EXPECT_EQ(std::fclose(stream), 0);
    ASSERT_TRUE(platform::take_owner_and_mode(replacement, target));
    // Both handles are needed for take_owner_and_mode, so the old file can be closed only after
    // it. It must be closed before the rename to give the state described above, in which only the
    // replacement is open.
    target.close();
    EXPECT_EQ(platform::replace_file(temp.c_str(), at("dump.gb").c_str()), 0)
        << std::strerror(errno);
    EXPECT_EQ(get(at("dump.gb")), "new");
    // A single entry shows that the temporary name is gone, so the file was moved and not copied.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"dump.gb"});
}

TEST_F(Scratch, NonAsciiNamesAreUtf8EndToEnd) {
    const std::string name = "Pok\xc3\xa9mon.sav";
    // Mixes both separators on purpose: the two have to split the path alike, giving a folder,
    // "und" inside it and "mehr" inside that.
    ASSERT_EQ(platform::make_directories(at("Sp\xc3\xa4ter\\und/mehr")), 0);
    platform::Handle file = platform::open_output(at(name), true);
    ASSERT_TRUE(file.valid()) << std::strerror(errno);
    std::FILE* stream = platform::stream_over(file, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(file.valid());
    std::fputs("save", stream);
    EXPECT_EQ(std::fclose(stream), 0);

    // "P" sorts before "S", so the file comes first. The names must come back as the same UTF-8
    // bytes that went in.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{name, "Sp\xc3\xa4ter"}));
    EXPECT_EQ(listing(at("Sp\xc3\xa4ter")), std::vector<std::string>{"und"});
    platform::FileFacts facts = platform::file_facts(at(name));
    EXPECT_EQ(facts.kind, platform::Kind::regular);
    EXPECT_EQ(facts.size, 4);
    long long now_ns = static_cast<long long>(std::time(nullptr)) * 1000000000LL;
    // The time must be in nanoseconds since the Unix epoch. The tolerance of one hour allows for a
    // slow run, yet still catches a value counted from the Windows epoch of 1601 or one shifted by
    // a time zone of an hour or more.
    EXPECT_LT(std::llabs(facts.modified_ns - now_ns), 3600LL * 1000000000LL);
    EXPECT_EQ(get(at(name)), "save");
}

TEST_F(Scratch, ReadOnlyOutputIsRefusedAndKept) {
    put(at("locked.sav"), "keep");
    ASSERT_TRUE(SetFileAttributesW(wide(at("locked.sav")).c_str(), FILE_ATTRIBUTE_READONLY));
    errno = 0;
    platform::Handle file = platform::open_output(at("locked.sav"), false);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(errno, EACCES);
    // The content is read again because a refusal that came after the file had been cut to nothing
    // would also report EACCES.
    EXPECT_EQ(get(at("locked.sav")), "keep");
}

TEST_F(Scratch, OwnPathNamesTheOpenFile) {
    ASSERT_EQ(platform::make_directories(at("sub")), 0);
    std::string given = at("sub");
    // The path is turned to backslashes throughout, the form own_path is expected to answer in.
    std::replace(given.begin(), given.end(), '/', '\\');
    given += "\\f.gb";
    platform::Handle file = platform::open_output(given, false);
    ASSERT_TRUE(file.valid());
    platform::OpenFacts open;
    ASSERT_TRUE(platform::open_facts(file, open));
    EXPECT_EQ(open.links, 1u);
    std::string own = platform::own_path(file, given);
    EXPECT_EQ(own.find('/'), std::string::npos) << own;
    // Characters 1 and 2 must be ":\", so the answer starts with a drive and not with a device
    // prefix such as "\\?\".
    EXPECT_EQ(own.compare(1, 2, ":\\"), 0) << own;
    // The tail "\sub\f.gb" is nine characters long. Only the tail is compared, as the folder above
    // it has a different name in each run.
    EXPECT_EQ(own.substr(own.size() - 9), "\\sub\\f.gb");
    platform::FileFacts facts = platform::file_facts(own);
    EXPECT_EQ(facts.kind, platform::Kind::regular);
    // The identity found through the path must equal the one found through the open handle, so
    // code may compare the two to tell whether a path still names the file it opened. The folder's
    // identity below must differ, or the comparison would prove nothing.
    EXPECT_TRUE(facts.id == open.facts.id);
    platform::FileId other;
    ASSERT_TRUE(platform::file_id(at("sub"), other));
    EXPECT_FALSE(other == open.facts.id);
}

TEST_F(Scratch, UniqueFilesAreDistinctAndFailuresLeaveNothing) {
    const std::string pattern = at("backup-XXXXXX");
    // Each call overwrites its argument with the name it chose, so every use starts from a fresh
    // copy of the pattern.
    std::string first = pattern, second = pattern;
    ASSERT_EQ(platform::write_unique(first, {'a', 'b'}), 0);
    ASSERT_EQ(platform::write_unique(second, {'c'}), 0);
    EXPECT_NE(first, second);
    // The placeholder is replaced by as many characters as it has, so the length stays the same.
    EXPECT_EQ(first.size(), pattern.size());
    EXPECT_EQ(get(first), "ab");
    EXPECT_EQ(get(second), "c");
    std::string third = pattern;
    std::FILE* stream = platform::create_unique(third, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fclose(stream), 0);
    std::string fourth = pattern;
    platform::Handle handle = platform::create_unique(fourth);
    ASSERT_TRUE(handle.valid());
    handle.close();
    std::string free = pattern;
    ASSERT_TRUE(platform::free_name(free));
    EXPECT_FALSE(platform::name_taken(free));
    // Four files were made: two by write_unique and two by the forms of create_unique. free_name
    // only proposes a name, so it adds none.
    EXPECT_EQ(listing(dir).size(), 4u);
    std::vector<std::string> names{first, second, third, fourth};
    std::sort(names.begin(), names.end());
    // std::unique finds only neighbouring duplicates, hence the sort before it. When it returns
    // the old end, all four names differ.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());

    // Where no file can be made, none is left and the pattern stays a pattern.
    std::string nowhere = at("missing/backup-XXXXXX");
    EXPECT_EQ(platform::write_unique(nowhere, {'x'}), ENOENT);
    EXPECT_EQ(nowhere, at("missing/backup-XXXXXX"));
    std::string no_pattern = at("plain");
    // A name without the placeholder is refused with EINVAL and not used as it stands. The other
    // two forms report the same refusal as a null stream and an invalid handle.
    EXPECT_EQ(platform::write_unique(no_pattern, {'x'}), EINVAL);
    EXPECT_EQ(platform::create_unique(no_pattern, false), nullptr);
    EXPECT_FALSE(platform::create_unique(no_pattern).valid());
    EXPECT_EQ(listing(dir).size(), 4u);
}

struct AbsoluteRow {
    const char* name;
    const char* path;
    bool absolute;
};

class Absolute : public ::testing::TestWithParam<AbsoluteRow> {};

TEST_P(Absolute, DriveOrShare) {
    EXPECT_EQ(platform::is_absolute(GetParam().path), GetParam().absolute);
}

// A drive letter counts only with a separator after it: "C:x" depends on the current folder of
// drive C, and "/root" on the current drive. Two leading separators of either kind mark a share.
// Null is accepted and answers false.
INSTANTIATE_TEST_SUITE_P(Files, Absolute,
                         ::testing::Values(AbsoluteRow{"drive backslash", "C:\\x", true},
                                           AbsoluteRow{"drive slash", "c:/x", true},
                                           AbsoluteRow{"share backslashes", "\\\\srv\\s", true},
                                           AbsoluteRow{"share slashes", "//srv/s", true},
                                           AbsoluteRow{"current drive root", "/root", false},
                                           AbsoluteRow{"relative", "x", false},
                                           AbsoluteRow{"drive relative", "C:x", false},
                                           AbsoluteRow{"drive alone", "C:", false},
                                           AbsoluteRow{"empty", "", false},
                                           AbsoluteRow{"null", nullptr, false}),
                         rows::ByName());

struct PathRow {
    const char* name;
    const char* windows; // as Windows gives it
    const char* shown;
    // Length of the leading part that names a drive or share and so cannot be created as a folder.
    // "C:\" gives 3, and "\\srv\share\" gives 2 + 3 + 1 + 5 + 1 = 12, or 11 when no separator
    // follows the share.
    size_t root;
};

class Paths : public ::testing::TestWithParam<PathRow> {};

// What the layer returns and where mkdir -p starts.
TEST_P(Paths, ShownWithoutDevicePrefix) {
    const PathRow& row = GetParam();
    std::string shown = platform::win::without_device_prefix(row.windows);
    EXPECT_EQ(shown, row.shown);
    // root_length is given the path with forward slashes, so what Windows returned goes through
    // forward first.
    EXPECT_EQ(platform::win::root_length(platform::win::forward(shown)), row.root);
}

// For a share the prefix is not simply cut off: "\\?\UNC\" has to become "\\", or the server name
// would read as a relative path. Paths without a prefix must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, Paths,
    ::testing::Values(PathRow{"drive", "\\\\?\\C:\\dir\\f.gb", "C:\\dir\\f.gb", 3},
                      PathRow{"share", "\\\\?\\UNC\\srv\\share\\f.gb", "\\\\srv\\share\\f.gb", 12},
                      PathRow{"share alone", "\\\\?\\UNC\\srv\\share", "\\\\srv\\share", 11},
                      PathRow{"plain drive", "D:\\x", "D:\\x", 3},
                      PathRow{"drive relative", "D:x", "D:x", 2},
                      PathRow{"current drive root", "\\x", "\\x", 1},
                      PathRow{"relative", "x\\y", "x\\y", 0}),
    rows::ByName());

TEST_F(Scratch, DirectoriesAreNoFiles) {
    std::vector<uint8_t> data;
    platform::WholeFile whole = platform::read_whole_file(dir, data);
    EXPECT_EQ(whole.outcome, platform::WholeFile::failed);
    // Windows itself answers a plain open of a folder with access denied, so the layer has to tell
    // this case apart to report EISDIR.
    EXPECT_EQ(whole.error, EISDIR);
    errno = 0;
    EXPECT_EQ(platform::open_input(dir), nullptr);
    EXPECT_EQ(errno, EISDIR);
    platform::FileFacts facts;
    // Probing a folder is no error. It succeeds and leaves the caller to decide by the kind.
    EXPECT_EQ(platform::probe_input(dir, facts), 0);
    EXPECT_EQ(facts.kind, platform::Kind::directory);
    EXPECT_EQ(platform::directory_error(dir), 0);
    put(at("file"), "x");
    EXPECT_EQ(platform::directory_error(at("file")), ENOTDIR);
    EXPECT_EQ(platform::make_directories(at("file/below")), ENOTDIR);
    EXPECT_EQ(platform::directory_error(at("none")), ENOENT);
    EXPECT_TRUE(platform::missing(at("none")));
    EXPECT_FALSE(platform::missing(at("file")));
    std::vector<std::string> names;
    EXPECT_EQ(platform::list_directory(at("none"), names), ENOENT);
    EXPECT_EQ(platform::list_directory(at("file"), names), ENOTDIR);
}

// In pieces, a file larger than one gives the bytes of the whole read, in
// order, and the same refusal and failures.
TEST_F(Scratch, PieceReadsGiveWhatTheWholeReadGives) {
    std::string big;
    for (int i = 0; i < 200000; i++)
        big += static_cast<char>(i * 7 + i / 251);
    put(at("big.gb"), big);
    // Covers a good read and two failures, a folder and a missing file. Both readers must agree on
    // the outcome and the error code for each.
    for (const std::string& path : {at("big.gb"), dir, at("none")}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> whole_data, pieces_data;
        platform::WholeFile whole = platform::read_whole_file(path, whole_data);
        platform::WholeFile pieces =
            platform::read_file_in_pieces(path, [&](const uint8_t* data, size_t n) {
                pieces_data.insert(pieces_data.end(), data, data + n);
            });
        EXPECT_EQ(pieces.outcome, whole.outcome);
        EXPECT_EQ(pieces.error, whole.error);
        // The bytes are compared only after a successful read, so what a failed one leaves in the
        // buffers is not part of the contract tested here.
        EXPECT_TRUE(whole.outcome != platform::WholeFile::ok || pieces_data == whole_data);
    }
    std::vector<uint8_t> none;
    platform::WholeFile refused = platform::read_file_in_pieces(
        at("big.gb"),
        [&](const uint8_t* data, size_t n) { none.insert(none.end(), data, data + n); },
        [](size_t n) { return n < 4; });
    EXPECT_EQ(refused.outcome, platform::WholeFile::refused);
    EXPECT_TRUE(none.empty());
}

TEST_F(Scratch, ReadsWholeFilesAndAppends) {
    put(at("image.gb"), "abcdef");
    std::vector<uint8_t> data;
    platform::WholeFile whole = platform::read_whole_file(at("image.gb"), data);
    EXPECT_EQ(whole.outcome, platform::WholeFile::ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), "abcdef");
    whole = platform::read_whole_file(at("image.gb"), data, [](size_t n) { return n < 4; });
    EXPECT_EQ(whole.outcome, platform::WholeFile::refused);
    // A refusal still reports the size, here the six bytes of "abcdef", so a caller can say how
    // large the file was.
    EXPECT_EQ(whole.size, 6u);

    std::FILE* input = platform::open_regular_input(at("image.gb"));
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(platform::writable(input));
    // A stream opened for reading has nothing to write out, and that must count as success, not as
    // a failed sync.
    EXPECT_TRUE(platform::flush_and_sync(input));
    std::fclose(input);

    for (bool first : {true, false}) {
        // Preset to the opposite of the expected answer, so the test fails if open_for_append
        // leaves it untouched: it must turn false to true on the first pass and true to false on
        // the second.
        bool created = !first;
        std::FILE* log = platform::open_for_append(at("trace.txt"), created);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(created, first);
        std::fputs("line\n", log);
        std::fclose(log);
    }
    EXPECT_EQ(get(at("trace.txt")), "line\nline\n");
}

TEST_F(Scratch, CopyOverReplacesContentAndLength) {
    put(at("from"), "short");
    put(at("to"), "a much longer old content");
    std::string temp = at("from-XXXXXX");
    platform::Handle from = platform::create_unique(temp);
    ASSERT_TRUE(from.valid());
    // True keeps the handle usable after the stream is closed, and copy_over reads through it
    // below.
    std::FILE* stream = platform::stream_over(from, true);
    std::fputs("short", stream);
    std::fclose(stream);
    platform::Handle to = platform::open_output(at("to"), false);
    ASSERT_TRUE(to.valid());
    EXPECT_TRUE(platform::copy_over(from, to));
    to.close();
    EXPECT_EQ(get(at("to")), "short");
    // The old content has 25 bytes. Writing five over it without cutting the file would leave
    // "shorth longer old content", which is why the length is checked too.
    EXPECT_EQ(platform::file_size(at("to")), 5);
}

// The path rules a Windows build applies without being told.
TEST(Paths, ThisSystemsRulesAreWindows) {
    std::string dir, base;
    platform::split_path("C:\\Users\\me\\camera.sav", dir, base);
    EXPECT_EQ(dir, "C:\\Users\\me");
    EXPECT_EQ(base, "camera.sav");
    EXPECT_EQ(platform::join_path("C:/Users/me", "kelv/backups"), "C:\\Users\\me\\kelv\\backups");
    EXPECT_TRUE(platform::device_name("aux.sav"));
    EXPECT_TRUE(platform::name_contains("TETRIS.GB", ".gb"));
    EXPECT_TRUE(platform::refused_in_name('?'));
}

// A folder held open: its names are made new only, renamed without
// replacing, and the folder itself cannot be moved away while it is held.
TEST_F(Scratch, AHeldFolderMakesNewNamesAndStaysInPlace) {
    ASSERT_EQ(platform::make_directory(at("held"), platform::Access::owner), 0);
    platform::Folder folder;
    ASSERT_EQ(folder.open(at("held"), false), 0);
    // path_of answers in the form the layer shows to users, so the expected path goes through
    // shown_path and is not compared as at() builds it.
    EXPECT_EQ(folder.path_of("x"), platform::shown_path(at("held/x")));

    platform::Handle made = folder.create("dump");
    ASSERT_TRUE(made.valid());
    made.close();
    EXPECT_FALSE(folder.create("dump").valid());
    EXPECT_EQ(errno, EEXIST);

    std::string name = ".kelv-dump-XXXXXX.gb";
    platform::Handle unique = folder.create_unique(name);
    ASSERT_TRUE(unique.valid());
    unique.close();
    // Here the placeholder stands in the middle. Only those six characters may change, so the
    // length and the ".gb" ending must survive.
    EXPECT_EQ(name.size(), std::string(".kelv-dump-XXXXXX.gb").size());
    EXPECT_EQ(name.rfind(".gb"), name.size() - 3) << name;
    EXPECT_EQ(folder.facts(name).kind, platform::Kind::regular) << name;

    // A refused rename must leave the source where it was, since the next rename uses the same
    // name again.
    EXPECT_NE(folder.rename_noreplace(name, "dump"), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(folder.rename_noreplace(name, "named.gb"), 0);
    EXPECT_EQ(listing(at("held")), (std::vector<std::string>{"dump", "named.gb"}));

    // folder is still in scope and holds the directory open. MoveFileExW is called directly, so
    // the refusal comes from Windows and not from a check in the layer.
    EXPECT_FALSE(MoveFileExW(wide(at("held")).c_str(), wide(at("moved")).c_str(), 0))
        << "a held folder cannot be renamed";
    EXPECT_EQ(get(at("held/named.gb")), "");
}

TEST(Dirs, UserFoldersAreAbsoluteWithBackslashes) {
    for (const std::string& folder :
         {platform::account_home(), platform::user_place(platform::Place::state),
          platform::user_place(platform::Place::data)}) {
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(platform::is_absolute(folder.c_str())) << folder;
        EXPECT_EQ(folder.find('/'), std::string::npos) << folder;
    }
    // A relative value cannot be used as a base, and the answer is then an empty path. The change
    // lasts for the rest of the process, so checks that want the real LOCALAPPDATA belong above
    // it.
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"relative\\place");
    EXPECT_EQ(platform::user_place(platform::Place::cache), "");
    // The single UTF-16 unit \xfc must come back as the two UTF-8 bytes \xc3\xbc, and the
    // backslash at the end must be dropped so that joining a name does not double it.
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Users\\J\xfcrgen\\AppData\\Local\\");
    EXPECT_EQ(platform::user_place(platform::Place::cache),
              "D:\\Users\\J\xc3\xbcrgen\\AppData\\Local");
}

} // namespace
