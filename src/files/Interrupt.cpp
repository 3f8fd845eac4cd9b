#include "files/Interrupt.h"

#include "platform/api/files.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace {

void (*volatile cancel_job)(void*) = nullptr;
void* volatile active_job = nullptr;
std::atomic<int> signals_seen{0};
char doomed[2][4096];

std::unique_ptr<platform::StopSignals> caught;
// What keep_until_exit leaves in place: still pointed at, so it is no leak.
platform::StopSignals* kept = nullptr;

void on_signal(int sig) { interrupt::on_stop_signal(sig, signals_seen, cancel_job, active_job); }

} // namespace

namespace interrupt {

void on_stop_signal(int sig, std::atomic<int>& seen, void (*ask)(void* job), void* job) {
    if (seen++ == 0 && ask != nullptr) {
        ask(job);
        return;
    }
    for (char* path : doomed)
        if (path[0] != '\0') platform::remove_now(path);
    platform::die_by(sig);
}

void arm(void (*cancel)(void* job), void* job) {
    signals_seen = 0;
    active_job = job;
    cancel_job = cancel;
    caught.reset();
    caught.reset(new platform::StopSignals(on_signal));
}

void disarm() {
    caught.reset();
    cancel_job = nullptr;
    active_job = nullptr;
}

void keep_until_exit() {
    platform::HeldSignals held;
    cancel_job = [](void*) {};
    active_job = nullptr;
    // Left in place on purpose: its destructor at exit would give the signals back.
    if (caught) kept = caught.release();
}

bool seen() { return signals_seen > 0; }

void remove_when_killed(int slot, const char* path) {
    if (slot < 0 || slot > 1) return;
    doomed[slot][0] = '\0';
    if (path != nullptr && std::strlen(path) < sizeof(doomed[slot]))
        std::strcpy(doomed[slot], path);
}

} // namespace interrupt
