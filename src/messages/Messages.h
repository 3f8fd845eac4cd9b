// The result messages: what the jobs and the front end print for a result code.
#pragma once

#include "results/Result.h"

// Each code's message (none for a CRC error, which the jobs retry and only
// ever report by its key, results/ResultKey.h).
struct result_row_t {
    int code;
    const char* message;
};
// The code's row, or null for a code without one.
const result_row_t* result_row(int code);

void print_error(int code);

// How a job says it succeeded: most with "Success.", the ROM write with
// "Success!" (print_error's ">Success!" is the front end's).
enum class Success { job, rom_write };
void print_success(Success how);

// Exit status for an action's result: 0 after success, 1 after any failure.
inline int exit_status_for(int code) { return code == RES_SUCCESS ? 0 : 1; }
