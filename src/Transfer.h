// Steps that the transfer jobs share.
#pragma once

#include "AbstractPort.h"
#include "Logic.h"

#include <cstdio>
#include <string>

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

// Closes the port and the file at the end of a transfer. A file that cannot be
// flushed has not got all of its data, so a success becomes RES_FILE_WRITE.
int end(AbstractPort* port, FILE* file, int code);

// "100%" and a line end when `total` is below 2; otherwise done × 100 / total,
// times `scale`, then "%" and a carriage return, so the figures overwrite
// each other on one line.
std::string figure(int done, int total, int scale = 1);

// "Success." after a success, the code's message otherwise.
void report(int code);

} // namespace transfer
