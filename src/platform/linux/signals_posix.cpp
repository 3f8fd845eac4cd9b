/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP while a StopSignals lives and puts the
 * earlier dispositions back when it goes. A HeldSignals blocks the same three for its lifetime by
 * saving the whole signal mask and restoring it. Both work from the one STOP list, so a signal
 * added there is covered by each.
 */
#include "platform/api/signals.h"

#include <csignal>
#include <cstring>

namespace platform {

namespace {

const int STOP[] = {SIGINT, SIGTERM, SIGHUP};
const int COUNT = sizeof(STOP) / sizeof(STOP[0]);

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP)
        sigaddset(&set, sig);
    return set;
}

} // namespace

struct StopSignals::Saved {
    struct sigaction before[COUNT];
    bool installed[COUNT];
};

StopSignals::StopSignals(void (*handler)(int)) : saved(new Saved) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler; // no SA_RESTART: a wait the signal interrupts ends
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < COUNT; i++) {
        saved->installed[i] = false;
        if (sigaction(STOP[i], nullptr, &saved->before[i]) != 0) continue;
        // A signal already ignored, as nohup does with SIGHUP, stays ignored; installed stays
        // false, so the destructor leaves it alone too.
        if (saved->before[i].sa_handler == SIG_IGN) continue;
        saved->installed[i] = sigaction(STOP[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < COUNT; i++)
        if (saved->installed[i]) sigaction(STOP[i], &saved->before[i], nullptr);
}

static_assert(sizeof(sigset_t) <= 128, "HeldSignals keeps a signal mask");

HeldSignals::HeldSignals() {
    sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(mask));
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(mask), nullptr);
}

void die_by(int sig) {
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace platform
