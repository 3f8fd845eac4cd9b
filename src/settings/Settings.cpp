#include "settings/Settings.h"

#include <climits>
#include <cmath>
#include <cstdlib>

int Settings::algorythm = 0;
int Settings::dap = 3;
int Settings::speed = 1;
bool Settings::showbbl = false;
std::string& Settings::device_serial() {
    static std::string serial;
    return serial;
}
int Settings::device_index = 0;
bool Settings::backup = true;
bool Settings::check = true;
bool Settings::verify = false;
bool Settings::autosize = false;
bool Settings::json = false;
bool Settings::slowlink = false;
bool Settings::autoname = false;
bool Settings::log = false;

Settings::Settings() : mbc(0), flash(512), ram(8) {
    algorythm = 0;
    dap = 3;
    speed = 1;
    showbbl = false;
    device_serial().clear();
    device_index = 0;
    backup = true;
    check = true;
    verify = false;
    autosize = false;
    json = false;
    slowlink = false;
    autoname = false;
    log = false;
}

int Settings::size_number(const char* text) {
    long n = std::strtol(text, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// Above 15 the bank count no longer fits the start packet's two bytes (and above
// 25 the size in KB not an int), and below 0 there is no whole bank: such a
// value leaves the size alone.
void Settings::setFlash(int n) {
    if (n < 0 || n > 15) return;
    flash = 32 * static_cast<int>(std::pow(2.0, n));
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
