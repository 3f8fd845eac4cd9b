// The whole-second clock that bounds every wait for the device. Real runs read
// the time of day; the emulator-backed build reads its virtual clock.
#pragma once

#include <cstdint>
#include <ctime>

time_t clock_seconds();
// A finer clock that only ever moves forward, for progress rates: real runs
// read the monotonic clock, the emulator-backed build its virtual clock.
int64_t clock_microseconds();
// Waits that long, or less when a signal comes: real runs sleep, the
// emulator-backed build moves its virtual clock on (sleeping as well once its
// scenario can change nothing more).
void clock_sleep(int64_t microseconds);
