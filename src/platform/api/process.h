// The process at start-up: its standard descriptors, its environment, where
// its executable lies.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Descriptors 0 to 2 that are closed are opened on the null device, so that no
// file the run opens is taken for one of them.
void reserve_standard_descriptors();

// The names of the environment's variables, in its order.
std::vector<std::string> environment_names();
// The value of the environment's variable `name`; false when it is unset.
bool environment_value(const std::string& name, std::string& value);
void set_environment(const std::string& name, const std::string& value);
void unset_environment(const std::string& name);

// The directory of the running executable; false when it cannot be told.
bool executable_directory(std::string& dir);

// The language of the system's user interface as a gettext language ("de"),
// for systems where it is set apart from the environment; empty elsewhere.
std::string interface_language();

} // namespace platform
