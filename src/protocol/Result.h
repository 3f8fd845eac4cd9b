#pragma once

#include "messages/i18n.h"

#include <cstddef>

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
};

// Each code's key in the JSON results and its message (none for a CRC error,
// which the jobs retry and only ever report by its key).
struct result_row_t {
    int code;
    const char* key;
    const char* message;
};

constexpr result_row_t result_rows[] = {
    {RES_SUCCESS, "success", N_(">Success!")},
    {RES_FAILURE, "failure", N_(">Operation failure.")},
    {RES_CANCELED, "canceled", N_(">Canceled.")},
    {RES_TIMEOUT, "timeout", N_(">Timeout!")},
    {RES_FILE_OPEN, "file_open", N_(">Error opening file.")},
    {RES_FILE_WRITE, "file_write", N_(">File write error.")},
    {RES_FILE_READ, "file_read", N_(">File read error.")},
    {RES_SEND, "send", N_(">Error sending data to device.")},
    {RES_CRC, "crc", nullptr},
    {RES_PORT_OPEN, "port_open", N_(">Error opening COM port.")},
    {RES_FILE_SIZE, "file_size", N_(">Bad file size.")},
};
static_assert(sizeof(result_rows) / sizeof(result_rows[0]) == 11, "a row for every result code");

// The code's row, or null for a code without one.
constexpr const result_row_t* result_row(int code) {
    for (const result_row_t& row : result_rows)
        if (row.code == code) return &row;
    return nullptr;
}
