/*
 * Receives cartridge RAM slice by slice and writes it to the file in 2 KB pieces, so a 2 KB RAM
 * and whole 8 KB banks share one loop. The first packet comes from the start step, and the count
 * of accepted slices fixes which slice and bank may follow. A 2 KB read ends itself after one
 * piece, while a full read runs until the device marks its last packet. The resulting code is then
 * stored and reported.
 */
#include "ReadRamThread.h"

#include "Console.h"
#include "Logic.h"
#include "Output.h"
#include "Settings.h"
#include "Transfer.h"

#include <cstring>

namespace {

const int RAM_BANK_SIZE = 8192;
const int RAM_SLICES = 128;
const int PIECE_SLICES = 32; // a 2 KB piece
const int PIECE_SIZE = PIECE_SLICES * SLICE_SIZE;

} // namespace

void ReadRamThread::run() { error(transfer()); }

int ReadRamThread::transfer() {
    cancel_flag = false;
    int accepted = 0;
    int bad = 0;
    int repeats = 0;
    int last_check = 0;
    unsigned char packet[PACKET_SIZE];
    unsigned char piece[PIECE_SIZE];

    config_t config{OP_READ_RAM, mbc, algorythm, static_cast<uint8_t>(Settings::dap), banks};

    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    auto finish = [&](int code) { return transfer::end(port, file, code); };
    // Tells the device to stop sending.
    auto give_up = [&] {
        port->send_char(END);
        return finish(RES_CANCELED);
    };

    int started = transfer::start_read(port, config, packet);
    if (started != RES_SUCCESS) return finish(started);

    const int total = ram2k ? PIECE_SLICES : banks * RAM_SLICES;
    for (bool first = true;; first = false) {
        if (!first) {
            int got = port->receive_packet(packet);
            if (got == END || got == -1) return finish(transfer::ending(got));
        }
        if (cancel_flag) {
            return give_up();
        }
        last_check = Logic::check_packet(packet);
        if (last_check == PKT_DATA || last_check == PKT_LAST_DATA) {
            bad = 0;
            int slice = accepted % RAM_SLICES;
            int expected_bank = accepted / RAM_SLICES;
            int packet_bank = packet[4] * 256 + packet[5];
            if (packet[3] == slice && packet_bank == expected_bank) {
                // The piece buffer is reused four times per bank: slice 37 goes to slot 5, at byte
                // 320.
                std::memcpy(piece + (slice % PIECE_SLICES) * SLICE_SIZE, packet + 6, SLICE_SIZE);
                // Writing comes before the answer, so the slice that completes a piece is
                // acknowledged only once fwrite has taken the piece.
                if (slice % PIECE_SLICES == PIECE_SLICES - 1 &&
                    std::fwrite(piece, 1, PIECE_SIZE, file) < size_t(PIECE_SIZE))
                    return finish(RES_FILE_WRITE);
                // The count has not gone up yet, so 31 here means the 32nd slice has just been
                // stored and its piece written.
                if (ram2k && accepted == PIECE_SLICES - 1) {
                    // A 2 KB RAM is the start of one bank: stop the device there.
                    port->send_char(END);
                    return finish(RES_SUCCESS);
                }
                port->send_char(ACK);
                accepted++;
                repeats = 0;
                set_progress(accepted + 1, total);
            } else if (packet[3] == slice - 1) {
                // The device sent the previous slice again: it gets another ACK, but nothing is
                // stored twice. A new slice resets the count.
                if (++repeats == transfer::MAX_TRIES) {
                    return give_up();
                }
                port->send_char(ACK);
            } else {
                return give_up();
            }
        } else {
            // Damaged packets are counted separately from repeats, and any undamaged packet clears
            // the count.
            if (++bad == transfer::MAX_TRIES) {
                return give_up();
            }
            port->send_char(NAK);
        }
        if (last_check == PKT_LAST_DATA) break;
    }
    // A device that stops early has not delivered everything: one bank needs 128 slices of 64
    // bytes, 8192 in all.
    return finish(accepted * SLICE_SIZE == banks * RAM_BANK_SIZE ? RES_SUCCESS : RES_CANCELED);
}

// The figure counts one slice ahead of those accepted.
void ReadRamThread::set_progress(int done, int total) {
    long long size = ram2k ? PIECE_SIZE : banks * static_cast<long long>(RAM_BANK_SIZE);
    // Taking one off again makes the byte count match the slices really accepted, although the
    // percentage runs one ahead.
    output::progress(
        transfer::figure(done, total),
        {(done - 1) * static_cast<long long>(SLICE_SIZE), size, output::Unit::bytes, false});
}

void ReadRamThread::error(int code) {
    result = code;
    transfer::report(code);
}
