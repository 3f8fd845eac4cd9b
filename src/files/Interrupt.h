// Ctrl-C during a transfer: the first SIGINT, SIGTERM or SIGHUP asks the
// running job to stop cleanly; a second one ends the process at once.
#pragma once

#include "platform/api/signals.h"

#include <atomic>

namespace interrupt {

// `cancel` is called from the signal handler, so it may only set a lock-free flag.
// A signal that was ignored when the program started stays ignored.
void arm(void (*cancel)(void* job), void* job);
// Gives the dispositions back as they were before `arm`.
void disarm();
// After the job is done, until the process ends: the files of
// `remove_when_killed` still go at a second signal, also while the program
// exits (the handling is never given back).
void keep_until_exit();
// Whether a signal came since the last `arm`: a stop asked for after the job
// was done still counts.
bool seen();

// Files that a signal ending the process removes first; up to two, null clears a slot.
// Change them only while the signals are held.
void remove_when_killed(int slot, const char* path);

// The rule every stop signal's handler keeps: the first signal (counted in
// `seen`) asks the run to stop through `ask`, which may only set a lock-free
// flag, and returns; a later one, or a first with nothing to ask (null), removes
// the files of `remove_when_killed` and ends the process.
void on_stop_signal(int sig, std::atomic<int>& seen, void (*ask)(void* job), void* job);

// Holds the signals back for its lifetime, so that the output file changes
// from one whole state to the next; signals that came meanwhile arrive after.
class Hold {
private:
    platform::HeldSignals held;
};

} // namespace interrupt
