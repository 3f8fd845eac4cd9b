// A moment on the calendar: the time of day in the user's zone or in UTC.
#pragma once

#include <ctime>

namespace platform {

// `when` split into the local time's fields (the zone's rules, summer time
// included); false when it cannot be.
bool local_time(std::time_t when, std::tm& fields);
// The same in UTC.
bool utc_time(std::time_t when, std::tm& fields);

} // namespace platform
