// What a job tells of its way through a transfer: plain numbers, for whoever
// runs it to show or pass on. A job never prints.
#pragma once

#include <functional>

namespace jobs {

// What the progress counts: bytes moved, or seconds waited for the device.
enum class Unit { bytes, seconds };

struct Step {
    long long done;  // in `unit`
    long long total; // in `unit`
    Unit unit;
    bool last; // the job's closing step
    // The job's own count and the count it is measured against, as the
    // percentage of the classic figures takes them.
    long long count;
    long long of;
};

using Progress = std::function<void(const Step&)>;

} // namespace jobs
