#include "files/Interrupt.h"

#include <cstring>
#include <unistd.h>

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
const int COUNT = sizeof(SIGNALS) / sizeof(SIGNALS[0]);

void (*volatile cancel_job)(void*) = nullptr;
void* volatile active_job = nullptr;
volatile sig_atomic_t signals_seen = 0;
char doomed[2][4096];

struct sigaction before[COUNT];
bool installed[COUNT];

void on_signal(int sig) {
    if (signals_seen++ == 0 && cancel_job != nullptr) {
        cancel_job(active_job);
        return;
    }
    for (char* path : doomed)
        if (path[0] != '\0') unlink(path);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t handled() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : SIGNALS)
        sigaddset(&set, sig);
    return set;
}

} // namespace

namespace interrupt {

void arm(void (*cancel)(void* job), void* job) {
    signals_seen = 0;
    active_job = job;
    cancel_job = cancel;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < COUNT; i++) {
        installed[i] = false;
        if (sigaction(SIGNALS[i], nullptr, &before[i]) != 0) continue;
        // Under nohup or as a background job the caller asked not to be stopped.
        if (before[i].sa_handler == SIG_IGN) continue;
        installed[i] = sigaction(SIGNALS[i], &action, nullptr) == 0;
    }
}

void disarm() {
    for (int i = 0; i < COUNT; i++)
        if (installed[i]) sigaction(SIGNALS[i], &before[i], nullptr);
    for (bool& i : installed)
        i = false;
    cancel_job = nullptr;
    active_job = nullptr;
}

void remove_when_killed(int slot, const char* path) {
    if (slot < 0 || slot > 1) return;
    doomed[slot][0] = '\0';
    if (path != nullptr && std::strlen(path) < sizeof(doomed[slot]))
        std::strcpy(doomed[slot], path);
}

Hold::Hold() {
    sigset_t set = handled();
    sigprocmask(SIG_BLOCK, &set, &saved);
}

Hold::~Hold() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

} // namespace interrupt
