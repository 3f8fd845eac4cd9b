/*
 * Receives a ROM from the device slice by slice and writes it to the file one 16 KB bank at a
 * time. The start step leaves the first data packet in the same buffer that later packets use, so
 * the loop's first pass skips receiving. The count of accepted slices decides which slice and bank
 * must come next, and good packets are answered with ACK, damaged ones with NAK. The final code is
 * stored and reported after the port and file are closed.
 */
#include "ReadFlashThread.h"

#include "Console.h"
#include "Logic.h"
#include "Output.h"
#include "Settings.h"
#include "Transfer.h"

#include <climits>
#include <cstring>

namespace {

const int ROM_BANK_SIZE = 16384;
const int ROM_SLICES = 256;

// Saturates instead of wrapping, so an oversized total cannot turn negative.
int clamp_int(long long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

} // namespace

void ReadFlashThread::run() { error(transfer()); }

// Ends the exchange on every path with the port closed and, where it opened,
// the file closed; returns the result code.
int ReadFlashThread::transfer() {
    cancel_flag = false;
    int accepted = 0;
    int bad = 0;
    int repeats = 0;
    unsigned char packet[PACKET_SIZE];
    unsigned char bank[ROM_BANK_SIZE];
    // 64-bit, so that no size the command line can ask for overflows.
    const long long slices = static_cast<long long>(banks) * ROM_SLICES;

    config_t config{OP_READ_ROM, mbc, algorythm, static_cast<uint8_t>(Settings::dap), banks};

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

    for (bool first = true;; first = false) {
        if (!first) {
            int got = port->receive_packet(packet);
            if (got == END || got == -1) return finish(transfer::ending(got));
        }
        if (cancel_flag) {
            return give_up();
        }
        int type = Logic::check_packet(packet);
        if (type == PKT_DATA || type == PKT_LAST_DATA) {
            bad = 0;
            // After 300 accepted slices the next must be slice 44 of bank 1; the packet carries
            // the bank number high byte first.
            int index = accepted % ROM_SLICES;
            int expected_bank = accepted / ROM_SLICES;
            int packet_bank = packet[4] * 256 + packet[5];
            if (packet[3] == index && packet_bank == expected_bank) {
                std::memcpy(bank + index * SLICE_SIZE, packet + 6, SLICE_SIZE);
                // The bank is written before its last slice is acknowledged, so a failed write is
                // never answered with ACK.
                if (index == ROM_SLICES - 1 &&
                    std::fwrite(bank, 1, ROM_BANK_SIZE, file) < size_t(ROM_BANK_SIZE))
                    return finish(RES_FILE_WRITE);
                port->send_char(ACK);
                accepted++;
                repeats = 0;
                set_progress(accepted, clamp_int(slices - 1));
            } else if (packet[3] == index - 1) {
                // A repeat of the previous slice is acknowledged again but not stored, otherwise
                // the device would keep resending it.
                if (++repeats == transfer::MAX_TRIES) {
                    return give_up();
                }
                port->send_char(ACK);
            } else {
                return give_up();
            }
        } else {
            // Any undamaged packet resets this count, so only ten damaged ones in a row end the
            // read.
            if (++bad == transfer::MAX_TRIES) {
                return give_up();
            }
            port->send_char(NAK);
        }
        // The last-packet mark alone is not success: one bank needs all 256 slices.
        if (type == PKT_LAST_DATA) return finish(accepted == slices ? RES_SUCCESS : RES_CANCELED);
    }
}

void ReadFlashThread::set_progress(int done, int total) {
    output::progress(transfer::figure(done, total),
                     {done * static_cast<long long>(SLICE_SIZE),
                      banks * static_cast<long long>(ROM_BANK_SIZE), output::Unit::bytes, false});
}

void ReadFlashThread::error(int code) {
    result = code;
    transfer::report(code);
}
