// The build's version.
#pragma once

#include <string>

// The project's version, "0.23".
const char* version_number();
// The git description of the checkout the build came from ("1a2b3c4",
// "v0.23-5-g1a2b3c4-dirty"); empty when it came from none.
const char* git_description();
// The banner's first line, "Kelvane CLI v0.23".
std::string banner_name();
// "kelv 0.23", with " (git 1a2b3c4)" when there is a description.
std::string version_text();
