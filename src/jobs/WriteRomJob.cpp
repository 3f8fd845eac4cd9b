#include "jobs/WriteRomJob.h"

#include "jobs/Transfer.h"
#include "messages/Console.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "protocol/Geometry.h"
#include "protocol/Logic.h"

#include <cstdlib>
#include <cstring>
#include <string>

void WriteRomJob::run() { error(transfer()); }

int WriteRomJob::transfer() {
    cancel_flag = false;
    int failed = RES_SUCCESS;
    percent = 0;
    last_percent = 0;
    int retries = 0;
    unsigned char packet[PACKET_SIZE];
    unsigned char bank[ROM_BANK_SIZE];

    // The flash write always asks for selector 3, whatever the command line chose.
    config_t config{OP_WRITE_ROM, mbc, algorithm, uint8_t(3), banks};

    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    // After a failing image read, that failure is what the transfer ends with.
    auto finish = [&](int code) {
        return transfer::end(port, file, failed != RES_SUCCESS ? failed : code);
    };

    int started = transfer::start_write(port, config);
    if (started != RES_SUCCESS) return finish(started);

    const int total = banks * ROM_SLICES - 1;
    for (int b = 0; b < banks; b++) {
        std::memset(bank, 0xFF, sizeof(bank));
        // The size was checked, so a short read is a failing file: flashing the
        // erased filler in its place would be reported as a good write. The
        // device is stopped as a Ctrl-C stops it, so that it is not left waiting.
        if (std::fread(bank, 1, sizeof(bank), file) < sizeof(bank)) failed = RES_FILE_READ;
        int code = transfer::write_bank(port, packet, cancel_flag, failed != RES_SUCCESS, retries,
                                        bank, b, ROM_SLICES, b == banks - 1,
                                        [&](int s) { set_progress(b * ROM_SLICES + s, total); });
        if (code != RES_SUCCESS) return finish(code);
    }
    return finish(RES_SUCCESS);
}

void WriteRomJob::set_progress(int done, int total) {
    std::string figure;
    if (total < 2) {
        figure = "100%\n";
    } else {
        percent = done * 100 / total;
        if (percent != last_percent) {
            figure = std::to_string(percent) + "%\r";
            last_percent = percent;
        }
    }
    output::progress(figure,
                     {done * static_cast<long long>(SLICE_SIZE),
                      banks * static_cast<long long>(ROM_BANK_SIZE), output::Unit::bytes, false});
}

void WriteRomJob::error(int code) {
    if (code == RES_SUCCESS) {
        print_success(Success::rom_write);
        return;
    }
    if (code == RES_DISCONNECTED) {
        print_error(code);
    } else {
        output::result(code);
        console->print(std::string(_(">> ERROR Write ROM: ")) + std::to_string(code));
        console->line();
    }
    output::finish();
    std::exit(1);
}
