#pragma once

// Result codes of every operation.
enum {
    RES_SUCCESS = 1,
    RES_FAILURE = 0,
    RES_CANCELED = 15,
    RES_TIMEOUT = -1,
    RES_FILE_OPEN = -2,
    RES_FILE_WRITE = -3,
    RES_FILE_READ = -4,
    RES_SEND = -5,
    RES_CRC = -6,
    RES_PORT_OPEN = -8,
    RES_FILE_SIZE = -9,
    RES_DISCONNECTED = -10, // the reader went away during the exchange
};
