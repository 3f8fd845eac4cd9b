// How a system writes its paths: which characters separate the names, which
// names it refuses or keeps for devices, and whether it compares them with
// case. Pure rules over strings; each takes the style it applies, this
// system's unless told, so that both systems' rules can be tried anywhere.
#pragma once

#include <string>

namespace platform {

enum class PathStyle {
    posix,   // '/' alone; any byte but '/' and NUL in a name; case counts
    windows, // '\' and '/'; drives; device names; case ignored
};

// The style of the system this build runs on.
PathStyle path_style();

bool is_separator(char c, PathStyle style = path_style());

// The directory and the last name of `path`: "." for a bare name, and a root
// keeps its separator ("/", "C:\", "\"); "C:name" is "name" in "C:".
void split_path(const std::string& path, std::string& dir, std::string& base,
                PathStyle style = path_style());
std::string base_name(const std::string& path, PathStyle style = path_style());

// `dir` without separators at its end, its root kept ("dumps//" is "dumps").
std::string without_trailing_separators(const std::string& dir, PathStyle style = path_style());

// `name` inside `dir`, as the system writes a path it makes: on Windows with
// '\' throughout, since a '/' there cannot be pasted into cmd.
std::string join_path(const std::string& dir, const std::string& name,
                      PathStyle style = path_style());

// A path the program made, as the system shows paths (Windows: '\').
std::string shown_path(const std::string& path, PathStyle style = path_style());

// True when the last name of `path` is one the system keeps for a device
// whatever folder it is in (Windows: CON, PRN, AUX, NUL, COM1-9 and LPT1-9,
// also with an extension, a trailing dot or a trailing space).
bool device_name(const std::string& path, PathStyle style = path_style());

// True when `name` holds `part`, compared as the system compares names.
bool name_contains(const std::string& name, const std::string& part,
                   PathStyle style = path_style());

// True for a printable character no name may hold on the system, beside the
// separators (Windows: ? * | " < > :).
bool refused_in_name(char c, PathStyle style = path_style());

} // namespace platform
