// Steps that the transfer jobs share.
#pragma once

#include "protocol/AbstractPort.h"
#include "protocol/Logic.h"
#include "results/Result.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace transfer {

// Answers in a row that end a transfer: start attempts, damaged packets, NAKs.
const int MAX_TRIES = 10;

// The result for a receive that gave END or ran out of time.
int ending(int got);

// Sends the start packet of a read until the device answers with its first
// data packet, which is then in `packet`; at most MAX_TRIES packets. Gives
// RES_SUCCESS, or the code that ends the transfer. Nothing is sent in answer.
int start_read(AbstractPort* port, const config_t& config, unsigned char* packet);
// Sends the start packet of a write until the device accepts it with ACK.
int start_write(AbstractPort* port, const config_t& config);

// What a read does with the slice it was given.
enum class Taken {
    more,         // acknowledge it and wait for the next
    complete,     // all that was wanted is in: the device is stopped with END
    write_failed, // the file took no more
};

// The data packets of a read, from the first (in `packet`, from start_read) on:
// each slice due is handed to `take(n, data)`, n counted from 0 over the whole
// read, and acknowledged; `accepted(count)` follows each one. A repeat of the
// slice before is acknowledged again; a damaged packet gets NAK. MAX_TRIES of
// either in a row, a slice out of turn, or a cancel make the device stop with
// END. Gives the code the read ends with: RES_SUCCESS after a last packet that
// closes exactly `slices` slices of `bank_slices` to a bank.
template <class Take, class Accepted>
int read_slices(AbstractPort* port, unsigned char* packet, const std::atomic<bool>& cancel,
                int bank_slices, long long slices, Take take, Accepted accepted);

// A whole read into `file`: started, its slices gathered into pieces of
// `piece_slices` and each whole piece written, then shown to `written` when
// there is one, `accepted(count)` after each slice, the device stopped with
// END once `wanted` slices are in (0: all of `slices`). Ends with the port and
// the file closed; gives the result code.
using Written = std::function<void(const unsigned char* data, size_t n)>;
template <class Accepted>
int read_to_file(AbstractPort* port, FILE* file, const config_t& config,
                 const std::atomic<bool>& cancel, int bank_slices, long long slices,
                 int piece_slices, long long wanted, Accepted accepted,
                 const Written& written = nullptr);

// One bank of a write: `slices` slices from `data`, each sent until the device
// takes it with ACK, the bank's last one marked as the write's last when
// `last_bank`; `taken(s)` follows each slice s taken after the first. A cancel,
// or `stopping` from the start, marks the slice in hand as the last, and the
// ACK of that ends the write.
// MAX_TRIES other answers in a row end it too; `failures` counts them, and is
// only cleared by a slice that is not the bank's last, so the count carries
// over into the next bank. Gives RES_SUCCESS once
// the bank is through, else the code that ends the write.
template <class Progress>
int write_bank(AbstractPort* port, unsigned char* packet, const std::atomic<bool>& cancel,
               bool stopping, int& failures, unsigned char* data, int bank, int slices,
               bool last_bank, Progress taken);

// Closes the port and the file at the end of a transfer. A file that cannot be
// flushed and synced has not got all of its data, so a success becomes RES_FILE_WRITE;
// any code becomes RES_DISCONNECTED when the reader went away.
int end(AbstractPort* port, FILE* file, int code);
// The same for a transfer without a file.
int end(AbstractPort* port, int code);
// The file's part of that.
int close_file(FILE* file, int code);

// The cancel mark a job was given, or one that is never set.
const std::atomic<bool>& flag(const std::atomic<bool>* cancel);

