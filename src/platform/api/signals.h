// The signals that ask a run to stop (Ctrl-C, kill, a closed terminal) and
// the one that a reader going away sends.
#pragma once

#include <memory>

namespace platform {

// Catches the stop signals with `handler` while it lives; a signal that was
// ignored when it was made stays ignored (nohup, a background job). A wait
// the signal interrupts ends early.
class StopSignals {
public:
    explicit StopSignals(void (*handler)(int signal));
    ~StopSignals(); // the dispositions as they were before
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved;
};

// Holds the stop signals back while it lives; those that came meanwhile
// arrive after.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    alignas(8) unsigned char mask[128];
};

// From a handler: the signal's default action, now (which ends the process).
void die_by(int signal);

// Output that nobody reads any more gives a write error instead of a signal.
void ignore_broken_pipes();

} // namespace platform
