// The dump log: `<dump>.log.json` beside a dump, with what an archive asks
// of it: the program, the reader, the action, every pass's hashes, the
// image's facts and the result. Built from what the caller gives, written
// only once the dump is in place.
#pragma once

#include "engine/ImageJson.h"
#include "engine/Offline.h"
#include "platform/api/files.h"
#include "protocol/Logic.h"
#include "results/Result.h"

#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// What the dump log says of the run besides the dump: the front end knows it.
struct LogContext {
    std::string version;                // the program's version
    std::string git;                    // its git description, empty when none
    std::vector<std::string> arguments; // as the user gave them
    std::string serial;                 // the reader's, empty when unknown (a dump
                                        // into a folder takes its Session's then)
};

struct DumpLogRecord {
    LogContext context;
    std::string action; // "read-rom" or "read-ram"
    std::string path;   // the dump, in place
    int code = RES_SUCCESS;
    // The last status exchange of the run, when one went through.
    bool have_status = false;
    status_t status{};
    // A verified read's passes, in order: CRC32 and SHA-1 of each one whose
    // hashes are known.
    std::vector<std::pair<std::string, std::string>> passes;
    bool autosize = false;
    bool verify = false;
    bool autoname = false;
    // A ROM's facts once it was examined whole, with the lists they point
    // into; null otherwise (a save's figures are read back from the file).
    const ImageFacts* facts = nullptr;
    const DumpListSet* lists = nullptr;
    TypeName type_name = nullptr;
    std::time_t when = 0; // the log's date
};

nlohmann::ordered_json dump_log_document(const DumpLogRecord& record);

struct LogWritten {
    bool ok = false;
    std::string path; // the dump's path with ".log.json"
    int error = 0;    // the system's error number when it could not be written
};
// Through the output file's rules, under its name.
LogWritten write_dump_log(const DumpLogRecord& record);
// The same into `made`, the log's name made new for it beside the dump.
LogWritten write_dump_log(const DumpLogRecord& record, platform::Handle made);

} // namespace engine
