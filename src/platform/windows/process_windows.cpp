#include "platform/api/process.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

// The first call only measures. `length` leaves out the terminator, so the result carries none; a
// failed conversion gives "".
std::string utf8(const wchar_t* text, int length) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace

void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) != -1) continue;
        // _open takes the lowest free descriptor, normally fd itself; any other is copied onto fd
        // and then closed.
        int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

std::vector<std::string> environment_names() {
    std::vector<std::string> names;
    for (char** e = _environ; e != nullptr && *e != nullptr; e++) {
        const char* eq = std::strchr(*e, '=');
        // Windows keeps the drives' working directories as "=C:=C:\...".
        if (eq != nullptr && eq != *e) names.emplace_back(*e, static_cast<size_t>(eq - *e));
    }
    return names;
}

bool environment_value(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
}

void set_environment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unset_environment(const std::string& name) { _putenv_s(name.c_str(), ""); }

bool executable_directory(std::string& dir) {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, sizeof(exe) / sizeof(exe[0]));
    // A count that fills the buffer means the path was cut off.
    if (n == 0 || n >= sizeof(exe) / sizeof(exe[0])) return false;
    dir = utf8(exe, static_cast<int>(n));
    for (char& c : dir)
        if (c == '\\') c = '/';
    // C:/kelv/kelv.exe becomes C:/kelv, with no closing slash.
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return false;
    dir.erase(slash);
    return true;
}

std::string interface_language() {
    LANGID language = GetUserDefaultUILanguage();
    wchar_t name[16];
    int n = GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_SISO639LANGNAME, name,
                           sizeof(name) / sizeof(name[0]));
    // The count includes the terminator: "en" gives 3, so 2 characters are converted; 0 is a
    // failure.
    return n > 1 ? utf8(name, n - 1) : "";
}

} // namespace platform
