#include "platform/clock.h"

time_t clock_seconds() { return time(nullptr); }
