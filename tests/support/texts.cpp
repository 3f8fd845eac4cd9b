/*
 * Holds the texts that tests compare whole with a program's output, and counts how often one
 * string stands in another. The texts are written out here and not taken from the program, so a
 * change of wording there fails the comparison until it is made here too. banner() is also what
 * screen_of() expects at the start of a run's output.
 */
#include "support/texts.h"

namespace harness {

std::string banner() {
    return "Kelvane CLI v0.23\nGame Boy cartridge reader and flasher for the command line\n";
}

// Shares its first line with banner(), so a new version number has to be entered in both.
std::string german_banner() {
    return "Kelvane CLI v0.23\nLesen und Flashen von Game-Boy-Modulen auf der Kommandozeile\n";
}

std::string help_text() {
    // The text starts with the empty line that parts it from the banner. The literals are joined
    // as they stand, so each must bring its own line end, and the spaces that align the columns
    // are part of the comparison.
    return "\n"
           "USAGE:\n"
           "kelv <action> [options] [file]\n"
           "\n"
           "ACTIONS:\n"
           "--gui [dir]:    Show the reader in the browser; dir holds\n"
           "                its dumps (default: kelv in the documents)\n"
           "--status:       Show cartridge information\n"
           "--read-rom:     Read Cartridge ROM Memory (Game)\n"
           "--write-rom:    Write cartridge ROM Memory\n"
           "--erase-rom:    Clear cartridge ROM Memory\n"
           "--read-ram:     Read cartridge RAM Memory (Saves)\n"
           "--write-ram:    Write cartridge RAM Memory\n"
           "--erase-ram:    Clear cartridge RAM Memory\n"
           "--batch <dir>:  Dump every cartridge put in, into dir\n"
           "--list-backups: List the save backups, newest first\n"
           "--list:         List the FTDI devices on the USB bus\n"
           "--check:        Check a ROM image file (no device)\n"
           "--check-save:   Check a save file (no device)\n"
           "--camera-photos:\n"
           "                Save the photos of a Game Boy Camera save as PNG\n"
           "\n"
           "OPTIONS:\n"
           "--rom <num>:    ROM Size:\n"
           "                0=32Kb, 1=64Kb, 2=128Kb, 3=256Kb, 4=512Kb, 5=1Mb\n"
           "                6=2Mb, 7=4Mb, 8=8Mb\n"
           "--ram <num>:    RAM Size:\n"
           "                0=2KB, 1=8KB, 2=32KB, 3=128KB\n"
           "-autosize:      Read the size the cartridge header gives\n"
           "--dat <file>:   Identify images with this DAT file too\n"
           "--device <sel>: Use the reader with this serial number,\n"
           "                or this index from --list\n"
           "                (--batch: all, or a list A1,B2: several at once)\n"
           "-json:          Print JSON Lines for scripts instead of texts\n"
           "-nobackup:      Write or clear the RAM without a backup of the save\n"
           "-nocheck:       Write without checking that the image fits the cartridge\n"
           "-verify:        Read back and compare after a read or write\n"
           "-autoname:      Name a read's file after the dump; the file\n"
           "                argument names its directory\n"
           "-log:           Write a dump log beside a read's file\n"
           "--out <dir>:    Where --camera-photos writes\n"
           "                (default: beside the save)\n"
           "--scale <num>:  Pixels per camera pixel, 1 to 8\n"
           "                (default: 1)\n"
           "-force:         Replace files that exist\n"
           "--port <num>:   The port of --gui (default: a free one)\n"
           "--listen <adr>: Serve --gui on this address, not only on\n"
           "                this computer (127.0.0.1)\n"
           "-nobrowser:     --gui leaves the browser closed\n"
           "\n";
}

std::string no_device_text() {
    // Two lines, each with its line end. The backquotes and the list of device numbers are
    // compared like any other character.
    return "No FTDI device is on the USB bus (looked for 0403:6001, 6010, 6011, 6014 and 6015).\n"
           "Check the cable and the reader's power, and try another port; `lsusb` must list it.\n";
}

std::string no_bus_text() {
    // Two lines from three literals: the second ends in a space instead of a line end, and the
    // third goes on with its sentence.
    return "This machine has no USB bus visible to kelv (/sys/bus/usb shows no USB controller).\n"
           "Inside a container or a virtual machine, pass the reader (or its USB controller) "
           "through to it.\n";
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last match, not behind it, so "aa" is found three
    // times in "aaaa". An empty `what` matches at each position and at the end, which makes 4 for
    // "abc". The interrupt logic in the pipe runner asks only with a text that is not empty.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace harness
