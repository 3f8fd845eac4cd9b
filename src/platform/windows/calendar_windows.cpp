#include "platform/api/calendar.h"

#include <time.h>

namespace platform {

bool local_time(std::time_t when, std::tm& fields) { return localtime_s(&fields, &when) == 0; }

bool utc_time(std::time_t when, std::tm& fields) { return gmtime_s(&fields, &when) == 0; }

} // namespace platform
