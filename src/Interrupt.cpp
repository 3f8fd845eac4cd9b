/*
 * Lets a running job end cleanly on a signal: the first calls its cancel function, a further one
 * removes the temporary file and ends the process.
 */
#include "Interrupt.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

void (*volatile cancel_job)(void*) = nullptr;
void* volatile active_job = nullptr;
volatile sig_atomic_t signals_seen = 0;
char temp_file[4096];

void on_signal(int sig) {
    if (signals_seen++ == 0 && cancel_job != nullptr) {
        cancel_job(active_job);
        return;
    }
    if (temp_file[0] != '\0') unlink(temp_file);
    // With the default action back, the raised signal ends the process, so its parent sees the
    // true cause.
    std::signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

namespace interrupt {

void arm(void (*cancel)(void* job), void* job, const char* temp_path) {
    temp_file[0] = '\0';
    if (temp_path != nullptr && std::strlen(temp_path) < sizeof(temp_file))
        std::strcpy(temp_file, temp_path);
    signals_seen = 0;
    active_job = job;
    cancel_job = cancel;
    // Handlers go in last, once the state they read is complete.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
}

void disarm() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    cancel_job = nullptr;
    active_job = nullptr;
    temp_file[0] = '\0';
}

} // namespace interrupt
