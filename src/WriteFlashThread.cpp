/*
 * Sends a ROM file to the device, loading one 16 KB bank at a time and sending it as 256 slices.
 * After the device accepts the start packet, the loop moves to the next slice only on ACK and
 * otherwise sends the same packet again. A cancel request is passed on inside the packet stream,
 * not by simply stopping. On failure the reporting step ends the whole process, so callers of
 * run() continue only after a success.
 */
#include "WriteFlashThread.h"

#include "Console.h"
#include "Logic.h"
#include "Output.h"
#include "Transfer.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int ROM_BANK_SIZE = 16384;
const int ROM_SLICES = 256;

} // namespace

void WriteFlashThread::run() { error(transfer()); }

int WriteFlashThread::transfer() {
    cancel_flag = false;
    bool cancel_sent = false;
    percent = 0;
    last_percent = 0;
    int retries = 0;
    unsigned char packet[PACKET_SIZE];
    unsigned char bank[ROM_BANK_SIZE];

    // The flash write always asks for selector 3, whatever the command line chose.
    config_t config{OP_WRITE_ROM, mbc, algorythm, uint8_t(3), banks};

    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    auto finish = [&](int code) { return transfer::end(port, file, code); };

    int started = transfer::start_write(port, config);
    if (started != RES_SUCCESS) return finish(started);

    // This is the index of the final slice, so progress ends at exactly 100%: two banks give 511,
    // and the last call passes 256 + 255.
    const int total = banks * ROM_SLICES - 1;
    for (int b = 0; b < banks; b++) {
        std::memset(bank, 0xFF, sizeof(bank));
        // The size was checked, so a short read is a failing file: flashing the
        // erased filler in its place would be reported as a good write.
        if (std::fread(bank, 1, sizeof(bank), file) < sizeof(bank)) return finish(RES_FILE_READ);
        int s = 0;
        Logic::fill_data_packet(packet, bank, PKT_DATA, 0, b);
        for (;;) {
            // The current slice is rebuilt with the last-packet mark, so the device sees a regular
            // end. Its ACK then gives RES_CANCELED instead of moving on.
            if (cancel_flag) {
                Logic::fill_data_packet(packet, bank + s * SLICE_SIZE, PKT_LAST_DATA,
                                        static_cast<unsigned char>(s), b);
                cancel_sent = true;
            }
            if (port->send_packet(packet) <= 71) return finish(RES_SEND);
            int answer = port->receive_char();
            if (answer == END || answer == -1) return finish(transfer::ending(answer));
            if (answer == ACK) {
                if (cancel_sent) return finish(RES_CANCELED);
                // Leaving here, before a packet is built, keeps the slice offset inside the bank
                // buffer; the next bank builds its own first packet.
                if (++s == ROM_SLICES) break;
                retries = 0;
                bool last = s == ROM_SLICES - 1 && b == banks - 1;
                Logic::fill_data_packet(packet, bank + s * SLICE_SIZE,
                                        last ? PKT_LAST_DATA : PKT_DATA,
                                        static_cast<unsigned char>(s), b);
                set_progress(b * ROM_SLICES + s, total);
            } else if (++retries == transfer::MAX_TRIES) {
                // Any answer other than ACK, END or a timeout leaves the packet unchanged for
                // another try, until the limit is reached.
                return finish(RES_CANCELED);
            }
        }
    }
    return finish(RES_SUCCESS);
}

void WriteFlashThread::set_progress(int done, int total) {
    std::string figure;
    if (total < 2) {
        figure = "100%\n";
    } else {
        percent = done * 100 / total;
        // Text is produced only when the percentage changes. With a total of 511, slice 5 gives 0
        // and an empty figure, slice 6 gives "1%". The byte counts are passed on either way.
        if (percent != last_percent) {
            figure = std::to_string(percent) + "%\r";
            last_percent = percent;
        }
    }
    output::progress(figure,
                     {done * static_cast<long long>(SLICE_SIZE),
                      banks * static_cast<long long>(ROM_BANK_SIZE), output::Unit::bytes, false});
}

void WriteFlashThread::error(int code) {
    output::result(code);
    if (code == RES_SUCCESS) {
        console->print(_("Success!"));
        console->line();
        return;
    }
    console->print(std::string(_(">> ERROR Write ROM: ")) + std::to_string(code));
    console->line();
    // Output must be finished before the exit, since nothing after this call runs. The port and
    // file were already closed by transfer().
    output::finish();
    std::exit(1);
}
