// The writing side of the wire trace, shared by the device layers: one trace
// per process, a line per call or per batch of bytes, times in microseconds
// from its start on the monotonic clock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace wire_trace {

// Takes `file` as the trace from now on, closing the one before; its
// buffering is the caller's to set.
void begin(std::FILE* file);
bool tracing();
// kind: H (host to device), D (device to host) or C (a configuration call).
void line(char kind, const std::string& text, const void* bytes, size_t n);
// A configuration call with its arguments, as `<call> <arg>...`.
void call(const char* call, std::initializer_list<unsigned long> args);

} // namespace wire_trace
