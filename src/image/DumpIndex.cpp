/*
 * Keeps parsed dump lists in an SQLite file, so that a list that has not changed is looked up
 * there instead of being parsed again. Index::open judges the folder, opens the database and has
 * set_up mark it and make its tables. Index::load compares a list file's size, times and inode
 * with the stored row, and on a mismatch parses the file and stores the result in one transaction.
 * A list served from the index holds no entries, only a Source that queries the shared connection.
 * Once the database proves damaged, its files are removed, `failed` is set, and load goes straight
 * to the parser.
 */
#include "image/DumpIndex.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace DumpLists {

// Called by store() with all rows written and the transaction still open; null means no call.
void (*Index::before_commit)() = nullptr;

namespace {

// Kept in the file's user_version. Raising it makes set_up drop the tables of older files, so
// their lists are parsed again.
const int SCHEMA_VERSION = 2;
// "kelv": marks the file as this program's, so that no other is ever changed.
const int APPLICATION_ID = 0x6B656C76;

// IF NOT EXISTS lets this run over tables already there. entries.list holds lists.id without a
// foreign key, so whoever deletes a list must delete its entries too. entries_key covers the three
// columns lookup() compares and is not unique: several entries may share a size and crc.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS lists(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " inode INTEGER NOT NULL, outcome INTEGER NOT NULL, why TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries(list INTEGER NOT NULL, size INTEGER NOT NULL,"
    " crc INTEGER NOT NULL, sha1 TEXT NOT NULL, name TEXT NOT NULL, bad INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_key ON entries(list, size, crc);";

// Ties a list to its row in `lists`. The shared pointer keeps the database open for as long as a
// list still refers to it, even after the caller has let go of the Index.
class IndexedList : public Source {
public:
    IndexedList(std::shared_ptr<Index> of, int64_t list) : index(std::move(of)), id(list) {}
    bool lookup(uint64_t size, uint32_t crc, std::vector<entry_t>& out) const override {
        return index->lookup(id, size, crc, out);
    }

private:
    std::shared_ptr<Index> index;
    int64_t id;
};

// Makes each leading part in turn: for "/a/b" first "/a", then "/a/b". The scan starts at 1, so a
// leading separator never yields an empty part.
bool make_directories(const std::string& dir) {
    for (size_t slash = 1;; slash++) {
        while (slash < dir.size() && !platform::is_separator(dir[slash]))
            slash++;
        if (slash >= dir.size()) slash = std::string::npos;
        std::string part = dir.substr(0, slash);
        int error = platform::make_directory(part, platform::Access::owner);
        // EEXIST also comes back when a plain file has the name, hence the is_directory check at
        // the end.
        if (error != 0 && error != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return platform::is_directory(dir);
}

// Removes the database along with SQLite's side files, since a log or journal left behind could be
// played into a new database of the same name. It works through the open folder, not by path.
void remove_files(const platform::Folder& folder, const std::string& name) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        folder.remove(name + suffix);
}

int64_t mtime_ns(const platform::FileFacts& st) { return st.modified_ns; }
int64_t ctime_ns(const platform::FileFacts& st) { return st.changed_ns; }

// Extended result codes carry the primary one in their low byte: 267 & 0xFF is 11, SQLITE_CORRUPT.
// FOREIGN, -1, becomes 255 and so does not count as damage.
bool damaged(int code) {
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// A number the file says of itself (`query`), or -1 with `code` set.
int pragma_number(sqlite3* db, const char* query, int& code) {
    sqlite3_stmt* s = nullptr;
    code = sqlite3_prepare_v2(db, query, -1, &s, nullptr);
    int value = -1;
    if (code == SQLITE_OK) {
        code = sqlite3_step(s);
        // With no row the code stays SQLITE_DONE, which callers take for a failure because it is
        // not SQLITE_OK.
        if (code == SQLITE_ROW) {
            value = sqlite3_column_int(s, 0);
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(s);
    return value;
}

// What is none of ours: set_up gives it for a file of another program, or
// one that is no database at all.
const int FOREIGN = -1;

// Ours (the id) or new (nothing in it): FOREIGN for anything else, or the
// code. One statement, so that another run's commit cannot fall between the looks.
int ownership_of(sqlite3* db) {
    // Gives 1 for a file with our id, or for one with no tables and user_version 0, which is how
    // SQLite starts a new file. Another program's empty database with a version of its own gives
    // 0.
    const std::string query = "SELECT (SELECT application_id FROM pragma_application_id) = " +
                              std::to_string(APPLICATION_ID) +
                              " OR ((SELECT count(*) FROM sqlite_master) = 0 AND"
                              " (SELECT user_version FROM pragma_user_version) = 0)";
    int code = SQLITE_OK;
    int ours = pragma_number(db, query.c_str(), code);
    // A file that is no database becomes FOREIGN here, so open() refuses it; passed on as
    // SQLITE_NOTADB it would count as damaged and be deleted.
    if (code != SQLITE_OK) return (code & 0xFF) == SQLITE_NOTADB ? FOREIGN : code;
    return ours == 1 ? SQLITE_OK : FOREIGN;
}

// Makes the tables in one transaction, so that two runs at once agree.
int set_up(sqlite3* db) {
    int code = ownership_of(db);
    if (code != SQLITE_OK) return code;
    // The usual case reads two numbers and writes nothing; WAL mode stays with the file.
    if (pragma_number(db, "PRAGMA user_version", code) == SCHEMA_VERSION &&
        pragma_number(db, "PRAGMA application_id", code) == APPLICATION_ID)
        return code;
    // Damage goes back to open(), which makes the file anew. Any other code is replaced by the
    // result of the BEGIN below.
    if (damaged(code)) return code;
    // IMMEDIATE takes the write lock now, so a second run waits here, within the busy timeout, and
    // not halfway through its changes.
    code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return code;
    // Looked at again inside the transaction: another run may have made it meanwhile.
    code = ownership_of(db);
    int version = code == SQLITE_OK ? pragma_number(db, "PRAGMA user_version", code) : 0;
    // Version 0 is a new file with nothing to drop. A file at version 1 loses both tables and gets
    // empty ones; one that another run has just brought to 2 keeps its rows.
    if (code == SQLITE_OK && version != SCHEMA_VERSION && version != 0)
        code = sqlite3_exec(db, "DROP TABLE IF EXISTS entries; DROP TABLE IF EXISTS lists;",
                            nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) code = sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr);
    // Both numbers live in the database header and are part of the transaction, so the tables and
    // the mark appear together or not at all.
    if (code == SQLITE_OK)
        code = sqlite3_exec(db,
                            ("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) +
                             "; PRAGMA application_id=" + std::to_string(APPLICATION_ID))
                                .c_str(),
                            nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    }
    // Only once the file is marked as ours: the mode writes its first page.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    return code;
}

// The index's folder and the one above it, held open and judged as opened;
// the folder itself is never reached through a link.
bool open_folder(const std::string& dir, platform::Folder& folder, Refusal& refusal) {
    std::string up, name;
    platform::split_path(dir, up, name);
    platform::Folder parent;
    if (parent.open(up, true) != 0) return false;
    if (int error = parent.open_child(name, folder)) {
        if (error == ELOOP) refusal = {Refusal::link, dir};
        return false;
    }
    // The parent is judged as well: whoever may write there could rename the folder and put
    // another in its place.
    for (const platform::Folder* f : {&parent, &folder}) {
        platform::Ownership st;
        if (!f->ownership(st)) return false;
        const std::string& shown = f == &parent ? up : dir;
        if (!st.mine || st.others_write) {
            // Ownership decides first: a folder of someone else gives others_folder whatever its
            // permissions, and open_folder is left for one of ours that others may write to.
            refusal = {st.mine ? Refusal::open_folder : Refusal::others_folder, shown};
            return false;
        }
    }
    return true;
}

// NULL becomes an empty string. The length is asked for after the text, since fetching the text
// may convert the value.
std::string text_column(sqlite3_stmt* s, int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

} // namespace

std::string index_file(const char* xdg_cache_home, const char* home, const char* account_home) {
    return platform::user_path(platform::Place::cache, "kelv/dumplists.sqlite", xdg_cache_home,
                               home, account_home);
}

std::string index_file() {
    return platform::user_path(platform::Place::cache, "kelv/dumplists.sqlite");
}

// Null comes with `refusal` set when the folder or file is one the index must not use, and with it
// empty when opening merely failed.
std::shared_ptr<Index> Index::open(const std::string& path, Refusal& refusal) {
    refusal = {};
    std::string dir, name;
    platform::split_path(path, dir, name);
    // A bare name or one at a root has no folder with a parent to judge.
    if (name.empty() || dir == "." || platform::base_name(dir).empty()) return nullptr;
    platform::Folder folder;
    if (!make_directories(dir) || !open_folder(dir, folder, refusal)) return nullptr;
    platform::Kind kind = folder.facts(name).kind;
    // Kind::none is fine: SQLite creates the file.
    if (kind != platform::Kind::none && kind != platform::Kind::regular) {
        refusal = {Refusal::not_an_index, path};
        return nullptr;
    }
    // The second round is for a damaged file that the first one removed; if that fails too, the
    // run goes without an index.
    for (int attempt = 0; attempt < 2; attempt++) {
        sqlite3* db = nullptr;
        // SQLite opens by name: no link anywhere on the way, and the name must
        // still lead to the folder judged above. Nobody else may change what
        // the folder and the one above it hold, so the name stays that folder.
        int code = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
        if (code == SQLITE_OK && !(platform::file_facts(dir, false).id == folder.id()))
            code = SQLITE_CANTOPEN;
        if (code == SQLITE_OK) {
            // Milliseconds: a run waits up to 30 seconds for another one's lock.
            sqlite3_busy_timeout(db, 30000);
            code = set_up(db);
        }
        if (code == SQLITE_OK) {
            // The Index owns the connection from here, so when prepare() fails its destructor
            // closes it.
            std::shared_ptr<Index> index(new Index(db, std::move(folder), name));
            if (index->prepare()) return index;
            return nullptr;
        }
        // A failed open can still leave a handle to close, and closing null does nothing. It comes
        // before remove_files, so the files are no longer in use by this run.
        sqlite3_close(db);
        if (code == FOREIGN || code == SQLITE_CANTOPEN_SYMLINK) {
            refusal = {Refusal::not_an_index, path};
            return nullptr;
        }
        // A damaged index of ours is made anew; anything else (busy,
        // read-only, full) leaves it for another run.
        if (!damaged(code)) return nullptr;
        remove_files(folder, name);
    }
    return nullptr;
}

Index::~Index() {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    sqlite3_finalize(find_stmt);
    sqlite3_finalize(lookup_stmt);
    sqlite3_close(db);
}

// The column order matters: find_row and lookup read the results by position. Ordering by rowid
// returns entries in the order store() inserted them.
bool Index::prepare() {
    return sqlite3_prepare_v2(
               db, "SELECT id, size, mtime, ctime, inode, outcome, why FROM lists WHERE path=?", -1,
               &find_stmt, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db,
                              "SELECT name, sha1, bad FROM entries WHERE list=? AND size=? AND "
                              "crc=? ORDER BY rowid",
                              -1, &lookup_stmt, nullptr) == SQLITE_OK;
}

// Acts on damage only; after a busy or full database the index stays in use. Once `failed` is set,
// lookup() also returns false for lists handed out earlier.
void Index::broken(int code) {
    if (!damaged(code)) return;
    // Rebuilt by the next run; this one parses what it still needs.
    failed = true;
    remove_files(folder, file);
}

// Returns 1 for a row that matches the file, 0 for none or an outdated one, -1 when the query
// failed. An outdated row still sets `id`, which forget() relies on; without a row `id` is left
// alone.
int Index::find_row(const std::string& path, const platform::FileFacts& st, int64_t& id,
                    Load& outcome, std::string& why) {
    sqlite3_reset(find_stmt);
    sqlite3_bind_text(find_stmt, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    int code = sqlite3_step(find_stmt);
    int found = 0;
    if (code == SQLITE_ROW) {
        id = sqlite3_column_int64(find_stmt, 0);
        int stored = sqlite3_column_int(find_stmt, 5);
        // Only what store() keeps: any other outcome is from a damaged file
        // or another program, and the list is parsed anew.
        bool kept = stored == static_cast<int>(Load::ok) ||
                    stored == static_cast<int>(Load::malformed) ||
                    stored == static_cast<int>(Load::not_a_list);
        // All four must agree. The change time catches an edit that put the modification time
        // back, and the inode a file replaced by another.
        found = kept && sqlite3_column_int64(find_stmt, 1) == static_cast<int64_t>(st.size) &&
                sqlite3_column_int64(find_stmt, 2) == mtime_ns(st) &&
                sqlite3_column_int64(find_stmt, 3) == ctime_ns(st) &&
                sqlite3_column_int64(find_stmt, 4) == static_cast<int64_t>(st.id.inode);
        outcome = kept ? static_cast<Load>(stored) : Load::malformed;
        why = text_column(find_stmt, 6);
    } else if (code != SQLITE_DONE) {
        broken(code);
        found = -1;
    }
    // Ends the read, which would otherwise stay open on the database; the text was copied out
    // above.
    sqlite3_reset(find_stmt);
    return found;
}

bool Index::store(const std::string& path, const platform::FileFacts& st, Load outcome,
                  const std::string& why, const list_t& parsed, int64_t& id) {
    // The write lock is taken before looking, so what find_row reports holds until the commit.
    int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        broken(code);
        return false;
    }
    Load stored = Load::ok;
    std::string stored_why;
    // Another run may have indexed it meanwhile.
    int row = find_row(path, st, id, stored, stored_why);
    if (row == 1 && stored == outcome)
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* s = nullptr;
    // Does nothing once `code` holds an error, so the calls below stop at the first failure and
    // fall through to the rollback.
    auto run = [&](const char* sql, auto bind) {
        if (code != SQLITE_OK) return;
        code = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        if (code == SQLITE_OK) {
            bind(s);
            code = sqlite3_step(s);
            if (code == SQLITE_DONE) code = SQLITE_OK;
        }
        sqlite3_finalize(s);
        s = nullptr;
    };
    auto by_path = [&](sqlite3_stmt* st_) {
        sqlite3_bind_text(st_, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    };
    // find_row has already passed the real code to broken(); this one only makes the steps below
    // skip, and does not count as damage.
    if (row < 0) code = SQLITE_ERROR;
    // Entries go first, as they are found through the row that the next statement deletes.
    run("DELETE FROM entries WHERE list IN (SELECT id FROM lists WHERE path=?)", by_path);
    run("DELETE FROM lists WHERE path=?", by_path);
    run("INSERT INTO lists(path, size, mtime, ctime, inode, outcome, why) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        [&](sqlite3_stmt* st_) {
            by_path(st_);
            sqlite3_bind_int64(st_, 2, static_cast<int64_t>(st.size));
            sqlite3_bind_int64(st_, 3, mtime_ns(st));
            sqlite3_bind_int64(st_, 4, ctime_ns(st));
            sqlite3_bind_int64(st_, 5, static_cast<int64_t>(st.id.inode));
            sqlite3_bind_int(st_, 6, static_cast<int>(outcome));
            sqlite3_bind_text(st_, 7, why.c_str(), static_cast<int>(why.size()), SQLITE_TRANSIENT);
        });
    // lists.id is the rowid. It has to be read before the entries are inserted, since each insert
    // changes the last rowid.
    id = sqlite3_last_insert_rowid(db);
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(db,
                                  "INSERT INTO entries(list, size, crc, sha1, name, bad) "
                                  "VALUES(?, ?, ?, ?, ?, ?)",
                                  -1, &s, nullptr);
    for (size_t i = 0; code == SQLITE_OK && i < parsed.entries.size(); i++) {
        const entry_t& e = parsed.entries[i];
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_int64(s, 2, static_cast<int64_t>(e.size));
        sqlite3_bind_int64(s, 3, e.crc);
        // SQLITE_STATIC spares a copy: the strings belong to `parsed`, which outlives the
        // statement.
        sqlite3_bind_text(s, 4, e.sha1.c_str(), static_cast<int>(e.sha1.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 5, e.name.c_str(), static_cast<int>(e.name.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 6, e.bad_dump ? 1 : 0);
        code = sqlite3_step(s);
        if (code == SQLITE_DONE) code = SQLITE_OK;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    if (code == SQLITE_OK && before_commit != nullptr) before_commit();
    if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return true;
    // Brings back the rows deleted above as well, so an earlier version of the list stays as it
    // was.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    broken(code);
    return false;
}

void Index::forget(const std::string& path) {
    platform::FileFacts none;
    none.size = 0;
    int64_t id = 0;
    Load outcome = Load::ok;
    std::string why;
    // An outdated row gives 0 with `id` set, no row gives 0 with `id` still 0; ids given out by
    // SQLite start at 1.
    if (find_row(path, none, id, outcome, why) == 0 && id != 0) {
        // A list no longer there: its entries go, so the index does not keep growing.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
        std::string sql = "DELETE FROM entries WHERE list=" + std::to_string(id) +
                          "; DELETE FROM lists WHERE id=" + std::to_string(id) + ";";
        int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            broken(code);
        }
    }
}

// A good list gets a Source and no entries; any other outcome passes on only its reason.
// shared_from_this needs the Index to be held by a shared_ptr, as open() returns it.
Load Index::use(int64_t id, Load outcome, const std::string& stored_why, list_t& list,
                std::string& why) {
    if (outcome == Load::ok)
        list.source = std::make_shared<IndexedList>(shared_from_this(), id);
    else
        why = stored_why;
    return outcome;
}

Load Index::load(const std::string& path, list_t& list, std::string& why) {
    last_reused = false;
    if (failed) return DumpLists::load(path, list, why);
    list.path = path;
    list.entries.clear();
    list.source.reset();
    // Opened without waiting, as the parse opens it: a FIFO must not hold the run.
    platform::FileFacts st;
    if (int error = platform::probe_input(path, st)) {
        if (error == ENOENT) {
            forget(path);
            return Load::missing;
        }
        why = std::strerror(error);
        return Load::unreadable;
    }
    if (st.kind != platform::Kind::regular) {
        why = std::strerror(st.kind == platform::Kind::directory ? EISDIR : EINVAL);
        return Load::unreadable;
    }
    if (static_cast<uint64_t>(st.size) > LIST_LIMIT) return Load::too_large;
    int64_t id = 0;
    Load outcome = Load::ok;
    std::string stored_why;
    int row = find_row(path, st, id, outcome, stored_why);
    // The index could not be read, so the list is parsed as if there were none.
    if (row < 0) return DumpLists::load(path, list, why);
    if (row == 1) {
        last_reused = true;
        return use(id, outcome, stored_why, list, why);
    }
    list_t parsed;
    // The facts in `st` were taken before this parse. If the file changes in between, the stored
    // facts are the old ones, and the next load sees a mismatch and parses again.
    Load loaded = DumpLists::load(path, parsed, why);
    // The first three outcomes are not stored, as they say nothing lasting about the contents. If
    // store() fails, the caller gets the parsed entries in memory instead of a Source.
    if (loaded == Load::missing || loaded == Load::unreadable || loaded == Load::too_large ||
        !store(path, st, loaded, why, parsed, id)) {
        list = std::move(parsed);
        return loaded;
    }
    return use(id, loaded, why, list, why);
}

// Appends to `out` without clearing it. No match is still true with nothing added; false means the
// index could not answer, and rows read before the error stay in `out`.
bool Index::lookup(int64_t list, uint64_t size, uint32_t crc, std::vector<entry_t>& out) {
    if (failed) return false;
    sqlite3_reset(lookup_stmt);
    sqlite3_bind_int64(lookup_stmt, 1, list);
    sqlite3_bind_int64(lookup_stmt, 2, static_cast<int64_t>(size));
    sqlite3_bind_int64(lookup_stmt, 3, crc);
    int code;
    while ((code = sqlite3_step(lookup_stmt)) == SQLITE_ROW)
        out.push_back({text_column(lookup_stmt, 0), size, crc, text_column(lookup_stmt, 1),
                       sqlite3_column_int(lookup_stmt, 2) != 0});
    sqlite3_reset(lookup_stmt);
    if (code == SQLITE_DONE) return true;
    // On damage this sets `failed`, so later lookups return false at once.
    broken(code);
    return false;
}

} // namespace DumpLists
