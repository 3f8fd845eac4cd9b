/*
 * Cleans and completes the language variables before messages are looked up. A name that could
 * lead out of the catalogue directory is removed, and a system language is put in LANG only when
 * no language variable has a value. Variables unset by the first step no longer hold back the
 * second when it runs afterwards.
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
    std::string list;
    if (platform::environment_value("LANGUAGE", list)) {
        std::string kept;
        // The bound includes the list's end, so an empty list still takes one round, and the last
        // entry moves start past the size. "fr:../x:de" becomes "fr:de"; empty entries go too.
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
    // Names are gathered first and unset after the walk, so the environment isn't changed while
    // its names are being gone through.
    std::vector<std::string> dropped;
    for (const std::string& name : platform::environment_names()) {
        if (name != "LANG" && name.compare(0, 3, "LC_") != 0) continue;
        std::string value;
        if (platform::environment_value(name, value) && leaves_directory(value))
            dropped.push_back(name);
    }
    for (const std::string& name : dropped)
        platform::unset_environment(name);
}

void adopt_interface_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value;
        if (platform::environment_value(name, value) && !value.empty()) return;
    }
    std::string language = platform::interface_language();
    if (!language.empty()) platform::set_environment("LANG", language);
}

} // namespace startup
