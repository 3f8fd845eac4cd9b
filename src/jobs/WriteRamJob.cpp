#include "jobs/WriteRamJob.h"

#include "jobs/Transfer.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

#include <cstring>

namespace {

const int PIECE_SLICES = RAM_2K_SLICES; // a 2 KB RAM

} // namespace

int WriteRamJob::run() {
    int naks = 0;
    unsigned char bank_data[RAM_BANK_SIZE];
    unsigned char packet[PACKET_SIZE];

    config_t config{OP_WRITE_RAM, mbc, uint8_t(0), dap, banks};

    if (data == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    auto finish = [&](int code) { return transfer::end(port, code); };

    int started = transfer::start_write(port, config);
    if (started != RES_SUCCESS) return finish(started);

    const int total = ram2k ? PIECE_SLICES : banks * RAM_SLICES;
    const size_t bank_bytes = ram2k ? PIECE_SLICES * SLICE_SIZE : RAM_BANK_SIZE;
    const long long bytes =
        ram2k ? PIECE_SLICES * SLICE_SIZE : banks * static_cast<long long>(RAM_BANK_SIZE);
    for (int bank = 0; bank < banks; bank++) {
        std::memset(bank_data, 0, sizeof(bank_data));
        // Sending the zero filler in place of missing bytes would overwrite the
        // save with blanks. END stops the device without a slice written,
        // instead of leaving it waiting.
        size_t at = static_cast<size_t>(bank) * bank_bytes;
        if (at + bank_bytes > size) {
            port->send_char(END);
            return finish(RES_FILE_READ);
        }
        std::memcpy(bank_data, data + at, bank_bytes);
        // A 2 KB RAM is the start of one bank, and all of the write. The count
        // runs one slice ahead of those acknowledged.
        int code = transfer::write_bank(
            port, packet, transfer::flag(cancel), false, naks, bank_data, bank,
            ram2k ? PIECE_SLICES : RAM_SLICES, ram2k || bank == banks - 1, [&](int slice) {
                long long done = static_cast<long long>(bank) * RAM_SLICES + slice + 1;
                if (progress)
                    progress(
                        {(done - 1) * SLICE_SIZE, bytes, jobs::Unit::bytes, false, done, total});
            });
        if (code != RES_SUCCESS || ram2k) return finish(code);
    }
    return finish(RES_SUCCESS);
}
