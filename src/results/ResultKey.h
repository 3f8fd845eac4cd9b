// Each result code's key, as the JSON documents and the dump log name it.
#pragma once

#include "results/Result.h"

inline const char* result_key(int code) {
    switch (code) {
    case RES_SUCCESS: return "success";
    case RES_FAILURE: return "failure";
    case RES_CANCELED: return "canceled";
    case RES_TIMEOUT: return "timeout";
    case RES_FILE_OPEN: return "file_open";
    case RES_FILE_WRITE: return "file_write";
    case RES_FILE_READ: return "file_read";
    case RES_SEND: return "send";
    case RES_CRC: return "crc";
    case RES_PORT_OPEN: return "port_open";
    case RES_FILE_SIZE: return "file_size";
    case RES_DISCONNECTED: return "disconnected";
    }
    return "unknown";
}
