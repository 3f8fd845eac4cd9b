// Start-up: the one place that knows where the program's catalogues are.
#include "Console.h"
#include "Output.h"
#include "Settings.h"
#include "Startup.h"
#include "kelvmain.h"
#include "platform/trace.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <limits.h>
#include <string>
#include <unistd.h>

#ifndef KELV_LOCALEDIR
#define KELV_LOCALEDIR "/usr/local/share/locale"
#endif

namespace {

// The catalogues that come with the program: beside the executable when it runs
// from its build tree, else where they were installed. Never the working
// directory: a catalogue found there could rename the actions the parser matches.
std::string locale_directory() {
#ifdef KELV_BUILD_DIR
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/'));
        if (dir == KELV_BUILD_DIR) return dir + "/locale";
    }
#endif
    return KELV_LOCALEDIR;
}

} // namespace

int main(int argc, char** argv) {
    startup::reserve_standard_descriptors();
    startup::confine_locale_names();
    // Output that nobody reads any more must not end a transfer half way.
    std::signal(SIGPIPE, SIG_IGN);
    setlocale(LC_ALL, "");
    bindtextdomain("kelv", locale_directory().c_str());
    textdomain("kelv");
    // On standard error, so that what the run prints stays as without a trace.
    const char* trace = std::getenv("KELV_TRACE");
    if (trace != nullptr && *trace != '\0' && !start_wire_trace(trace))
        std::fprintf(stderr, _("kelv: warning: cannot write the wire trace to %s: %s\n"), trace,
                     std::strerror(errno));
    settings->setFlash(5);
    settings->setRam(2);
    // Cleared before the command line is read, so that "-12bit" reaches the jobs.
    Settings::algorythm = 0;
    int action = parse_params(argc, argv);
    output::choose(output::detect(Settings::json));
    int status = dispatch(action);
    output::finish();
    return status;
}
