// The server's rules over request headers and names, apart from the
// server so that each can be tried on its own. Pure: no I/O.
#pragma once

#include <string>

namespace gui {

// The Host header names this server: 127.0.0.1:PORT or localhost:PORT, or
// the address it was told to listen on (not a wildcard one) with the port.
bool host_allowed(const std::string& host, int port, const std::string& listen);

// The Origin of a change is this server's own, as the Host header gave it.
bool origin_allowed(const std::string& origin, const std::string& host);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(const std::string& header, const std::string& name);

// Compares secrets in a time that does not tell how much of them matched.
bool same_secret(const std::string& a, const std::string& b);

// The media type of a Content-Type header, lower case, without parameters.
std::string media_type(const std::string& content_type);

// A name the library's listing could have given: one name in the folder, not
// hidden, no separator, no "..", no control character.
bool plain_name(const std::string& name);

// "de" when the Accept-Language header prefers German to English, else "en".
std::string language_for(const std::string& accept_language);

// The library folder used when none is given: "kelv" in the documents
// folder, else in the home folder; empty when neither is known.
std::string default_library(const std::string& documents, const std::string& home);

} // namespace gui
