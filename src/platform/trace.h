// The wire trace for bug reports: every configuration call and every byte
// both ways, one line each, in the emulator's transcript format.
#pragma once

// Starts writing the trace to `path`; false when the file cannot be written.
bool start_wire_trace(const char* path);
