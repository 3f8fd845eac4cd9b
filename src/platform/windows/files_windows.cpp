// Files on Windows: opening, reading, facts and syncing, over the wide calls.
#include "platform/api/files.h"
#include "platform/windows/win_files.h"
#include "platform/windows/win_paths.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace platform {

namespace win {

// Sharing everything, deletion included, lets others read, write, rename or delete a file while it
// is open here. It also lets this code open a file it already holds, as own_path does when it
// looks up a name.
const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const Handle& h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h.raw()));
}

// The Win32 failure value maps to -1, which Handle::close takes as nothing to close, so the result
// of a failed open can be passed straight in.
Handle adopt(HANDLE h) {
    return Handle::adopt(
        h == INVALID_HANDLE_VALUE ? -1 : static_cast<long long>(reinterpret_cast<intptr_t>(h)));
}

// The handle still belongs to the stream's descriptor: callers must not close it.
HANDLE stream_handle(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// CreateFileW over a UTF-8 name; errno set when it fails.
HANDLE open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    std::wstring wide;
    if (!win::widen(path, wide)) return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileW(wide.c_str(), access, share_all, nullptr, disposition,
                           flags | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Opening a directory as a file is refused as any denial is.
        DWORD attributes = GetFileAttributesW(wide.c_str());
        bool directory =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        errno = error == ERROR_ACCESS_DENIED && directory ? EISDIR : win::errno_of(error);
    }
    return h;
}

// Volume serial and file index play the part of POSIX device and inode: own_path takes two files
// for the same when both agree. An index of high 1 and low 5 gives inode 4294967301.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

long long ns_since_1970(const FILETIME& t) {
    // 100-ns steps since 1601, 11644473600 s before 1970.
    long long ticks = static_cast<long long>(
        (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    // The constant is 11644473600 s in ticks. One second past 1970 is 116444736010000000 ticks,
    // which leaves 10000000 and so 1000000000 ns; earlier times come out negative.
    return (ticks - 116444736000000000LL) * 100;
}

// Fills in kind, size and time but leaves id at its default; facts_of adds the identity, because
// the file index comes with an open handle and not with a directory entry.
FileFacts facts_from(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written) {
    FileFacts facts;
    facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::regular;
    facts.size =
        static_cast<long long>((static_cast<unsigned long long>(size_high) << 32) | size_low);
    facts.modified_ns = ns_since_1970(written);
    return facts;
}

// The facts of an open file; `links` its number of names. False with errno.
bool facts_of(HANDLE h, FileFacts& facts, unsigned long long* links, bool link_itself) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
        // A device or a pipe: no identity to speak of, and nothing to replace.
        facts = FileFacts();
        facts.kind = Kind::other;
        facts.size = 0;
        if (links) *links = 1;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        errno = win::errno_of(GetLastError());
        return false;
    }
    facts = facts_from(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                       info.ftLastWriteTime);
    facts.id = id_of(info);
    if (facts.kind == Kind::directory) facts.size = 0;
    FILE_BASIC_INFO times;
    facts.changed_ns = GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof(times))
                           ? (times.ChangeTime.QuadPart - 116444736000000000LL) * 100
                           : facts.modified_ns;
    if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A symbolic link or a junction is no file of its own; other reparse
        // points (cloud placeholders, say) are.
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag)) &&
            IsReparseTagNameSurrogate(tag.ReparseTag))
            facts.kind = Kind::other;
    }
    if (links) *links = info.nNumberOfLinks;
    return true;
}

// A C stream over a duplicate of `h`, which stays open.
std::FILE* stream_of_copy(HANDLE h, int flags, const char* mode) {
    HANDLE copy;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        errno = win::errno_of(GetLastError());
        return nullptr;
    }
    // From here on a successful descriptor owns the duplicate, so later failures release it with
    // _close; CloseHandle is right only when this call fails. _O_BINARY keeps the runtime from
    // turning line ends into CR LF.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), flags | _O_BINARY);
    if (fd < 0) {
        int error = errno;
        CloseHandle(copy);
        errno = error;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        int error = errno;
        _close(fd);
        errno = error;
    }
    return file;
}

