// The wire trace for bug reports: every configuration call and every byte
// both ways, one line each, in the emulator's transcript format.
#pragma once

#include <cstdio>

// Writes the trace to `file` from now on, which the layer then owns; the
// front end opened it (for appending, checked against the run's own files).
void start_wire_trace(std::FILE* file);
