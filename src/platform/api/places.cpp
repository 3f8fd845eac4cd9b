#include "platform/api/dirs.h"
#include "platform/api/files.h"
#include "platform/api/paths.h"
#include "platform/api/process.h"

namespace platform {

namespace {

struct PlaceRule {
    const char* variable;
    const char* under_home;
};

PlaceRule rule_of(Place which) {
    switch (which) {
    case Place::state: return {"XDG_STATE_HOME", ".local/state"};
    case Place::data: return {"XDG_DATA_HOME", ".local/share"};
    case Place::cache: return {"XDG_CACHE_HOME", ".cache"};
    }
    return {"", ""};
}

std::string inside(const std::string& folder, const std::string& name) {
    return folder.empty() ? "" : join_path(folder, name);
}

} // namespace

std::string user_folder(Place which, const char* xdg, const char* home, const char* account_home) {
    std::string base, place = user_place(which);
    if (is_absolute(xdg))
        base = xdg;
    else if (!place.empty())
        base = place;
    else if (is_absolute(home))
        base = join_path(home, rule_of(which).under_home);
    else if (is_absolute(account_home))
        base = join_path(account_home, rule_of(which).under_home);
    else
        return "";
    return without_trailing_separators(base);
}

std::string user_folder(Place which) {
    std::string xdg, home;
    bool have_xdg = environment_value(rule_of(which).variable, xdg);
    bool have_home = environment_value("HOME", home);
    std::string account = account_home();
    return user_folder(which, have_xdg ? xdg.c_str() : nullptr, have_home ? home.c_str() : nullptr,
                       account.empty() ? nullptr : account.c_str());
}

std::string user_path(Place which, const std::string& name) {
    return inside(user_folder(which), name);
}

std::string user_path(Place which, const std::string& name, const char* xdg, const char* home,
                      const char* account_home) {
    return inside(user_folder(which, xdg, home, account_home), name);
}

} // namespace platform
