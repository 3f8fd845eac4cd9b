/*
 * Lets code that writes to a FILE* deliver its bytes to a callback. Opening creates a temporary
 * file and returns a stream on a duplicated handle, while the state keeps the first handle. The
 * caller writes, closes the stream so that its buffer is flushed, and then collects, which feeds
 * the file to the callback in blocks and drops it.
 */
#include "platform/api/streams.h"

#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace platform {

// Windows' C library cannot call back on a write: the bytes go into a
// temporary file that vanishes when its last handle closes, and are handed
// over from it once the writer is done.
struct CallbackStream::State {
    void* self = nullptr;
    Take take = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;

    void close() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

CallbackStream::CallbackStream() : state(new State) {}
CallbackStream::~CallbackStream() { state->close(); }

std::FILE* CallbackStream::open(void* self, Take take) {
    // A reused object lets go of its earlier file, collected or not.
    state->close();
    state->self = self;
    state->take = take;
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"kelv", 0, name) == 0)
        return nullptr;
    // GetTempFileNameW has already created the file, hence OPEN_EXISTING, and hence the explicit
    // delete if this open fails.
    state->file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (state->file == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return nullptr;
    }
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), state->file, GetCurrentProcess(), &writer, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        state->close();
        return nullptr;
    }
    // On success the descriptor owns `writer`, so from here _close(fd) releases it; CloseHandle is
    // right only when this call fails.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(writer);
        state->close();
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        state->close();
    }
    return stream;
}

bool CallbackStream::collect() {
    // Nothing open means nothing to hand over, so a second collect succeeds without calling
    // `take`.
    if (state->file == INVALID_HANDLE_VALUE) return true;
    LARGE_INTEGER start{};
    // Duplicated handles share one file position, which the writer left at the end.
    bool ok = SetFilePointerEx(state->file, start, nullptr, FILE_BEGIN) != 0;
    // A file of 150,000 bytes arrives as 65,536, 65,536 and 18,928. A callback that takes less
    // than it was offered ends the loop with false.
    std::vector<char> buffer(1 << 16);
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(state->file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            ok = false;
        else if (got == 0)
            break;
        else if (state->take(state->self, buffer.data(), got) != got)
            ok = false;
    }
    state->close();
    return ok;
}

} // namespace platform
