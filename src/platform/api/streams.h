// A stream whose bytes go to a function instead of a file, for images kept
// in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace platform {

class CallbackStream {
public:
    // Takes `n` bytes for `self`: n, or 0 when it cannot (the stream then
    // reports a write error).
    using Take = size_t (*)(void* self, const char* data, size_t n);

    CallbackStream();
    ~CallbackStream();
    CallbackStream(const CallbackStream&) = delete;
    CallbackStream& operator=(const CallbackStream&) = delete;

    // The stream, which its writer closes; null when none can be made.
    std::FILE* open(void* self, Take take);
    // Hands over what was written, once the writer has closed the stream:
    // where the system has no such streams the bytes wait in a temporary file
    // until now. False when they could not all be handed over; once they are,
    // a second call has nothing more to hand over.
    bool collect();

    struct State; // the system's own part

private:
    std::unique_ptr<State> state;
};

} // namespace platform
