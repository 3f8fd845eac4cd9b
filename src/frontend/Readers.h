// The readers on the bus as the user sees them: --list, the reader --device
// picks, and why an open failed.
#pragma once

#include <string>
#include <vector>

namespace engine {
struct OpenFailure;
}
namespace readers {
struct Survey;
}

// The --list entry: gives 0 when at least one reader can be opened.
int list_readers();
// Keeps the argument of --device for choose_reader.
void select_reader(const char* selection);
// Resolves --device before anything is opened; false, after saying so, when
// it names no reader on the bus. True when --device was not given, and for
// several readers where `several` (the station resolves them itself).
bool choose_reader(bool several = false);
// Whether --device chose the reader.
bool reader_chosen();

// --device all, or serial numbers (or indexes) with commas between: several
// readers at once, which only --batch takes.
bool station_chosen();
struct StationReader {
    std::string serial; // empty for a reader that has none: then by `index`
    int index = 0;
    std::string label; // as its lines name it
};
// The readers of the station as they are on the bus now; false after saying
// why not (one that is not there, or none at all).
bool choose_station(std::vector<StationReader>& chosen);
// What follows ">Error opening COM port.": the cause and its fix.
void explain_open_failure(const engine::OpenFailure& failure);
// Why no reader of `survey` can be used, and what to do about it: the
// cause's line first, then its fix, as an open that failed would say them.
void explain_no_reader(const readers::Survey& survey);
