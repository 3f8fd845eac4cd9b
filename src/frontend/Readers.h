// The readers on the bus as the user sees them: --list, the reader --device
// picks, and why an open failed.
#pragma once

namespace engine {
struct OpenFailure;
}

// The --list entry: gives 0 when at least one reader can be opened.
int list_readers();
// Keeps the argument of --device for choose_reader.
void select_reader(const char* selection);
// Resolves --device before anything is opened; false, after saying so, when
// it names no reader on the bus. True when --device was not given.
bool choose_reader();
// Whether --device chose the reader.
bool reader_chosen();
// What follows ">Error opening COM port.": the cause and its fix.
void explain_open_failure(const engine::OpenFailure& failure);
