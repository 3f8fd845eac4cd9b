/*
 * Reads the time of day in seconds and monotonic time in microseconds.
 */
#include "platform/clock.h"

time_t clock_seconds() { return time(nullptr); }

int64_t clock_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
