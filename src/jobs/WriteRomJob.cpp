#include "jobs/WriteRomJob.h"

#include "jobs/Transfer.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

#include <cstring>

int WriteRomJob::run() {
    int failed = RES_SUCCESS;
    int retries = 0;
    unsigned char packet[PACKET_SIZE];
    unsigned char bank[ROM_BANK_SIZE];

    // The flash write always asks for selector 3, whatever the command line chose.
    config_t config{OP_WRITE_ROM, mbc, algorithm, uint8_t(3), banks};

    if (data == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    // After an image too short for its banks, that failure is what the transfer ends with.
    auto finish = [&](int code) {
        return transfer::end(port, failed != RES_SUCCESS ? failed : code);
    };

    int started = transfer::start_write(port, config);
    if (started != RES_SUCCESS) return finish(started);

    const long long total = static_cast<long long>(banks) * ROM_SLICES - 1;
    const long long bytes = static_cast<long long>(banks) * ROM_BANK_SIZE;
    for (int b = 0; b < banks; b++) {
        std::memset(bank, 0xFF, sizeof(bank));
        // Flashing the erased filler in place of missing bytes would be reported
        // as a good write. The device is stopped as a Ctrl-C stops it, so that
        // it is not left waiting.
        size_t at = static_cast<size_t>(b) * sizeof(bank);
        if (at + sizeof(bank) <= size)
            std::memcpy(bank, data + at, sizeof(bank));
        else
            failed = RES_FILE_READ;
        int code = transfer::write_bank(
            port, packet, transfer::flag(cancel), failed != RES_SUCCESS, retries, bank, b,
            ROM_SLICES, b == banks - 1, [&](int s) {
                long long done = static_cast<long long>(b) * ROM_SLICES + s;
                if (progress)
                    progress({done * SLICE_SIZE, bytes, jobs::Unit::bytes, false, done, total});
            });
        if (code != RES_SUCCESS) return finish(code);
    }
    return finish(RES_SUCCESS);
}
