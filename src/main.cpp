// Start-up: the catalogues, the default sizes, then the one action.
#include "frontend/LocaleDir.h"
#include "frontend/Startup.h"
#include "frontend/kelvmain.h"
#include "messages/Console.h"
#include "messages/Output.h"
#include "messages/i18n.h"
#include "platform/api/desktop.h"
#include "platform/api/signals.h"
#include "platform/api/terminal.h"
#include "settings/Settings.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The console window a double-click opened closes with the program: a failure
// stays on screen until the user has read it.
void keep_window_open() {
    console->print(_("Press Enter to close this window."));
    console->line();
    int c;
    do
        c = std::getchar();
    while (c != EOF && c != '\n');
}

} // namespace

int main(int argc, char** argv) {
    startup::reserve_standard_descriptors();
    startup::confine_locale_names();
    // Output that nobody reads any more must not end a transfer half way.
    platform::ignore_broken_pipes();
    platform::prepare_output();
    startup::adopt_interface_language();
    setlocale(LC_ALL, "");
    bindtextdomain("kelv", locale_directory().c_str());
    if (const char* encoding = platform::text_encoding()) bind_textdomain_codeset("kelv", encoding);
    textdomain("kelv");
    int action = parse_params(argc, argv);
    // A double-click gives the program a console of its own, which would
    // close over the help: it shows the page instead.
    bool double_clicked = argc <= 1 && platform::alone_on_console();
    if (double_clicked) action = desktop_action();
    output::choose(output::detect(Settings::json));
    int status = dispatch(action);
    output::finish();
    if (double_clicked && status != 0) keep_window_open();
    return status;
}
