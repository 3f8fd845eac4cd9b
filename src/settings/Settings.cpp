#include "settings/Settings.h"
#include "image/Header.h"

#include <climits>
#include <cstdlib>

namespace {

// A run's choices before its command line: the one place they are written.
struct Defaults {
    static constexpr int algorithm = 0;
    static constexpr int dap = 3;
    static constexpr int speed = 1;
    static constexpr bool showbbl = false;
    static constexpr int device_index = 0;
    static constexpr bool backup = true;
    static constexpr bool check = true;
    static constexpr bool verify = false;
    static constexpr bool autosize = false;
    static constexpr bool json = false;
    static constexpr bool slowlink = false;
    static constexpr bool autoname = false;
    static constexpr bool log = false;
    static constexpr int mbc = 0;
    static constexpr int flash_kb = 1024;
    static constexpr int ram_kb = 32;
};

} // namespace

// Set before any Settings is made, for the layers that read them without one.
int Settings::algorithm = Defaults::algorithm;
int Settings::dap = Defaults::dap;
int Settings::speed = Defaults::speed;
bool Settings::showbbl = Defaults::showbbl;
std::string& Settings::device_serial() {
    thread_local std::string serial;
    return serial;
}
thread_local int Settings::device_index = Defaults::device_index;
bool Settings::backup = Defaults::backup;
bool Settings::check = Defaults::check;
bool Settings::verify = Defaults::verify;
bool Settings::autosize = Defaults::autosize;
bool Settings::json = Defaults::json;
bool Settings::slowlink = Defaults::slowlink;
bool Settings::autoname = Defaults::autoname;
bool Settings::log = Defaults::log;

Settings::Settings() : mbc(Defaults::mbc), flash(Defaults::flash_kb), ram(Defaults::ram_kb) {
    algorithm = Defaults::algorithm;
    dap = Defaults::dap;
    speed = Defaults::speed;
    showbbl = Defaults::showbbl;
    device_serial().clear();
    device_index = Defaults::device_index;
    backup = Defaults::backup;
    check = Defaults::check;
    verify = Defaults::verify;
    autosize = Defaults::autosize;
    json = Defaults::json;
    slowlink = Defaults::slowlink;
    autoname = Defaults::autoname;
    log = Defaults::log;
}

int Settings::size_number(const char* text) {
    long n = std::strtol(text, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

bool Settings::whole_number(const char* text) {
    if (*text == '+' || *text == '-') text++;
    if (*text == '\0') return false;
    for (; *text != '\0'; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// No cartridge holds more than 8 MB: above 8 a read would only bring mirrored
// data for hours, and below 0 there is no whole bank. Such a value leaves the
// size alone.
void Settings::setFlash(int n) {
    if (n < 0 || n >= header::ROM_STEPS) return;
    flash = static_cast<int>(header::rom_step_bytes(n) / 1024);
}

void Settings::setRam(int n) {
    switch (n) {
    case 0: ram = 2; break;
    case 1: ram = 8; break;
    case 2: ram = 32; break;
    case 3: ram = 128; break;
    default: break;
    }
}
