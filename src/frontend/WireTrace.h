// KELV_TRACE: the file that receives the wire trace, for a run that opens the
// device. It is appended to, never emptied, never waited for, and never one
// of the files the run itself reads or writes.
#pragma once

#include <string>
#include <vector>

namespace wire_trace {

// Opens $KELV_TRACE and hands it to the platform layer. When it cannot be
// used, one warning on standard error, and the run goes on without a trace.
// `files` are the action's target or image.
void start(const std::vector<std::string>& files);

} // namespace wire_trace
