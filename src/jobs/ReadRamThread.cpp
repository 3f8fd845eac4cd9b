#include "jobs/ReadRamThread.h"

#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

namespace {

const int PIECE_SLICES = RAM_2K_SLICES; // a 2 KB piece
const int PIECE_SIZE = RAM_2K_SIZE;

} // namespace

// The result is reported by the caller once the file is in place.
void ReadRamThread::run() { result = transfer(); }

int ReadRamThread::transfer() {
    cancel_flag = false;
    config_t config{OP_READ_RAM, mbc, algorythm, static_cast<uint8_t>(Settings::dap), banks};
    const int total = ram2k ? PIECE_SLICES : banks * RAM_SLICES;
    auto accepted = [&](long long n) { set_progress(static_cast<int>(n) + 1, total); };
    // The file gets 2 KB at a time; a 2 KB RAM is the start of one bank, where
    // the device is stopped.
    return transfer::read_to_file(port, file, config, cancel_flag, RAM_SLICES,
                                  static_cast<long long>(banks) * RAM_SLICES, PIECE_SLICES,
                                  ram2k ? PIECE_SLICES : 0, accepted, written);
}

// The figure counts one slice ahead of those accepted.
void ReadRamThread::set_progress(int done, int total) {
    long long size = ram2k ? PIECE_SIZE : static_cast<long long>(banks) * RAM_SLICES * SLICE_SIZE;
    output::progress(
        transfer::figure(done, total),
        {(done - 1) * static_cast<long long>(SLICE_SIZE), size, output::Unit::bytes, false});
}

void ReadRamThread::error(int code) {
    result = code;
    transfer::report(code);
}
