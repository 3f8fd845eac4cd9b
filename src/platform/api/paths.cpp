#include "platform/api/paths.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

bool windows(PathStyle style) { return style == PathStyle::windows; }

bool drive_letter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// How much of `path` is its root, which no name of its own can be cut from:
// "/", "C:", "C:\", "\", "\\server\share\".
size_t root_length(const std::string& path, PathStyle style) {
    if (!windows(style)) return !path.empty() && path[0] == '/' ? 1 : 0;
    if (drive_letter(path)) return path.size() > 2 && is_separator(path[2], style) ? 3 : 2;
    if (path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style)) {
        size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); part++) {
            while (at < path.size() && !is_separator(path[at], style))
                at++;
            if (at < path.size()) at++;
        }
        return at;
    }
    return !path.empty() && is_separator(path[0], style) ? 1 : 0;
}

size_t last_separator(const std::string& path, PathStyle style) {
    for (size_t i = path.size(); i > 0; i--)
        if (is_separator(path[i - 1], style)) return i - 1;
    return std::string::npos;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool is_separator(char c, PathStyle style) { return c == '/' || (windows(style) && c == '\\'); }

void split_path(const std::string& path, std::string& dir, std::string& base, PathStyle style) {
    size_t root = root_length(path, style);
    size_t cut = last_separator(path, style);
    if (cut == std::string::npos || cut < root) {
        dir = root == 0 ? "." : path.substr(0, root);
        base = path.substr(root);
        return;
    }
    dir = path.substr(0, std::max(cut, root));
    base = path.substr(cut + 1);
}

std::string base_name(const std::string& path, PathStyle style) {
    std::string dir, base;
    split_path(path, dir, base, style);
    return base;
}

std::string without_trailing_separators(const std::string& dir, PathStyle style) {
    size_t keep = std::max<size_t>(root_length(dir, style), 1);
    std::string out = dir;
    while (out.size() > keep && is_separator(out.back(), style))
        out.pop_back();
    return out;
}

std::string join_path(const std::string& dir, const std::string& name, PathStyle style) {
    if (!windows(style)) return dir == "/" ? "/" + name : dir + "/" + name;
    std::string out = dir;
    bool ends_open =
        out.empty() || is_separator(out.back(), style) || (drive_letter(out) && out.size() == 2);
    if (!ends_open) out += '\\';
    return shown_path(out + name, style);
}

std::string shown_path(const std::string& path, PathStyle style) {
    if (!windows(style)) return path;
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

bool device_name(const std::string& path, PathStyle style) {
    if (!windows(style)) return false;
    std::string name = base_name(path, style);
    name = upper(name.substr(0, name.find('.')));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

bool name_contains(const std::string& name, const std::string& part, PathStyle style) {
    if (!windows(style)) return name.find(part) != std::string::npos;
    return upper(name).find(upper(part)) != std::string::npos;
}

bool refused_in_name(char c, PathStyle style) {
    if (!windows(style)) return false;
    return c == '?' || c == '*' || c == '|' || c == '"' || c == '<' || c == '>' || c == ':';
}

} // namespace platform