// A stream that owns `h`: closed with the stream, or now when none is made.
std::FILE* stream_owning(HANDLE h, int flags, const char* mode) {
    std::FILE* file = stream_of_copy(h, flags, mode);
    int error = errno;
    // The stream rests on its own duplicate, so the original goes in either case; the file itself
    // stays open until the stream is closed.
    CloseHandle(h);
    errno = error;
    return file;
}

bool delete_path(const std::string& path) {
    std::wstring wide;
    return win::widen(path, wide) && DeleteFileW(wide.c_str());
}

// GetFileAttributesW describes the name itself, so a symbolic link yields its own attributes, even
// when its target is gone. An unusable name reports ERROR_INVALID_NAME, which not_found does not
// count as absence.
DWORD attributes_of(const std::string& path, DWORD& error) {
    std::wstring wide;
    if (!win::widen(path, wide)) {
        error = ERROR_INVALID_NAME;
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    return attributes;
}

// The errors that count as nothing being there, an absent drive or network share included. Others,
// such as a denial, leave the question open, and missing and name_taken rely on that difference.
bool not_found(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME;
}

// The facts of `path` and, when there are none, why (a Windows error).
FileFacts lookup(const std::string& path, bool follow_links, DWORD& error) {
    FileFacts facts;
    std::wstring wide;
    if (!win::widen(path, wide)) {
        error = ERROR_INVALID_NAME;
        return facts;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all. The reparse flag
    // opens a link itself and not its target. Asking only for FILE_READ_ATTRIBUTES lets the lookup
    // work on files whose contents this user may not read.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        error = ERROR_SUCCESS;
        if (!facts_of(h, facts, nullptr, !follow_links)) {
            error = GetLastError();
            facts = FileFacts();
        }
        CloseHandle(h);
        return facts;
    }
    error = GetLastError();
    if (not_found(error)) return facts;
    // A file held without sharing (a paging file, say) still shows its entry.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        error = ERROR_SUCCESS;
        facts = facts_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                           data.ftLastWriteTime);
    }
    return facts;
}

} // namespace win

using namespace win;

// Follows links, so a symbolic link gives its target's id. `id` is left alone when nothing is
// found.
bool file_id(const std::string& path, FileId& id) {
    DWORD error;
    FileFacts facts = lookup(path, true, error);
    if (facts.kind == Kind::none) return false;
    id = facts.id;
    return true;
}

bool file_id(std::FILE* file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(stream_handle(file), &info)) return false;
    id = id_of(info);
    return true;
}

// Windows has no FIFOs to wait for: an input is opened as it is.
std::FILE* open_input(const std::string& path) {
    HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return stream_owning(h, _O_RDONLY, "rb");
}

std::FILE* open_regular_input(const std::string& path) {
    HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    FileFacts facts;
    // The open handle is checked, not the name, so the file that was judged is the one that gets
    // read, even if the name is given to another file meanwhile. A device or pipe ends as EINVAL.
    if (!facts_of(h, facts) || facts.kind != Kind::regular) {
        CloseHandle(h);
        errno = EINVAL;
        return nullptr;
    }
    return stream_owning(h, _O_RDONLY, "rb");
}

std::FILE* open_for_append(const std::string& path, bool& created) {
    // Without FILE_WRITE_DATA every write goes to the end, as O_APPEND's do.
    const DWORD access = FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
    // Trying CREATE_NEW first shows whether this very call made the file, which a separate test
    // for existence could not. `created` has a meaning only when a stream is returned.
    created = true;
    HANDLE h = open_path(path, access, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE && errno == EEXIST) {
        created = false;
        h = open_path(path, access, OPEN_EXISTING);
    }
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Binary, so the lines are the same bytes as on every other system.
    return stream_owning(h, _O_WRONLY | _O_APPEND, "ab");
}

