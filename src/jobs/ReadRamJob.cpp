#include "jobs/ReadRamJob.h"

#include "jobs/Transfer.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

namespace {

const int PIECE_SLICES = RAM_2K_SLICES; // a 2 KB piece
const int PIECE_SIZE = RAM_2K_SIZE;

} // namespace

int ReadRamJob::run() {
    config_t config{OP_READ_RAM, mbc, algorithm, dap, banks};
    const int total = ram2k ? PIECE_SLICES : banks * RAM_SLICES;
    const long long size =
        ram2k ? PIECE_SIZE : static_cast<long long>(banks) * RAM_SLICES * SLICE_SIZE;
    // The count runs one slice ahead of those accepted.
    auto accepted = [&](long long n) {
        if (progress) progress({n * SLICE_SIZE, size, jobs::Unit::bytes, false, n + 1, total});
    };
    // The file gets 2 KB at a time; a 2 KB RAM is the start of one bank, where
    // the device is stopped.
    return transfer::read_to_file(port, file, config, transfer::flag(cancel), RAM_SLICES,
                                  static_cast<long long>(banks) * RAM_SLICES, PIECE_SLICES,
                                  ram2k ? PIECE_SLICES : 0, accepted, written);
}
