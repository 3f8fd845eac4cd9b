// The result messages: what the jobs and the front end print for a result code.
#pragma once

#include "protocol/Result.h"

void print_error(int code);

// How a job says it succeeded: most with "Success.", the ROM write with
// "Success!" (print_error's ">Success!" is the front end's).
enum class Success { job, rom_write };
void print_success(Success how);

// Exit status for an action's result: 0 after success, 1 after any failure.
inline int exit_status_for(int code) { return code == RES_SUCCESS ? 0 : 1; }
