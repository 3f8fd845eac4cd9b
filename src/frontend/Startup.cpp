/*
 * Filters the language names in the environment that message lookup depends on and, where no
 * language variable has a value, fills LANG from the system's interface language. The filtering
 * belongs before that step, since a variable it drops then counts as unset there. Descriptors are
 * simply left to the platform layer.
 */
#include "frontend/Startup.h"

#include "platform/api/process.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool leaves_directory(const std::string& name) {
    return name.find('/') != std::string::npos || (!name.empty() && name[0] == '.');
}

} // namespace

namespace startup {

void reserve_standard_descriptors() { platform::reserve_standard_descriptors(); }

void confine_locale_names() {
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string kept;
        std::string list(language);
        // Empty entries go together with those that leave the directory: "de::../x:fr" becomes
        // "de:fr". The last entry puts `start` past size(), which ends the loop.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string entry = list.substr(start, end - start);
            if (!entry.empty() && !leaves_directory(entry))
                kept += (kept.empty() ? "" : ":") + entry;
            start = end + 1;
        }
        if (kept != list) {
            if (kept.empty())
                platform::unset_environment("LANGUAGE");
            else
                platform::set_environment("LANGUAGE", kept);
        }
    }
    // Names are collected first and removed afterwards, so the environment does not change during
    // the scan.
    std::vector<std::string> dropped;
    for (const std::string& name : platform::environment_names()) {
        if (name != "LANG" && name.compare(0, 3, "LC_") != 0) continue;
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && leaves_directory(value)) dropped.push_back(name);
    }
    for (const std::string& name : dropped)
        platform::unset_environment(name);
}

void adopt_interface_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return;
    }
    std::string language = platform::interface_language();
    if (!language.empty()) platform::set_environment("LANG", language);
}

} // namespace startup
