// The page's server over the scripted backend, for the browser tests: prints
// the URL with its token, then takes the backend's commands on standard input
// ("empty A1", "insert A1", "hostile A1") until "quit" or its end.
#include "gui/Server.h"
#include "gui/fake_backend.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    std::string scenario = "one", library, listen = "127.0.0.1";
    int port = 0, step_ms = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scenario")
            scenario = argv[i + 1];
        else if (a == "--library")
            library = argv[i + 1];
        else if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--listen")
            listen = argv[i + 1];
        else if (a == "--step-ms")
            step_ms = std::atoi(argv[i + 1]);
    }
    if (library.empty()) {
        std::cerr << "usage: kelv-gui-fake --library DIR [--scenario one|two|none] [--port N]\n";
        return 2;
    }
    std::setlocale(LC_ALL, "");
    bindtextdomain("kelv", KELV_LOCALE_DIR);
    textdomain("kelv");

    fake::Backend backend(scenario, library);
    backend.set_step_ms(step_ms);
    gui::Options options;
    options.library = library;
    options.listen = listen;
    options.port = port;
    options.version = "test";
    gui::Server server(backend, options);
    std::string error;
    if (!server.start(error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Listening on " << server.where() << "\n" << server.url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        std::cout << (backend.command(line) ? "ok" : "unknown") << std::endl;
    server.stop();
    return 0;
}
