// The choices of one run: what the command line asked for, on top of the
// compiled-in defaults. Nothing here is read from the environment or kept.
#pragma once

#include <string>

class Settings {
public:
    Settings();

    void setFlash(int n);
    int getFlash() const { return flash; }
    void setRam(int n);
    int getRam() const { return ram; }
    void setMbc(int n) { mbc = n; }
    int getMbc() const { return (mbc == 5 || mbc == 6) ? 5 : mbc; }

    static int algorythm;
    static int dap;
    static int speed;
    static bool showbbl;
    // The reader to open: by serial number when one is set, else by index.
    static std::string& device_serial(); // a function: the constructor may run first
    static int device_index;
    // A copy of the save is kept before it is overwritten or cleared.
    static bool backup;
    // A write first checks that the image fits the cartridge (-nocheck: not).
    static bool check;
    // Every transfer is proved by a second read.
    static bool verify;
    // The ROM and RAM reads take their size from the cartridge header.
    static bool autosize;
    // -json: standard output is JSON Lines for scripts.
    static bool json;

private:
    int mbc;
    int flash;
    int ram;

public:
    std::string filename;
    // A DAT file named on the command line, besides the lists found on the machine.
    std::string dat;
    // For --camera-photos: where the pictures go (empty: beside the save), the
    // --scale text as given, and whether files that exist are replaced.
    std::string out_dir;
    std::string scale;
    bool force = false;
};

extern Settings* settings;
