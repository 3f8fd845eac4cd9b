// The result messages: what the jobs and the front end print for a result code.
#pragma once

#include "protocol/Result.h"

void print_error(int code);

// Exit status for an action's result: 0 after success, 1 after any failure.
inline int exit_status_for(int code) { return code == RES_SUCCESS ? 0 : 1; }
