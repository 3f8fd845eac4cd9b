// The choices of one run: what the command line asked for, on top of the
// compiled-in defaults. Nothing here is read from the environment or kept.
#pragma once

#include <string>

class Settings {
public:
    Settings();

    // The number of a --rom or --ram value, read as atoi reads it, except that
    // one past the int range stays past it instead of wrapping round.
    static int size_number(const char* text);
    // Digits with an optional sign, nothing else: what a size option takes.
    static bool whole_number(const char* text);
    void setFlash(int n);
    int getFlash() const { return flash; }
    void setRam(int n);
    int getRam() const { return ram; }
    void setMbc(int n) { mbc = n; }
    int getMbc() const { return (mbc == 5 || mbc == 6) ? 5 : mbc; }

    static int algorithm;
    static int dap;
    static int speed;
    static bool showbbl;
    // The reader to open: by serial number when one is set, else by index.
    // Each thread's own, as a station of readers opens one on each.
    static std::string& device_serial(); // a function: the constructor may run first
    static thread_local int device_index;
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
    // -slowlink: the chip's latency timer at 2 ms and no event character, for a
    // chip or driver that misbehaves with the quick link.
    static bool slowlink;
    // -autoname: a read names its file after the dump; -log: a dump log beside it.
    static bool autoname;
    static bool log;

private:
    int mbc;
    int flash;
    int ram;

public:
    std::string filename;
    // The last argument was a name the command line knows or an option's value,
    // not a file name.
    bool file_is_option = false;
    // For --batch: where the dumps go.
    std::string batch_dir;
    // A DAT file named on the command line, besides the lists found on the machine.
    std::string dat;
    // For --camera-photos: where the pictures go (empty: beside the save), the
    // --scale text as given, and whether files that exist are replaced.
    std::string out_dir;
    std::string scale;
    bool force = false;
    // For --gui: the library folder (empty: the default one), --port as
    // given, --listen, and whether the browser is opened (-nobrowser: not).
    std::string gui_dir;
    std::string gui_port;
    std::string gui_listen;
    bool gui_browser = true;
    // The first option whose value was no whole number, and that value: the
    // run is refused before anything is touched.
    std::string bad_option;
    std::string bad_value;
};

extern Settings* settings;
