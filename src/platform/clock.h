// The whole-second clock that bounds every wait for the device. Real runs read
// the time of day; the emulator-backed build reads its virtual clock.
#pragma once

#include <ctime>

time_t clock_seconds();
