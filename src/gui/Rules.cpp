/*
 * Judges and takes apart the strings of a request: which host it is addressed to, where it comes
 * from, which cookie, media type, file name or language it gives. Hosts and media types are
 * lowered first, and hosts are then compared whole, so a mere prefix does not pass. The functions
 * keep no state between calls, so the server's threads can use them at the same time.
 */
#include "gui/Rules.h"

#include "platform/api/paths.h"

#include <cctype>
#include <cstdlib>

namespace gui {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7f can be; hence the
    // cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool wildcard(const std::string& address) {
    return address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]";
}

} // namespace

bool host_allowed(const std::string& host, int port, const std::string& listen) {
    const std::string suffix = ":" + std::to_string(port);
    std::string h = lower(host);
    if (h == "127.0.0.1" + suffix || h == "localhost" + suffix) return true;
    if (wildcard(listen)) return false;
    // An IPv6 address stands in brackets in a Host header: "::1" with port 8080 is compared as
    // "[::1]:8080".
    std::string named =
        listen.find(':') != std::string::npos && listen[0] != '[' ? "[" + listen + "]" : listen;
    return h == lower(named) + suffix;
}

bool origin_allowed(const std::string& origin, const std::string& host) {
    return !host.empty() && lower(origin) == "http://" + lower(host);
}

std::string cookie_value(const std::string& header, const std::string& name) {
    size_t at = 0;
    // Past the last pair `at` is size + 1, which ends the loop. A value starts after the first
    // "=", so "a=b=c" gives "b=c".
    while (at <= header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = trimmed(header.substr(at, end - at));
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size())
            return pair.substr(eq + 1);
        at = end + 1;
    }
    return "";
}

bool same_secret(const std::string& a, const std::string& b) {
    // Two empty strings do not match, so a missing cookie cannot pass for an empty secret.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string media_type(const std::string& content_type) {
    return lower(trimmed(content_type.substr(0, content_type.find(';'))));
}

bool plain_name(const std::string& name) {
    // The leading dot rules out ".." and also the server's own upload files.
    if (name.empty() || name[0] == '.' || name.size() > 255) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

std::string language_for(const std::string& accept_language) {
    // The higher weight wins; between equal weights the one named first.
    double german = 0, english = 0;
    bool german_first = false;
    size_t at = 0;
    while (at <= accept_language.size()) {
        size_t end = accept_language.find(',', at);
        if (end == std::string::npos) end = accept_language.size();
        std::string item = trimmed(accept_language.substr(at, end - at));
        at = end + 1;
        std::string tag = lower(trimmed(item.substr(0, item.find(';'))));
        double weight = 1;
        size_t q = item.find(";q=");
        if (q != std::string::npos) weight = std::strtod(item.c_str() + q + 3, nullptr);
        std::string primary = tag.substr(0, tag.find('-'));
        if (primary == "de" && weight > german) {
            // Set when German comes before any English: "de-AT,en" gives both weight 1 and picks
            // "de", while "en,de" picks "en".
            if (german == 0 && english == 0) german_first = true;
            german = weight;
        }
        if (primary == "en" && weight > english) english = weight;
    }
    return german > english || (german > 0 && german == english && german_first) ? "de" : "en";
}

std::string default_library(const std::string& documents, const std::string& home) {
    if (!documents.empty()) return platform::join_path(documents, "kelv");
    if (!home.empty()) return platform::join_path(home, "kelv");
    return "";
}

} // namespace gui
