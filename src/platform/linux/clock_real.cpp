#include "platform/api/clock.h"

time_t clock_seconds() { return time(nullptr); }

int64_t clock_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void clock_sleep(int64_t microseconds) {
    timespec wait{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000};
    nanosleep(&wait, nullptr); // a signal ends it early, which is what a caller waits for
}
