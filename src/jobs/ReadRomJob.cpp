#include "jobs/ReadRomJob.h"

#include "jobs/Transfer.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

int ReadRomJob::run() {
    // 64-bit, so that no size the command line can ask for overflows.
    const long long slices = static_cast<long long>(banks) * ROM_SLICES;
    config_t config{OP_READ_ROM, mbc, algorithm, dap, banks};
    auto accepted = [&](long long n) {
        if (progress)
            progress({n * SLICE_SIZE, banks * static_cast<long long>(ROM_BANK_SIZE),
                      jobs::Unit::bytes, false, n, slices - 1});
    };
    // Whole banks go to the file.
    return transfer::read_to_file(port, file, config, transfer::flag(cancel), ROM_SLICES, slices,
                                  ROM_SLICES, 0, accepted, written);
}
