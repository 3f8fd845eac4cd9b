// Ctrl-C during a transfer: the first SIGINT, SIGTERM or SIGHUP asks the
// running job to stop cleanly; a second one ends the process at once.
#pragma once

namespace interrupt {

// `cancel` is called from the signal handler, so it may only set a lock-free flag.
void arm(void (*cancel)(void* job), void* job, const char* temp_path);
void disarm();

} // namespace interrupt
