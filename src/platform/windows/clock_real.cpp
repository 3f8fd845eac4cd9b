#include "platform/api/clock.h"

#include <windows.h>

time_t clock_seconds() { return time(nullptr); }

int64_t clock_microseconds() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // In two parts, so that a counter running for long does not overflow.
    return now.QuadPart / frequency.QuadPart * 1000000 +
           now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

void clock_sleep(int64_t microseconds) {
    if (microseconds <= 0) return;
    // Whole milliseconds, rounded up: a wait is never shorter than asked.
    Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}
