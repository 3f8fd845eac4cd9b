#include "platform/api/calendar.h"

#include <time.h>

namespace platform {

bool local_time(std::time_t when, std::tm& fields) {
    return localtime_r(&when, &fields) != nullptr;
}

bool utc_time(std::time_t when, std::tm& fields) { return gmtime_r(&when, &fields) != nullptr; }

} // namespace platform
