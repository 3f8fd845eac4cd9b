// The dump log: `<dump>.log.json` beside a dump, with what an archive asks
// of it: the program, the reader, the action, every pass's hashes, the image
// report and the result. Written only once the dump is in place.
#pragma once

#include "frontend/ImageReport.h"
#include "platform/api/files.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

struct status_t;

namespace dumplog {

// What the run learns on its way, for the log.
void arguments(char** argv);
void saw_status(const status_t& status);
// The hashes of pass `number` of a verified read, null when they could not be
// computed; pass 1 forgets earlier ones.
void pass(const RomImage::hashes_t* hashes, int number);
// The title the last status exchange gave, empty when none did or its logo failed.
std::string status_title();

struct dump_t {
    std::string path;                    // the dump, in place
    std::string action;                  // "read-rom", "read-ram"
    int code;                            // the run's result code for it
    const ImageReport::examined_t* seen; // a ROM's report, or null
};

// The log's document.
nlohmann::ordered_json document(const dump_t& dump);
// Writes it through the output file's rules; false with `why` set when it could not.
bool write(const dump_t& dump, std::string& log_path, std::string& why);
// The same into `made`, the log's name made new for it beside the dump.
bool write(const dump_t& dump, std::string& log_path, std::string& why, platform::Handle made);

} // namespace dumplog
