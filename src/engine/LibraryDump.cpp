#include "engine/LibraryDump.h"

namespace engine {

LibraryDump dump_to_library(const Session&, const LibraryDumpPlan&, Observer&,
                            const CancelToken&) {
    LibraryDump d;
    d.code = RES_FAILURE;
    d.stop = LibraryDump::Stop::read;
    return d;
}

} // namespace engine
