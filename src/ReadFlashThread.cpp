#include "ReadFlashThread.h"

#include "Console.h"
#include "Logic.h"
#include "Settings.h"

#include <climits>
#include <cstring>

namespace {

const int ROM_BANK_SIZE = 16384;
const int ROM_SLICES = 256;
const int MAX_TRIES = 10;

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

    config_t config;
    config.operation = OP_READ_ROM;
    config.mbc = mbc;
    config.algorythm = algorythm;
    config.dap = static_cast<uint8_t>(Settings::dap);
    config.banks = banks;

    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    auto finish = [&](int code) -> int {
        port->close_port();
        // A stream that cannot be flushed has not got all of the dump.
        if (std::fclose(file) != 0 && code == RES_SUCCESS) return RES_FILE_WRITE;
        return code;
    };

    for (int attempt = 1;; attempt++) {
        if (!Logic::send_start_packet(port, config)) return finish(RES_SEND);
        int got = port->receive_packet(packet);
        if (got == END || got == -1) return finish(got == END ? RES_CANCELED : RES_TIMEOUT);
        if (got == DATA && Logic::check_packet(packet) == PKT_DATA) break;
        if (attempt == MAX_TRIES) return finish(RES_TIMEOUT);
    }

    for (bool first = true;; first = false) {
        if (!first) {
            int got = port->receive_packet(packet);
            if (got == END || got == -1) return finish(got == END ? RES_CANCELED : RES_TIMEOUT);
        }
        if (cancel_flag) {
            port->send_char(END);
            return finish(RES_CANCELED);
        }
        int type = Logic::check_packet(packet);
        if (type == PKT_DATA || type == PKT_LAST_DATA) {
            bad = 0;
            int index = accepted % ROM_SLICES;
            int expected_bank = accepted / ROM_SLICES;
            int packet_bank = packet[4] * 256 + packet[5];
            if (packet[3] == index && packet_bank == expected_bank) {
                std::memcpy(bank + index * SLICE_SIZE, packet + 6, SLICE_SIZE);
                if (index == ROM_SLICES - 1 &&
                    std::fwrite(bank, 1, ROM_BANK_SIZE, file) < size_t(ROM_BANK_SIZE))
                    return finish(RES_FILE_WRITE);
                port->send_char(ACK);
                accepted++;
                repeats = 0;
                set_progress(accepted, clamp_int(slices - 1));
            } else if (packet[3] == index - 1) {
                if (++repeats == MAX_TRIES) {
                    port->send_char(END);
                    return finish(RES_CANCELED);
                }
                port->send_char(ACK);
            } else {
                port->send_char(END);
                return finish(RES_CANCELED);
            }
        } else {
            if (++bad > MAX_TRIES - 1) {
                port->send_char(END);
                return finish(RES_CANCELED);
            }
            port->send_char(NAK);
        }
        if (type == PKT_LAST_DATA) return finish(accepted == slices ? RES_SUCCESS : RES_CANCELED);
    }
}

void ReadFlashThread::set_progress(int done, int total) {
    if (total < 2)
        std::fputs("100%\n", stdout);
    else
        std::printf("%lld%%\r", static_cast<long long>(done) * 100 / total);
    std::fflush(stdout);
}

void ReadFlashThread::error(int code) {
    result = code;
    if (code == RES_SUCCESS) {
        console->print(_("Success."));
        console->line();
    } else {
        print_error(code);
    }
}
