// The dump-list index as a file on the disk may be found: damaged, or written
// by something else. The fuzzer changes the rows of a good index, or its bytes,
// and the image check then runs over it as --check does.
#include "frontend/ImageReport.h"
#include "image/RomAccumulator.h"
#include "image/RomImage.h"
#include "support.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The DAT list written at start-up is made from the hashes of these 32 KB, so its first entry
// matches them. Another length here needs the size="32768" texts there changed too.
std::vector<uint8_t> image(0x8000, 0x5A);
// Taken once in LLVMFuzzerInitialize and written back at the start of each input, so changes made
// for one input don't reach the next.
std::vector<uint8_t> good_index;

// Has to name the file that load_lists makes under the XDG_CACHE_HOME set in LLVMFuzzerInitialize;
// were the two to differ, good_index would stay empty and start-up would fail.
std::string index_path() { return fuzz::scratch() + "/cache/kelv/dumplists.sqlite"; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The results are dropped: a damaged index may change what is reported, but each step still has to
// come back without a crash or an uncaught exception.
void check_image() {
    ImageReport::lists_t lists = ImageReport::load_lists("");
    RomImage::Accumulator seen;
    seen.update(image.data(), image.size());
    ImageReport::facts_t facts = ImageReport::examine(seen, lists);
    ImageReport::render(facts, lists, ImageReport::Mode::check);
    ImageReport::render_problems(lists);
    // Names out of a damaged index need not be UTF-8, and dump() throws on such text unless told
    // to replace it.
    ImageReport::image_json(facts, lists, ImageReport::Mode::check)
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    ImageReport::exit_status(facts, ImageReport::Mode::check);
}

// The kind of value is drawn without regard to the column, so text can land where a number
// belongs. The range -2 to 12 gives `rowid=?2` a fair chance of hitting a row, which a full 64-bit
// number hardly ever would.
void bind_value(FuzzedDataProvider& in, sqlite3_stmt* s, int column) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: sqlite3_bind_int64(s, column, in.ConsumeIntegralInRange<int64_t>(-2, 12)); break;
    case 1: sqlite3_bind_int64(s, column, in.ConsumeIntegral<int64_t>()); break;
    case 2: {
        std::string text = in.ConsumeRandomLengthString(64);
        // `text` is gone before the statement is stepped, so SQLite has to make its own copy.
        sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 3: sqlite3_bind_double(s, column, in.ConsumeFloatingPoint<double>()); break;
    default: sqlite3_bind_null(s, column); break;
    }
}

// Rows changed as another program, or a damaged disk, may leave them.
void change_rows(FuzzedDataProvider& in) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing index is an error, not a new empty database. A failed
    // open can still leave a handle, which has to be closed.
    if (sqlite3_open_v2(index_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // ?1 is a new value except in the DELETE, where it picks the row; ?2 picks the row in the
    // UPDATEs but is a second value in the INSERTs. Copying entries onto themselves doubles them,
    // so four rounds make at most 16 times as many.
    const char* const changes[] = {
        "UPDATE lists SET outcome=?1",
        "UPDATE lists SET why=?1",
        "UPDATE lists SET id=?1",
        "UPDATE lists SET size=?1",
        "UPDATE entries SET name=?1 WHERE rowid=?2",
        "UPDATE entries SET sha1=?1 WHERE rowid=?2",
        "UPDATE entries SET bad=?1 WHERE rowid=?2",
        "UPDATE entries SET size=?1 WHERE rowid=?2",
        "UPDATE entries SET crc=?1 WHERE rowid=?2",
        "UPDATE entries SET list=?1 WHERE rowid=?2",
        "INSERT INTO entries SELECT list, size, crc, ?1, ?2, bad FROM entries",
        ("INSERT INTO lists(path, size, mtime, inode, outcome, why) "
         "SELECT path || ?1, size, mtime, inode, outcome, ?2 FROM lists"),
        "DELETE FROM entries WHERE rowid=?1",
        "DELETE FROM lists",
        "DROP TABLE entries",
        "PRAGMA user_version=2",
        "PRAGMA application_id=0",
    };
    const size_t count = sizeof(changes) / sizeof(changes[0]);
    for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; n--) {
        sqlite3_stmt* s = nullptr;
        // Preparing can fail, for instance on entries after an earlier round dropped that table;
        // the round then changes nothing.
        if (sqlite3_prepare_v2(db, changes[in.ConsumeIntegralInRange<size_t>(0, count - 1)], -1, &s,
                               nullptr) == SQLITE_OK) {
            for (int column = 1; column <= sqlite3_bind_parameter_count(s); column++)
                bind_value(in, s, column);
            // None of these statements returns rows, so one step runs it to its end. A refused
            // change is fine, as the index stays as it was.
            sqlite3_step(s);
        }
        // A statement left open would make sqlite3_close fail and keep the file open.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzz::scratch();
    // Set before the first check_image, which looks for lists and cache under these directories.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    RomImage::hashes_t h;
    FUZZ_REQUIRE(RomImage::hash(image.data(), image.size(), h));
    // k.gb carries the image's size, CRC32 and SHA-1; o.gb shares the size and CRC32 but has no
    // SHA-1; p.gb differs in size and is marked as a bad dump.
    std::string dat = "<datafile><game name=\"Known (World)\"><rom name=\"k.gb\" size=\"32768\" "
                      "crc=\"" +
                      h.crc32 + "\" sha1=\"" + h.sha1 +
                      "\"/></game>"
                      "<game name=\"Other\"><rom name=\"o.gb\" size=\"32768\" crc=\"" +
                      h.crc32 +
                      "\"/><rom name=\"p.gb\" size=\"16\" crc=\"1\" status=\"baddump\"/></game>"
                      "</datafile>";
    std::filesystem::create_directories(dir + "/data/kelv/dat");
    fuzz::write_file(dir + "/data/kelv/dat/known.dat", reinterpret_cast<const uint8_t*>(dat.data()),
                     dat.size());
    check_image();
    good_index = read_file(index_path());
    FUZZ_REQUIRE(!good_index.empty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // SQLite would apply a journal or log left by an earlier input to the restored file, and the
    // result would no longer depend on this input alone.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::remove((index_path() + suffix).c_str());
    bool bytes = in.ConsumeBool();
    fuzz::write_file(index_path(), good_index.data(), good_index.size());
    change_rows(in);
    if (bytes) {
        // Read back after change_rows has closed the database, so the byte damage comes on top of
        // the row changes.
        std::vector<uint8_t> file = read_file(index_path());
        fuzz::patch(in, file);
        fuzz::write_file(index_path(), file.data(), file.size());
    }
    check_image();
    return 0;
}
