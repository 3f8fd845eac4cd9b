#include "jobs/WriteRamJob.h"

#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"
#include "settings/Settings.h"

#include <cstring>

namespace {

const int PIECE_SLICES = RAM_2K_SLICES; // a 2 KB RAM

} // namespace

void WriteRamJob::run() { error(transfer()); }

int WriteRamJob::transfer() {
    cancel_flag = false;
    int naks = 0;
    unsigned char bank_data[RAM_BANK_SIZE];
    unsigned char packet[PACKET_SIZE];

    config_t config{OP_WRITE_RAM, mbc, uint8_t(0), static_cast<uint8_t>(Settings::dap), banks};

    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    auto finish = [&](int code) { return transfer::end(port, file, code); };

    int started = transfer::start_write(port, config);
    if (started != RES_SUCCESS) return finish(started);

    const int total = ram2k ? PIECE_SLICES : banks * RAM_SLICES;
    const size_t bank_bytes = ram2k ? PIECE_SLICES * SLICE_SIZE : RAM_BANK_SIZE;
    for (int bank = 0; bank < banks; bank++) {
        std::memset(bank_data, 0, sizeof(bank_data));
        // The size was checked, so a short read is a failing file: sending the
        // zero filler in its place would overwrite the save with blanks. END
        // stops the device without a slice written, instead of leaving it waiting.
        if (std::fread(bank_data, 1, bank_bytes, file) < bank_bytes) {
            port->send_char(END);
            return finish(RES_FILE_READ);
        }
        // A 2 KB RAM is the start of one bank, and all of the write.
        int code = transfer::write_bank(
            port, packet, cancel_flag, false, naks, bank_data, bank,
            ram2k ? PIECE_SLICES : RAM_SLICES, ram2k || bank == banks - 1,
            [&](int slice) { set_progress(bank * RAM_SLICES + slice + 1, total); });
        if (code != RES_SUCCESS || ram2k) return finish(code);
    }
    return finish(RES_SUCCESS);
}

// The figure counts one slice ahead of those acknowledged.
void WriteRamJob::set_progress(int done, int total) {
    long long size =
        ram2k ? PIECE_SLICES * SLICE_SIZE : banks * static_cast<long long>(RAM_BANK_SIZE);
    output::progress(
        transfer::figure(done, total),
        {(done - 1) * static_cast<long long>(SLICE_SIZE), size, output::Unit::bytes, false});
}

void WriteRamJob::error(int code) {
    result = code;
    transfer::report(code);
}
