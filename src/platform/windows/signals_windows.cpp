#include "platform/api/signals.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace platform {

namespace {

void (*volatile stop_handler)(int) = nullptr;
std::atomic<int> held_count{0};

// The console calls this on a thread of its own, so it may wait: while the
// signals are held, and after a closed console, until the run has ended.
BOOL WINAPI on_console_event(DWORD event) {
    void (*handler)(int) = stop_handler;
    if (handler == nullptr) return FALSE;
    while (held_count.load() > 0)
        Sleep(1);
    bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    handler(closing ? SIGTERM : SIGINT);
    // Windows ends the process when a close event's handler returns; the run
    // ends it sooner, once the job has stopped cleanly.
    if (closing) Sleep(INFINITE);
    return TRUE;
}

} // namespace

// Holders nest (a transfer's inside a batch's): each gives back the handler it
// found, and only the outermost one registers with the console.
struct StopSignals::Saved {
    void (*before)(int) = nullptr;
    bool installed = false;
};

StopSignals::StopSignals(void (*handler)(int)) : saved(new Saved) {
    saved->before = stop_handler;
    stop_handler = handler;
    if (saved->before == nullptr)
        saved->installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

StopSignals::~StopSignals() {
    stop_handler = saved->before;
    if (saved->installed) SetConsoleCtrlHandler(on_console_event, FALSE);
}

HeldSignals::HeldSignals() : mask{} { held_count++; }

HeldSignals::~HeldSignals() { held_count--; }

void die_by(int) {
    // What Windows reports for a console program that Ctrl-C ended.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void ignore_broken_pipes() {} // Windows has no SIGPIPE: the write fails

} // namespace platform
