/*
 * Wraps the build's version macros for the banner and the version report; an empty description
 * drops the whole "(git ...)" part.
 */
#include "frontend/Version.h"

#include "kelv_version.h"

const char* version_number() { return KELV_VERSION; }

const char* git_description() { return KELV_GIT_DESCRIPTION; }

std::string banner_name() { return std::string("Kelvane CLI v") + version_number(); }

std::string version_text() {
    std::string text = std::string("kelv ") + version_number();
    if (*git_description() != '\0') text += std::string(" (git ") + git_description() + ")";
    return text;
}