template <class Take, class Accepted>
int read_slices(AbstractPort* port, unsigned char* packet, const std::atomic<bool>& cancel,
                int bank_slices, long long slices, Take take, Accepted accepted) {
    long long count = 0;
    int bad = 0;
    int repeats = 0;
    auto give_up = [&] {
        port->send_char(END);
        return RES_CANCELED;
    };
    for (bool first = true;; first = false) {
        if (!first) {
            int got = port->receive_packet(packet);
            if (got == END || got == -1) return ending(got);
        }
        if (cancel) return give_up();
        int type = Logic::check_packet(packet);
        if (type == PKT_DATA || type == PKT_LAST_DATA) {
            bad = 0;
            long long index = count % bank_slices;
            long long expected_bank = count / bank_slices;
            int packet_bank = packet[4] * 256 + packet[5];
            if (packet[3] == index && packet_bank == expected_bank) {
                Taken taken = take(count, packet + 6);
                if (taken == Taken::write_failed) return RES_FILE_WRITE;
                if (taken == Taken::complete) {
                    port->send_char(END);
                    return RES_SUCCESS;
                }
                port->send_char(ACK);
                count++;
                repeats = 0;
                accepted(count);
            } else if (packet[3] == index - 1) {
                if (++repeats == MAX_TRIES) return give_up();
                port->send_char(ACK);
            } else {
                return give_up();
            }
        } else {
            if (++bad == MAX_TRIES) return give_up();
            port->send_char(NAK);
        }
        if (type == PKT_LAST_DATA) return count == slices ? RES_SUCCESS : RES_CANCELED;
    }
}

template <class Accepted>
int read_to_file(AbstractPort* port, FILE* file, const config_t& config,
                 const std::atomic<bool>& cancel, int bank_slices, long long slices,
                 int piece_slices, long long wanted, Accepted accepted, const Written& written) {
    if (file == nullptr) {
        port->close_port();
        return RES_FILE_OPEN;
    }
    unsigned char packet[PACKET_SIZE];
    int started = start_read(port, config, packet);
    if (started != RES_SUCCESS) return end(port, file, started);
    std::vector<unsigned char> piece(static_cast<size_t>(piece_slices) * SLICE_SIZE);
    auto take = [&](long long n, const unsigned char* data) {
        int index = static_cast<int>(n % piece_slices);
        std::memcpy(piece.data() + index * SLICE_SIZE, data, SLICE_SIZE);
        if (index == piece_slices - 1) {
            if (std::fwrite(piece.data(), 1, piece.size(), file) < piece.size())
                return Taken::write_failed;
            if (written) written(piece.data(), piece.size());
        }
        if (wanted > 0 && n == wanted - 1) return Taken::complete;
        return Taken::more;
    };
    return end(port, file, read_slices(port, packet, cancel, bank_slices, slices, take, accepted));
}

template <class Progress>
int write_bank(AbstractPort* port, unsigned char* packet, const std::atomic<bool>& cancel,
               bool stopping, int& failures, unsigned char* data, int bank, int slices,
               bool last_bank, Progress taken) {
    int s = 0;
    bool cancel_sent = false;
    Logic::fill_data_packet(packet, data, PKT_DATA, 0, bank);
    for (;;) {
        if (cancel || stopping) {
            Logic::fill_data_packet(packet, data + s * SLICE_SIZE, PKT_LAST_DATA,
                                    static_cast<unsigned char>(s), bank);
            cancel_sent = true;
        }
        if (port->send_packet(packet) < PACKET_SIZE) return RES_SEND;
        int answer = port->receive_char();
        if (answer == END || answer == -1) return ending(answer);
        if (answer == ACK) {
            if (cancel_sent) return RES_CANCELED;
            if (++s == slices) return RES_SUCCESS;
            failures = 0;
            bool last = last_bank && s == slices - 1;
            Logic::fill_data_packet(packet, data + s * SLICE_SIZE, last ? PKT_LAST_DATA : PKT_DATA,
                                    static_cast<unsigned char>(s), bank);
            taken(s);
        } else if (++failures == MAX_TRIES) {
            return RES_CANCELED;
        }
    }
}

} // namespace transfer
