// A request to stop, settable from any thread or from a signal handler: the
// running transfer ends at its next packet, the device told with END.
#pragma once

#include <atomic>

namespace engine {

class CancelToken {
public:
    // Lock-free, so a signal handler may call it.
    void cancel() noexcept { flag.store(true); }
    bool canceled() const noexcept { return flag.load(); }
    // Before the token is used again: nothing below ever clears it.
    void reset() noexcept { flag.store(false); }
    const std::atomic<bool>& mark() const noexcept { return flag; }

private:
    std::atomic<bool> flag{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
};

} // namespace engine
