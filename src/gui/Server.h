// The page's server: the embedded page, a JSON API under /api/ and the
// operations' events as Server-Sent Events, over a Backend.
#pragma once

#include "gui/Backend.h"

#include <memory>
#include <string>

namespace gui {

struct Options {
    std::string library; // the library folder, made already
    std::string listen = "127.0.0.1";
    int port = 0;        // 0: any free one
    std::string token;   // empty: 128 bits from the system
    std::string version; // shown on the page
};

class Server {
public:
    Server(Backend& backend, Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the library, binds and starts serving on threads of its own;
    // false with `error` set (in English, a key of the catalogue) otherwise.
    bool start(std::string& error);
    int port() const;
    // Where it listens ("http://127.0.0.1:8080/"), and the same with the
    // token, for the browser.
    std::string where() const;
    std::string url() const;
    // Cancels the operations, waits for them, then stops serving.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// 32 hex digits from the system's random source; empty when it gave none.
std::string make_token();

} // namespace gui
