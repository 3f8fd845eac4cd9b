// --gui: the page's server over the engine, until a stop signal.
#include "files/Interrupt.h"
#include "frontend/GuiBackend.h"
#include "frontend/Version.h"
#include "frontend/kelvmain.h"
#include "gui/Rules.h"
#include "gui/Server.h"
#include "messages/Format.h"
#include "messages/Messages.h"
#include "messages/Output.h"
#include "messages/i18n.h"
#include "platform/api/desktop.h"
#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/process.h"
#include "platform/api/signals.h"
#include "settings/Settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::atomic<int> stop_seen{0};

// The first signal ends the serving (the main thread looks), and reaches a
// transfer on the thread it lands on at once; a later one ends the process,
// the files being written removed.
void on_stop(int sig) { interrupt::station_signal(sig, stop_seen); }

const int LOOK_MS = 200;

std::string library_folder() {
    if (!settings->gui_dir.empty()) return settings->gui_dir;
    std::string home;
    if (!platform::environment_value("HOME", home) || home.empty()) home = platform::account_home();
    return gui::default_library(platform::documents_directory(), home);
}

bool loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

} // namespace

int run_gui() {
    output::result(RES_FAILURE);
    int port = 0;
    if (!settings->gui_port.empty()) {
        const char* text = settings->gui_port.c_str();
        port = Settings::whole_number(text) ? Settings::size_number(text) : 0;
        if (port < 1 || port > 65535) {
            say(printf_text(_(">--port takes a port number from 1 to 65535, not \"%s\"; nothing "
                              "was done."),
                            settings->gui_port.c_str()));
            return 1;
        }
    }
    std::string folder = library_folder();
    if (folder.empty()) {
        say(_(">No folder for the library is known (no documents folder, no HOME): give one "
              "after --gui."));
        return 1;
    }
    if (int error = platform::make_directories(folder)) {
        say(printf_text(_(">The library folder %s cannot be made: %s"), shown(folder).c_str(),
                        std::strerror(error)));
        return 1;
    }
    frontend::GuiBackend backend(folder);
    gui::Options options;
    options.library = folder;
    options.listen = settings->gui_listen.empty() ? "127.0.0.1" : settings->gui_listen;
    options.port = port;
    options.version = version_number();
    gui::Server server(backend, options);
    // Armed before the first request can start a transfer.
    interrupt::Station station;
    stop_seen = 0;
    platform::StopSignals caught(on_stop);
    std::string error;
    if (!server.start(error)) {
        say(std::string(">") + gettext(error.c_str()));
        return 1;
    }
    if (settings->gui_browser) platform::open_browser(server.url());
    // With its secret: a page closed, or a browser that did not open, is reached again by it.
    const std::string shown_at = server.url();
    if (loopback(options.listen))
        say(printf_text(_("The page is at %s; Ctrl-C ends it."), shown_at.c_str()));
    else
        say(printf_text(_("The page is at %s, and other computers can reach it; Ctrl-C ends it."),
                        shown_at.c_str()));
    // Real time, not the program's clock, which an emulated reader may run ahead.
    std::mutex idle;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(idle);
    while (stop_seen == 0)
        never.wait_for(lock, std::chrono::milliseconds(LOOK_MS));
    server.stop();
    output::result(RES_SUCCESS);
    return 0;
}
