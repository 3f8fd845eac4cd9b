/*
 * Writes a save file to cartridge RAM, one 8 KB bank at a time in 128 slices, or only the first 32
 * slices for a 2 KB RAM. After the start packet is accepted, each ACK moves the loop to the next
 * slice, and other answers cause a resend up to a limit. A cancel request turns the current packet
 * into a last one, so the device is told that the transfer ends. The final code is stored and
 * reported once the port and file are closed.
 */
#include "WriteRamThread.h"

#include "Console.h"
#include "Logic.h"
#include "Output.h"
#include "Settings.h"
#include "Transfer.h"

#include <cstring>

namespace {

const int RAM_BANK_SIZE = 8192;
const int RAM_SLICES = 128;
const int PIECE_SLICES = 32; // a 2 KB RAM

} // namespace

void WriteRamThread::run() { error(transfer()); }

int WriteRamThread::transfer() {
    cancel_flag = false;
    bool cancel_sent = false;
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
    // A 2 KB save fills only the first 2048 bytes of the buffer; the zeros behind them are never
    // sent.
    const size_t bank_bytes = ram2k ? PIECE_SLICES * SLICE_SIZE : RAM_BANK_SIZE;
    for (int bank = 0; bank < banks; bank++) {
        std::memset(bank_data, 0, sizeof(bank_data));
        // The size was checked, so a short read is a failing file: sending the
        // zero filler in its place would overwrite the save with blanks.
        if (std::fread(bank_data, 1, bank_bytes, file) < bank_bytes) return finish(RES_FILE_READ);
        int slice = 0;
        Logic::fill_data_packet(packet, bank_data, PKT_DATA, 0, bank);
        for (;;) {
            // Checked before every send, resends included. The slice number stays the same, so the
            // device gets the slice it expects, now marked as the last.
            if (cancel_flag) {
                Logic::fill_data_packet(packet, bank_data + slice * SLICE_SIZE, PKT_LAST_DATA,
                                        static_cast<unsigned char>(slice), bank);
                cancel_sent = true;
            }
            if (port->send_packet(packet) <= 71) return finish(RES_SEND);
            int answer = port->receive_char();
            if (answer == END || answer == -1) return finish(transfer::ending(answer));
            if (answer == ACK) {
                if (cancel_sent) return finish(RES_CANCELED);
                // The 2 KB case must leave here, because the slice count would otherwise run on
                // towards 128.
                if (ram2k && slice == PIECE_SLICES - 1) return finish(RES_SUCCESS);
                if (++slice == RAM_SLICES) break;
                naks = 0;
                // The device learns of the end from this mark: slice 127 of the final bank, or
                // slice 31 for a 2 KB RAM.
                bool last = (slice == RAM_SLICES - 1 && bank == banks - 1) ||
                            (ram2k && slice == PIECE_SLICES - 1);
                Logic::fill_data_packet(packet, bank_data + slice * SLICE_SIZE,
                                        last ? PKT_LAST_DATA : PKT_DATA,
                                        static_cast<unsigned char>(slice), bank);
                set_progress(bank * RAM_SLICES + slice + 1, total);
            } else if (++naks == transfer::MAX_TRIES) {
                // The packet was not rebuilt after a refusal, so each further pass sends the same
                // slice until the limit is reached.
                return finish(RES_CANCELED);
            }
        }
    }
    return finish(RES_SUCCESS);
}

// The figure counts one slice ahead of those acknowledged.
void WriteRamThread::set_progress(int done, int total) {
    long long size =
        ram2k ? PIECE_SLICES * SLICE_SIZE : banks * static_cast<long long>(RAM_BANK_SIZE);
    // Bytes count acknowledged slices only: when slice 31 is about to go out, the figure says 32
    // of 32 but the bytes say 1984.
    output::progress(
        transfer::figure(done, total),
        {(done - 1) * static_cast<long long>(SLICE_SIZE), size, output::Unit::bytes, false});
}

void WriteRamThread::error(int code) {
    result = code;
    transfer::report(code);
}
