#include "files/Interrupt.h"

#include "platform/api/files.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void (*volatile cancel_job)(void*) = nullptr;
void* volatile active_job = nullptr;
std::atomic<int> signals_seen{0};
char doomed[2][4096];

std::unique_ptr<platform::StopSignals> caught;
// What keep_until_exit leaves in place: still pointed at, so it is no leak.
platform::StopSignals* kept = nullptr;

void on_signal(int sig) { interrupt::on_stop_signal(sig, signals_seen, cancel_job, active_job); }

// A worker's share of the above. The handler may read the doomed paths
// while their thread writes them: a path being changed (its version odd, or
// changed meanwhile) is left alone.
constexpr int PLACES = 16;
struct Place {
    std::atomic<bool> used{false};
    std::mutex changing; // arm and disarm against cancel_all
    std::atomic<void (*)(void*)> cancel{nullptr};
    std::atomic<void*> job{nullptr};
    std::atomic<int> seen{0};
    std::atomic<bool> stopping{false}; // Worker::cancel: each arm is asked at once
    std::atomic<unsigned> version[2] = {{0}, {0}};
    char doomed[2][4096] = {};
};
Place places[PLACES];
thread_local int my_place = -1;
std::atomic<bool> station_on{false};
std::atomic<bool> station_stopping{false};
std::atomic<int> holds{0};
std::atomic<int> death_pending{0};

void remove_doomed() {
    for (char* path : doomed)
        if (path[0] != '\0') platform::remove_now(path);
    for (Place& p : places)
        for (int k = 0; k < 2; k++) {
            unsigned before = p.version[k].load();
            if ((before & 1u) != 0) continue;
            char copy[sizeof(p.doomed[k])];
            std::memcpy(copy, p.doomed[k], sizeof(copy));
            copy[sizeof(copy) - 1] = '\0';
            if (p.version[k].load() == before && copy[0] != '\0') platform::remove_now(copy);
        }
}

void ask(Place& p) {
    p.seen++;
    void (*cancel)(void*) = p.cancel.load();
    if (cancel != nullptr) cancel(p.job.load());
}

void arm_place(void (*cancel)(void*), void* job) {
    Place& p = places[my_place];
    std::lock_guard<std::mutex> lock(p.changing);
    // Null first: a handler on this thread sees the old pair or the new one.
    p.cancel = nullptr;
    p.job = job;
    p.cancel = cancel;
    p.seen = 0;
    if (station_stopping || p.stopping) ask(p);
}

} // namespace

namespace interrupt {

void on_stop_signal(int sig, std::atomic<int>& seen, void (*ask)(void* job), void* job) {
    if (seen++ == 0 && ask != nullptr) {
        ask(job);
        return;
    }
    remove_doomed();
    platform::die_by(sig);
}

void arm(void (*cancel)(void* job), void* job) {
    if (my_place >= 0) return arm_place(cancel, job);
    signals_seen = 0;
    active_job = job;
    cancel_job = cancel;
    caught.reset();
    caught.reset(new platform::StopSignals(on_signal));
}

void disarm() {
    if (my_place >= 0) return arm_place(nullptr, nullptr);
    caught.reset();
    cancel_job = nullptr;
    active_job = nullptr;
}

void keep_until_exit() {
    if (my_place >= 0) {
        Place& p = places[my_place];
        std::lock_guard<std::mutex> lock(p.changing);
        p.cancel = [](void*) {};
        p.job = nullptr;
        return;
    }
    platform::HeldSignals held;
    cancel_job = [](void*) {};
    active_job = nullptr;
    // Left in place on purpose: its destructor at exit would give the signals back.
    if (caught) kept = caught.release();
}

bool seen() { return my_place >= 0 ? places[my_place].seen > 0 : signals_seen > 0; }

void remove_when_killed(int slot, const char* path) {
    if (slot < 0 || slot > 1) return;
    char* to = my_place >= 0 ? places[my_place].doomed[slot] : doomed[slot];
    std::atomic<unsigned>* version = my_place >= 0 ? &places[my_place].version[slot] : nullptr;
    if (version != nullptr) (*version)++;
    to[0] = '\0';
    if (path != nullptr && std::strlen(path) < sizeof(doomed[slot])) std::strcpy(to, path);
    if (version != nullptr) (*version)++;
}

Hold::Hold() { holds++; }

Hold::~Hold() {
    if (--holds != 0 || !station_on) return;
    if (int sig = death_pending.load()) {
        remove_doomed();
        platform::die_by(sig);
    }
}

Station::Station() {
    station_stopping = false;
    death_pending = 0;
    station_on = true;
}

Station::~Station() { station_on = false; }

void Station::cancel_all() {
    station_stopping = true;
    for (Place& p : places) {
        if (!p.used) continue;
        std::lock_guard<std::mutex> lock(p.changing);
        ask(p);
    }
}

Worker::Worker() {
    if (my_place >= 0) {
        nested = true;
        return;
    }
    for (int i = 0; i < PLACES && place < 0; i++) {
        bool free = false;
        if (places[i].used.compare_exchange_strong(free, true)) place = i;
    }
    if (place < 0) return;
    Place& p = places[place];
    p.cancel = nullptr;
    p.job = nullptr;
    p.seen = 0;
    p.stopping = false;
    my_place = place;
    remove_when_killed(0, nullptr);
    remove_when_killed(1, nullptr);
}

Worker::~Worker() {
    if (place < 0) return;
    remove_when_killed(0, nullptr);
    remove_when_killed(1, nullptr);
    my_place = -1;
    places[place].used = false;
}

void Worker::cancel() {
    if (place < 0) return;
    Place& p = places[place];
    std::lock_guard<std::mutex> lock(p.changing);
    p.stopping = true;
    ask(p);
}

void station_signal(int sig, std::atomic<int>& seen) {
    if (seen++ == 0) {
        // A worker's own signal (the emulator raises one there) reaches its transfer at once.
        if (my_place >= 0) ask(places[my_place]);
        return;
    }
    if (holds > 0) {
        death_pending = sig;
        return;
    }
    remove_doomed();
    platform::die_by(sig);
}

} // namespace interrupt
