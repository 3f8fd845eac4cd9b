/*
 * Turns a callback into a stdio stream: fopencookie makes a FILE whose writes reach write_through,
 * which passes the bytes to the take function held in State.
 */
#include "platform/api/streams.h"

#include <sys/types.h>

namespace platform {

struct CallbackStream::State {
    void* self = nullptr;
    Take take = nullptr;
};

namespace {

ssize_t write_through(void* cookie, const char* data, size_t n) {
    auto* state = static_cast<CallbackStream::State*>(cookie);
    return static_cast<ssize_t>(state->take(state->self, data, n));
}

} // namespace

CallbackStream::CallbackStream() : state(new State) {}
CallbackStream::~CallbackStream() = default;

std::FILE* CallbackStream::open(void* self, Take take) {
    state->self = self;
    state->take = take;
    cookie_io_functions_t io = {nullptr, write_through, nullptr, nullptr};
    // The stream keeps a bare pointer to State, so it must be closed while State exists.
    return fopencookie(state.get(), "wb", io);
}

bool CallbackStream::collect() { return true; } // each write was handed over as it came

} // namespace platform
