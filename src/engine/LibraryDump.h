// A dump into a folder as -autosize -autoname -verify -log make it: read
// under a hidden name, checked, given the name its dump list or its header
// gives, with its log beside it. For any front end: nothing is printed, and
// what happened comes back as data.
#pragma once

#include "engine/DumpLog.h"
#include "engine/ImageJson.h"
#include "engine/Offline.h"
#include "engine/Session.h"

#include <string>
#include <vector>

namespace engine {

struct LibraryDumpPlan {
    Stage read = Stage::read_rom; // read_rom or read_ram
    ReadPlan plan;                // plan.kb is not looked at with autosize
    bool autosize = true;
    bool verify = true;
    bool log = true;
    std::string folder; // where the dump is named; it exists
    ListPlaces lists;   // the dump lists that name a ROM
    // A save is named after this base (the ROM dumped before it), else
    // after the cartridge's title.
    std::string save_base;
    LogContext context;
    // The log's cartridge type names, in the front end's language; null: the engine's.
    TypeName type_name = nullptr;
};

struct LibraryDump : Outcome {
    enum class Stop {
        none,   // named, and logged when asked
        status, // the status exchange failed (`code`)
        size,   // autosize found no size in the header (`size`), or the plan asks for none
        folder, // no hidden file could be made in the folder (`error`)
        read,   // the read or its verify pass failed or was canceled (`code`)
        name,   // whole, but it could not be given its name (`error`); kept in `kept_in`
        log,    // named, but its log could not be written (`error`)
    };
    Stop stop = Stop::none;
    int error = 0; // the system's error number, where one is the cause
    bool have_status = false;
    status_t status{};
    HeaderSize size;
    std::string file;        // the dump under its name, a path in the folder
    std::string log;         // its log, empty when none was written
    std::string named_after; // "dump_list" or "title"; empty for a save
    // What a failure or a cancel kept: the part read under its hidden name,
    // or a first pass the second did not confirm under a ".unverified" name.
    std::string kept_in;
    bool unverified = false;
    // The data did not come from the cartridge the status exchange found
    // (its header differs): it changed or was removed during the read.
    bool cartridge_changed = false;
    bool verified = false; // both passes read the same
    VerifiedRead passes;
    bool examined = false; // a ROM's facts, once it was read whole
    ImageFacts facts;      // its matches point into `lists`: keep the two together
    DumpListSet lists;
};

// Once the data is whole, a cancel no longer stops it: the dump is named and
// logged all the same. The files a stop signal would remove are this thread's
// own (an interrupt::Worker place), so two calls may run on two threads; an
// interrupt::arm from the observer meanwhile arms that place, not the process's
// handlers. Stage::read_rom and read_ram only.
LibraryDump dump_to_library(const Session& session, const LibraryDumpPlan& plan, Observer& observer,
                            const CancelToken& cancel);

} // namespace engine
