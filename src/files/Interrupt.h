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
// Among workers, a signal that ends the process waits for every Hold.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    platform::HeldSignals held;
};

// Several transfers at once, a thread each (a station of readers). While one
// lives, each worker thread that made a Worker has its own of what is above:
// its cancel, `seen`, the files to remove; nothing it does changes how the
// process takes a signal. The station's own handler calls `station_signal`.
class Station {
public:
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    // Asks every worker's armed transfer to stop; from a thread, not a handler.
    void cancel_all();
};

// A Worker made on a thread that has one already shares that one's place.
class Worker {
public:
    // False when every place is taken: the thread must not run a transfer.
    Worker();
    ~Worker();
    explicit operator bool() const { return place >= 0 || nested; }
    // From another thread: the worker's armed transfer stops, and so does
    // every one it arms from now on.
    void cancel();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    int place = -1;
    bool nested = false;
};

// For the station's handler: the first signal is counted in `seen` and the
// workers are told by `cancel_all`; a later one removes every worker's files
// and ends the process, once no Hold is left.
void station_signal(int sig, std::atomic<int>& seen);

} // namespace interrupt
