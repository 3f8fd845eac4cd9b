// What the program asks of the file system beside plain stdio: inputs opened
// without waiting, a file's identity, syncing, and a rename that replaces
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Which file a name leads to: two names with the same identity are one file.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The identity of the file `path` names, links followed; false when there is none.
bool file_id(const std::string& path, FileId& id);
bool file_id(std::FILE* file, FileId& id);

// Opens an input as every input is opened: a FIFO with no writer, or a device
// that would block, is refused at once instead of waited for. Null when it
// cannot be opened.
std::FILE* open_input(const std::string& path);
// A regular file for reading, opened without waiting; null for anything else.
std::FILE* open_regular_input(const std::string& path);
// For appending, created when missing (`created` says whether this call made
// it), without waiting for a FIFO's reader. Null with errno set when it
// cannot be opened (ENXIO: a FIFO that nobody reads).
std::FILE* open_for_append(const std::string& path, bool& created);

// A whole regular file read into memory, opened without waiting (a FIFO with
// no writer must not hold the run). `accept` sees the size first and may
// refuse it, so a huge file is never taken in.
struct WholeFile {
    enum Outcome { ok, failed, not_regular, refused } outcome = failed;
    size_t size = 0;
    int error = 0; // errno after a failure (EISDIR for a directory)
};
WholeFile read_whole_file(const std::string& path, std::vector<uint8_t>& data,
                          const std::function<bool(size_t)>& accept = nullptr);
// The same file handed to `piece` in parts, in order, so that none of it is
// held; the outcome as for the whole.
WholeFile read_file_in_pieces(const std::string& path,
                              const std::function<void(const uint8_t*, size_t)>& piece,
                              const std::function<bool(size_t)>& accept = nullptr);

// What a name is (none when nothing is there), links followed or not.
enum class Kind { none, regular, directory, other };
struct FileFacts {
    Kind kind = Kind::none;
    long long size = -1;
    FileId id;
    long long modified_ns = 0; // the last change of its data, in ns since the epoch
    long long changed_ns = 0;  // the last change of data or name, which nobody can set back
};
FileFacts file_facts(const std::string& path, bool follow_links = true);
// Opens `path` for reading without waiting and closes it again, to learn
// whether it can be read and what it is: 0, or errno.
int probe_input(const std::string& path, FileFacts& facts);

// True when the stream was opened for writing.
bool writable(std::FILE* file);
// Flushes the stream and puts its file on the disk, through its own
// descriptor; pipes, devices and read-only file systems have nothing to sync.
bool flush_and_sync(std::FILE* file);
// Puts the directory entry of `path` on the disk (its directory's sync).
void sync_directory_of(const std::string& path);

// The longest file name the directory takes (255 where it does not say).
size_t name_max(const std::string& dir);
// Creates a new file from `pattern`, whose last six characters are XXXXXX,
// for writing only by this stream; with `usual_mode` its mode is what a new
// file gets from the umask. Null with errno, and nothing left behind.
std::FILE* create_unique(std::string& pattern, bool usual_mode);
// Makes `path` and its missing parents as mkdir -p does (modes from the
// umask); 0, or why it is not a directory now (ENOTDIR: another file is there).
int make_directories(const std::string& path);

// Writes `data` into a new file made from `pattern` (last six characters
// XXXXXX; readable by its owner alone) and puts it on the disk; `pattern` then
// names it. 0, or errno with nothing left behind.
int write_unique(std::string& pattern, const std::vector<uint8_t>& data);

// 0, or -1 with errno (EEXIST: the name is taken, and `from` is left as it was).
int rename_noreplace(const char* from, const char* to);
// Gives `from` the name `to` in one step, replacing the file there, and puts
// the change on the disk where the system does that with the rename: 0, or -1
// with errno, and then both files are as they were.
int replace_file(const char* from, const char* to);
// Removes a name; safe to call from a signal handler.
void remove_now(const char* path);

bool is_directory(const std::string& path);
// True when `path` names the same file from any working directory (on Windows
// a drive or a share, not a path from the current drive's root).
bool is_absolute(const char* path);
// Where a temporary file goes that cannot lie beside its target.
std::string temporary_directory();
// 0 when `path` is a directory, else why not (ENOTDIR for another file).
int directory_error(const std::string& path);
// True when something has the name (a dangling link too), or when it cannot be told.
bool name_taken(const std::string& path);
// Makes a new file from `pattern`, whose last six characters are XXXXXX, and
// removes it again: `pattern` then holds a name that was free. False with errno.
bool free_name(std::string& pattern);
// The size of the file `path` names, links followed; -1 when there is none.
long long file_size(const std::string& path);

} // namespace platform

namespace platform {

// A file this process holds open, for the output file's replacement rules;
// closed when it goes. Move only.
class Handle {
public:
    Handle() = default;
    ~Handle() { close(); }
    Handle(Handle&& other) noexcept : value(other.value) { other.value = -1; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            value = other.value;
            other.value = -1;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return value >= 0; }
    void close();
    long long raw() const { return value; }
    // Gives the file up without closing it.
    long long release() {
        long long v = value;
        value = -1;
        return v;
    }
    static Handle adopt(long long raw) {
        Handle h;
        h.value = raw;
        return h;
    }

private:
    long long value = -1;
};

// What an open file is, beside FileFacts: its names and its owner.
struct OpenFacts {
    FileFacts facts;
    unsigned long long links = 0;
};

// Opens `path` for writing as a redirect would, without emptying it: links
// followed only where the kernel allows, a FIFO without a reader fails at
// once (then waits as any write does). With `exclusive` only a new file is
// made. Invalid with errno.
Handle open_output(const std::string& path, bool exclusive);
bool open_facts(const Handle& file, OpenFacts& found);
// A new file for writing, made by this call and never through a link: invalid
// with errno (EEXIST when anything has the name).
Handle create_new(const std::string& path);
// True when stat finds nothing under the name (a dangling link, say).
bool missing(const std::string& path);
// The path under which the open file can be replaced, or empty: its own
// name as the kernel knows it, else `given` when that names it.
std::string own_path(const Handle& file, const std::string& given);
// A new file from `pattern` (last six characters XXXXXX), for its owner alone.
Handle create_unique(std::string& pattern);
// Gives `file` the owner, group and mode (without setuid and setgid) of `like`.
bool take_owner_and_mode(const Handle& file, const Handle& like);
// A stream over the file: `file` is given up (invalid after a success), or a
// second descriptor of it with `share`.
std::FILE* stream_over(Handle& file, bool share);
// Copies all of `from` over `to`, cuts `to` to that length and syncs it.
bool copy_over(const Handle& from, const Handle& to);

} // namespace platform