namespace {

// The regular file a whole read reads, its size accepted; INVALID_HANDLE_VALUE
// with `whole` saying why not.
HANDLE open_whole(const std::string& path, const std::function<bool(size_t)>& accept,
                  WholeFile& whole) {
    HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        whole.error = errno;
        return h;
    }
    FileFacts facts;
    if (!facts_of(h, facts)) {
        whole.error = errno;
    } else if (facts.kind != Kind::regular) {
        whole.outcome = WholeFile::not_regular;
    } else if (static_cast<unsigned long long>(facts.size) > SIZE_MAX) {
        whole.error = EFBIG;
    } else {
        whole.size = static_cast<size_t>(facts.size);
        if (!accept || accept(whole.size)) return h;
        whole.outcome = WholeFile::refused;
    }
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

// Reads up to `n` bytes; false with `whole.error` set at an error or an early end.
bool read_some(HANDLE h, uint8_t* into, size_t n, size_t& got, WholeFile& whole) {
    DWORD piece = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD r = 0;
    if (!ReadFile(h, into, piece, &r, nullptr)) {
        whole.error = win::errno_of(GetLastError());
        return false;
    }
    if (r == 0) { // cut while it was read
        whole.error = EIO;
        return false;
    }
    got = r;
    return true;
}

} // namespace

WholeFile read_whole_file(const std::string& path, std::vector<uint8_t>& data,
                          const std::function<bool(size_t)>& accept) {
    WholeFile whole;
    HANDLE h = open_whole(path, accept, whole);
    if (h == INVALID_HANDLE_VALUE) return whole;
    data.resize(whole.size);
    size_t got = 0;
    for (size_t n = 0; got < whole.size; got += n)
        if (!read_some(h, data.data() + got, whole.size - got, n, whole)) break;
    if (got == whole.size) whole.outcome = WholeFile::ok;
    CloseHandle(h);
    return whole;
}

WholeFile read_file_in_pieces(const std::string& path,
                              const std::function<void(const uint8_t*, size_t)>& piece,
                              const std::function<bool(size_t)>& accept) {
    WholeFile whole;
    HANDLE h = open_whole(path, accept, whole);
    if (h == INVALID_HANDLE_VALUE) return whole;
    struct Closing {
        HANDLE h;
        ~Closing() { CloseHandle(h); }
    } closing{h}; // `piece` may throw
    std::vector<uint8_t> buffer(std::min<size_t>(whole.size, 1 << 16));
    for (size_t got = 0, n = 0; got < whole.size; got += n) {
        if (!read_some(h, buffer.data(), std::min(buffer.size(), whole.size - got), n, whole))
            return whole;
        piece(buffer.data(), n);
    }
    whole.outcome = WholeFile::ok;
    return whole;
}

// With follow_links false, a symbolic link or junction comes back as Kind::other; otherwise its
// target is described. Kind::none covers every failed lookup, a denial too; missing tells real
// absence apart.
FileFacts file_facts(const std::string& path, bool follow_links) {
    DWORD error;
    return lookup(path, follow_links, error);
}

// Asks for GENERIC_READ, not just the attributes, so an input this user may not read fails here
// with its errno. `facts` is written only when 0 is returned.
int probe_input(const std::string& path, FileFacts& facts) {
    // Directories are opened too: their facts are what is asked for.
    HANDLE h = open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return errno;
    FileFacts found;
    bool ok = facts_of(h, found);
    int error = errno;
    CloseHandle(h);
    if (!ok) return error;
    facts = found;
    return 0;
}

bool writable(std::FILE* file) {
    // The access the handle was opened with, from the kernel; where it cannot
    // be asked, flush_and_sync copes with a stream that was only read.
    using Query = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // Looked up at run time and kept in a static, so the search is done once.
    static Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    PUBLIC_OBJECT_BASIC_INFORMATION info;
    HANDLE h = stream_handle(file);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (query == nullptr || query(h, ObjectBasicInformation, &info, sizeof(info), nullptr) < 0)
        return true;
    // The right to append is enough: streams from open_for_append are opened without
    // FILE_WRITE_DATA and must still count as writable.
    return (info.GrantedAccess &
            (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
}

// The order matters: fflush moves the stream's buffer to the system, and only then can
// FlushFileBuffers push it to the disk. For a pipe or a console the first step is all there is.
bool flush_and_sync(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    HANDLE h = stream_handle(file);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(h) != FILE_TYPE_DISK || FlushFileBuffers(h)) return true;
    // A handle that was only read from, or a medium that takes no writes.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
           error == ERROR_INVALID_FUNCTION;
}

// Windows puts a directory's entries on the disk with the change itself.
void sync_directory_of(const std::string&) {}

// The longest single name NTFS allows, counted in UTF-16 units, whatever the folder.
size_t name_max(const std::string&) { return 255; }

} // namespace platform
