#!/usr/bin/env python3
"""Runs two emulator-backed builds over the same command lines and says where they differ.

    tools/compare-runs.py OLD_KELV_EMU NEW_KELV_EMU [--only NAME ...] [--keep DIR]
    tools/compare-runs.py build/kelv-emu build-windows/kelv-emu.exe --wine WINE
    tools/compare-runs.py build/kelv-emu build-windows/kelv.exe --wine WINE --dll DLL

Each case runs in a fresh directory of its own with its own HOME and XDG_* directories, so
nothing of the user's is read or written. Compared per case: the exit status, standard output,
standard error, every file the run left (names and contents, the save backups included) and the
wire transcript without its times. A layout change or a port must leave all of them equal; a
case that is meant to differ is named on the command line with --skip.

With --wine the new program is a Windows build run under Wine (WINEPREFIX from the
environment). Its case directories are given to it as Windows paths (Z:/...), and what
Windows must do differently is compared as WINDOWS_DIFFERS says, case by case, and what only
Windows does (WINDOWS_CASES) is checked on the Windows side alone against what it must give.
With --dll the new program is the real kelv.exe, and DLL the emulator built as ftd2xx.dll,
copied beside it.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROM_64K = "rom-generate 64\n"
RAM_8K = "ram-generate 8\n"
CAMERA_TITLE = "header 134 47 41 4D 45 42 4F 59 43 41 4D 45 52 41\nheader 147 FC\nheader 149 04\n"

# name, arguments, scenario, files written first {name: bytes}, extra environment
CASES = [
    ("help", ["--help"], "", {}, {}),
    ("help-de", ["--help"], "", {}, {"LANG": "de_DE.UTF-8"}),
    ("version", ["--version"], "", {}, {}),
    ("no-action", [], "", {}, {}),
    ("no-action-de", ["-lowspeed"], "", {}, {"LANG": "de_DE.UTF-8"}),
    ("status", ["--status"], "", {}, {}),
    ("status-bbl", ["--status", "-showbbl"], "", {}, {}),
    ("status-de", ["--status"], "", {}, {"LANG": "de_DE.UTF-8"}),
    ("status-json", ["--status", "-json"], "", {}, {}),
    ("status-absent", ["--status"], "absent\n", {}, {}),
    ("status-absent-de", ["--status"], "absent\n", {}, {"LANG": "de_DE.UTF-8"}),
    ("status-no-logo", ["--status"], "logo 0\n", {}, {}),
    ("rom-size", ["--get-rom-size"], "", {}, {}),
    ("ram-size", ["--get-ram-size"], "", {}, {}),
    ("read-rom", ["--read-rom", "--rom", "1", "game"], ROM_64K, {}, {}),
    ("read-rom-de", ["--read-rom", "--rom", "1", "spiel"], ROM_64K, {}, {"LANG": "de_DE.UTF-8"}),
    ("read-rom-cut", ["--read-rom", "--rom", "0", "game"], ROM_64K, {}, {}),
    ("read-rom-json", ["--read-rom", "--rom", "1", "-json", "game"], ROM_64K, {}, {}),
    ("read-rom-verify", ["--read-rom", "--rom", "1", "-verify", "game"], ROM_64K, {}, {}),
    ("read-rom-autosize", ["--read-rom", "-autosize", "game"], ROM_64K, {}, {}),
    ("read-rom-silent", ["--read-rom", "--rom", "1", "game"], ROM_64K + "fault start 10 silence\n", {}, {}),
    ("read-rom-no-name", ["--read-rom"], "", {}, {}),
    # The reader pulled out mid-read: the earlier file stays, the run says so.
    ("read-rom-pulled", ["--read-rom", "--rom", "1", "game"], ROM_64K + "fault slice 1 20 1 unplug\n",
     {"game.gb": "an earlier dump"}, {}),
    ("read-ram", ["--read-ram", "--ram", "1", "save"], RAM_8K, {}, {}),
    ("read-ram-2k", ["--read-ram", "--ram", "0", "save"], "ram-generate 2\n", {}, {}),
    ("read-ram-verify-flip", ["--read-ram", "--ram", "1", "-verify", "save"],
     RAM_8K + "read-flip 2 100 01\n", {}, {}),
    ("write-rom", ["--write-rom", "image.gb"], "flash-erased 1024\n", {"image.gb": "ROM32"}, {}),
    ("write-rom-verify", ["--write-rom", "-verify", "image.gb"], "flash-erased 1024\n",
     {"image.gb": "ROM32"}, {}),
    ("write-rom-odd-size", ["--write-rom", "image.gb"], "", {"image.gb": b"\x00" * 1000}, {}),
    ("write-rom-missing", ["--write-rom", "missing.gb"], "", {}, {}),
    ("write-ram", ["--write-ram", "save.sav"], RAM_8K, {"save.sav": "RAM8"}, {}),
    ("write-ram-nobackup", ["--write-ram", "-nobackup", "save.sav"], RAM_8K, {"save.sav": "RAM8"}, {}),
    ("write-ram-de", ["--write-ram", "save.sav"], RAM_8K, {"save.sav": "RAM8"}, {"LANG": "de_DE.UTF-8"}),
    ("write-ram-pulled-de", ["--write-ram", "save.sav"], RAM_8K + "fault slice 0 9 1 delay 0\n"
     "fault slice 0 9 1 replug 0\n", {"save.sav": "RAM8"}, {"LANG": "de_DE.UTF-8"}),
    ("erase-rom", ["--erase-rom"], "", {}, {}),
    ("erase-ram", ["--erase-ram", "--ram", "1"], RAM_8K, {}, {}),
    ("list-backups-empty", ["--list-backups"], "", {}, {}),
    ("check", ["--check", "image.gb"], "", {"image.gb": "ROM32"}, {}),
    ("check-json", ["--check", "-json", "image.gb"], "", {"image.gb": "ROM32"}, {}),
    ("check-bad", ["--check", "image.gb"], "", {"image.gb": b"\x00" * 32768}, {}),
    ("list", ["--list"], "", {}, {}),
    ("list-none", ["--list"], "absent\n", {}, {}),
    ("device-unknown", ["--status", "--device", "NOPE"], "", {}, {}),
    ("read-ram-accents", ["--read-ram", "--ram", "1", "Pokémon"], RAM_8K, {}, {}),
    ("read-ram-replace", ["--read-ram", "--ram", "1", "save"], RAM_8K, {"save.sav": "an older save"},
     {}),
    ("read-rom-autoname", ["--read-rom", "--rom", "1", "-autoname", "dumps"], ROM_64K,
     {"dumps/.keep": ""}, {}),
    ("check-save", ["--check-save", "save.sav"], "", {"save.sav": "RAM8"}, {}),
    ("list-backups", ["--list-backups"], "",
     {".state/kelv/backups/KELV_DEMO-20231114-221320.sav": "RAM8"}, {}),
    ("write-ram-accents", ["--write-ram", "Pokémon.sav"], RAM_8K, {"Pokémon.sav": "RAM8"}, {}),
    ("device-serial", ["--read-ram", "--ram", "1", "--device", "B2", "save"],
     RAM_8K + "reader A1 yes\nreader B2 yes\n", {}, {}),
    ("device-index", ["--status", "--device", "1"], "reader A1 yes\nreader B2 yes\n", {}, {}),
    ("device-busy", ["--status"], "reader A1 busy\n", {}, {}),
    # With --dll: no ftd2xx.dll beside kelv.exe, which the emulator plays as `no-driver`.
    ("no-driver", ["--status"], "no-driver\n", {}, {}, "no-dll"),
    ("no-driver-de", ["--list"], "no-driver\n", {}, {"LANG": "de_DE.UTF-8"}, "no-dll"),
    # A target the user may not write: Linux runs it as an unprivileged user.
    ("read-ram-read-only", ["--read-ram", "--ram", "1", "locked"], RAM_8K,
     {"locked.sav": "RAM8"}, {}, "read-only"),
    # Ctrl-C in the fourth slice: the emulator raises it on Linux; under Wine it comes from
    # outside, as SIGINT to the Wine process, which Wine hands to the console handler.
    ("read-rom-ctrl-c", ["--read-rom", "--rom", "1", "game"], ROM_64K + "fault slice 0 3 1 INTERRUPT\n",
     {"game.gb": "an earlier dump"}, {}, "interrupt"),
]

# Cases with no Linux twin: what only Windows does with paths, device names and Ctrl-C,
# checked against what Windows must give. @WDIR@ in the arguments, the environment and
# the expected texts is the case's folder as Windows writes it (Z:\\...). An environment
# value None removes the variable. Expected: the exit status, patterns that standard
# output must hold (regular expressions), files that must be there and ones that must
# not (shell patterns, relative to the case's folder), and "wire": False for a run that
# must not open the reader. With "interrupt": (text, seconds) the program gets SIGINT that
# long after its output shows the text.
def dat(*names):
    """A DAT file naming the 32 KB image ROM32 once per name (made when it is written)."""
    def text():
        import zlib
        from xml.sax.saxutils import quoteattr
        rom = rom32()
        games = "".join('<game name=%s><rom name="x.gb" size="%d" crc="%08x" sha1="%s"/></game>'
                        % (quoteattr(n), len(rom), zlib.crc32(rom), hashlib.sha1(rom).hexdigest())
                        for n in names)
        return '<?xml version="1.0"?>\n<datafile>%s</datafile>\n' % games
    return text


def autoname(name, dat_name, dumped, escaped=None):
    """-autoname of ROM32 named by a DAT entry `dat_name`: the dump must be `dumped` in the
    folder given, and nothing named `escaped` anywhere above it."""
    above = [up + escaped + ext for up in ("", "../", "../../", "../../../")
             for ext in (".gb", ".gb.log.json")] if escaped else []
    return ("autoname-" + name, ["--read-rom", "--rom", "0", "--dat", "names.dat", "-autoname", "dumps"],
            "rom image.gb\n", {"image.gb": "ROM32", "names.dat": dat(dat_name), "dumps/.keep": ""},
            {}, {"status": 0, "files": ["dumps/" + dumped, "dumps/" + dumped + ".log.json"],
                 "absent": above + ["dumps/.kelv-dump-*"]})


def device(name, args):
    return ("device-" + name, args, RAM_8K, {}, {},
            {"status": 1, "stdout": [r">Cannot write .+: Windows keeps this name for a device"],
             "wire": False, "absent": ["*.sav", "*.gb"]})


BATCH_BOX = ("cartridge 2\nrom-generate 32\nheader 134 42 52 41 56 4F\nread-flip 2 0x200 01\n"
             "empty 100000\n")
BATCH_SEEN = {"status": 1, "stdout": [r"Dumped in this batch:", r"\n1 cartridge, 1 failed\."]}

WINDOWS_CASES = [
    # Backslashes, drive letters, .\ and ..\ wherever a path is split.
    ("camera-backslash", ["--camera-photos", "cam\\camera.sav"], "", {"cam/camera.sav": "CAMERA"},
     {}, {"status": 0, "stdout": [r"cam\\camera-photo-01\.png\n"],
          "files": ["cam/camera-photo-01.png", "cam/camera-face.png"], "absent": ["cam/*\\*"]}),
    ("camera-drive", ["--camera-photos", "@WDIR@\\My Games\\camera.sav"], "",
     {"My Games/camera.sav": "CAMERA"}, {},
     {"status": 0, "stdout": [r"@WDIR@\\My Games\\camera-photo-01\.png\n"],
      "files": ["My Games/camera-photo-01.png"]}),
    ("camera-dot", ["--camera-photos", ".\\cam\\camera.sav"], "", {"cam/camera.sav": "CAMERA"}, {},
     {"status": 0, "stdout": [r"\.\\cam\\camera-photo-01\.png\n"], "files": ["cam/camera-photo-01.png"]}),
    ("camera-dot-dot", ["--camera-photos", "..\\camera-dot-dot\\cam\\camera.sav"], "",
     {"cam/camera.sav": "CAMERA"}, {},
     {"status": 0, "stdout": [r"\.\.\\camera-dot-dot\\cam\\camera-photo-01\.png\n"],
      "files": ["cam/camera-photo-01.png"]}),
    ("camera-out", ["--camera-photos", "--out", "Bilder4", "cam\\camera.sav"], "",
     {"cam/camera.sav": "CAMERA"}, {},
     {"status": 0, "stdout": [r"Bilder4\\camera-photo-01\.png\n"],
      "files": ["Bilder4/camera-photo-01.png"], "absent": ["Bilder4/*\\*"]}),
    ("replace-backslash", ["--read-ram", "--ram", "1", "sub\\save"], RAM_8K,
     {"sub/save.sav": "an older save"}, {},
     {"status": 0, "files": ["sub/save.sav"], "absent": ["sub/.*", ".*", "sub\\*"]}),
    ("replace-drive", ["--read-ram", "--ram", "1", "@WDIR@\\sub\\save"], RAM_8K,
     {"sub/save.sav": "an older save"}, {}, {"status": 0, "absent": ["sub/.*"]}),
    ("replace-dot", ["--read-ram", "--ram", "1", ".\\save"], RAM_8K, {"save.sav": "an older save"},
     {}, {"status": 0, "absent": [".*"]}),
    ("replace-dot-dot", ["--read-ram", "--ram", "1", "..\\replace-dot-dot\\save"], RAM_8K,
     {"save.sav": "an older save"}, {}, {"status": 0, "absent": [".*", "../.*"]}),
    ("unverified-backslash", ["--read-ram", "--ram", "1", "-verify", "sub\\save"],
     RAM_8K + "read-flip 2 100 01\n", {"sub/.keep": ""}, {},
     {"status": 1, "stdout": [r"sub\\save\.sav\.unverified"], "files": ["sub/save.sav.unverified"]}),
    ("autoname-backslash", ["--read-rom", "--rom", "1", "-autoname", "dumps\\roms\\"], ROM_64K,
     {"dumps/roms/.keep": ""}, {},
     {"status": 0, "stdout": [r"The dump is named dumps\\roms\\[A-Z0-9_]+-[0-9a-f]{8}\.gbc?\n",
                              r"Dump log: dumps\\roms\\[^/\n]+\.gbc?\.log\.json\n"],
      "files": ["dumps/roms/*.gb*", "dumps/roms/*.log.json"], "absent": ["dumps/roms/.kelv-*"]}),
    ("autoname-drive", ["--read-rom", "--rom", "1", "-autoname", "@WDIR@\\dumps"], ROM_64K,
     {"dumps/.keep": ""}, {},
     {"status": 0, "stdout": [r"The dump is named @WDIR@\\dumps\\[A-Z0-9_]+-[0-9a-f]{8}\.gbc?\n"],
      "files": ["dumps/*.gb*"], "absent": ["dumps/.kelv-*"]}),
    ("autoname-dot-dot", ["--read-rom", "--rom", "1", "-autoname", "..\\autoname-dot-dot\\dumps"],
     ROM_64K, {"dumps/.keep": ""}, {},
     {"status": 0, "stdout": [r"The dump is named \.\.\\autoname-dot-dot\\dumps\\[A-Z0-9_]+-"],
      "files": ["dumps/*.gb*"], "absent": ["dumps/.kelv-*"]}),
    # Paths kelv makes are shown with backslashes, the backup and DAT folders too.
    ("backup-backslash", ["--write-ram", "save.sav"], RAM_8K, {"save.sav": "RAM8"},
     {"XDG_STATE_HOME": "@WDIR@\\state"},
     {"status": 0, "stdout": [r"Save backed up to @WDIR@\\state\\kelv\\backups\\KELV_DEMO-\d{8}-\d{6}\.sav\n"],
      "files": ["state/kelv/backups/KELV_DEMO-*.sav"]}),
    ("backup-slashes-shown", ["--write-ram", "save.sav"], RAM_8K, {"save.sav": "RAM8"}, {},
     {"status": 0, "stdout": [r"Save backed up to @WDIR@\\\.state\\kelv\\backups\\KELV_DEMO-[^/]+\.sav\n"]}),
    ("dat-folder-shown", ["--check", "image.gb"], "", {"image.gb": "ROM32"},
     {"XDG_DATA_HOME": "@WDIR@\\data\\"},
     {"status": 0, "stdout": [r"put DAT files in @WDIR@\\data\\kelv\\dat\)"]}),
    ("dat-folder-backslash", ["--check", "image.gb"], "",
     {"image.gb": "ROM32", "data/kelv/dat/names.dat": dat("Found Through Backslashes")},
     {"XDG_DATA_HOME": "@WDIR@\\data"},
     {"status": 0, "stdout": [r"Found Through Backslashes",
                              r"@WDIR@\\data\\kelv\\dat\\names\.dat"]}),
    ("autoname-json", ["--read-rom", "--rom", "0", "-json", "--dat", "names.dat", "-autoname", "dumps"],
     "rom image.gb\n", {"image.gb": "ROM32", "names.dat": dat("Json Game"), "dumps/.keep": ""}, {},
     {"status": 0, "stdout": [r'"file":"dumps\\\\Json Game\.gb"',
                              r'"log":"dumps\\\\Json Game\.gb\.log\.json"']}),
    # Device names are refused before the reader is opened.
    device("aux", ["--read-ram", "aux"]),
    device("nul", ["--read-ram", "NUL"]),
    device("com1", ["--read-rom", "COM1"]),
    device("con-gb", ["--read-rom", "con.gb"]),
    device("lpt1-sav", ["--read-ram", "LPT1.sav"]),
    device("trailing-dot", ["--read-ram", "prn."]),
    device("trailing-space", ["--read-ram", "aux .sav"]),
    device("in-folder", ["--read-ram", "sub\\Com9.sav"]),
    device("autosize", ["--read-rom", "-autosize", "nul"]),
    # -autoname's names: no way out of the folder, nothing Windows cannot hold.
    autoname("traversal", "x\\..\\..\\up", "x_.._.._up.gb", "up"),
    autoname("leading-traversal", "..\\..\\..\\escaped", "_.._.._escaped.gb", "escaped"),
    autoname("reserved-characters", 'A?B*C|D"E<F>G:H', "A_B_C_D_E_F_G_H.gb"),
    autoname("trailing-dot", "Game Vol.", "Game Vol_.gb"),
    autoname("trailing-space", "Game ", "Game_.gb"),
    autoname("device", "AUX", "AUX_.gb"),
    autoname("device-extension", "nul.x", "nul_.x.gb"),
    ("autoname-save-title-device", ["--read-ram", "--ram", "1", "-autoname", "dumps"],
     RAM_8K + "header 134 43 4F 4E 00 00 00 00 00 00 00 00 00 00 00 00 00\n", {"dumps/.keep": ""},
     {}, {"status": 0, "stdout": [r"The dump is named dumps\\CON_\.sav\n"],
          "files": ["dumps/CON_.sav"], "absent": ["dumps/CON.sav", "dumps/.kelv-dump-*"]}),
    # Upper-case suffixes count on Windows.
    ("upper-gb", ["--read-rom", "--rom", "1", "TETRIS.GB"], ROM_64K, {}, {},
     {"status": 0, "files": ["TETRIS.GB"], "absent": ["TETRIS.GB.gb"]}),
    ("upper-sav", ["--read-ram", "--ram", "1", "SAVE.SAV"], RAM_8K, {}, {},
     {"status": 0, "files": ["SAVE.SAV"], "absent": ["SAVE.SAV.sav"]}),
    ("upper-gbc", ["--read-rom", "--rom", "1", "game.GBC"], ROM_64K, {}, {},
     {"status": 0, "files": ["game.GBC"], "absent": ["game.GBC.gb"]}),
    # A reader another program holds, whose serial the driver does not tell.
    ("device-hidden-busy", ["--status", "--device", "B2"], "reader A1 yes\nreader B2 busy\n", {},
     {}, {"status": 1, "stdout": [r'>No free reader "B2"',
                                  r"The reader at USB location 0x1002 is in use by another program\."],
          "wire": False}, "dll"),
    # Ctrl-C while the batch waits for the next cartridge, after one failed.
    ] + [("batch-ctrl-c-%s" % str(delay).replace(".", "_"), ["--batch", "box"], BATCH_BOX,
          {"box/.keep": ""}, {},
          dict(BATCH_SEEN, interrupt=("Take the cartridge out", delay))) for delay in (0, 0.3, 1.1, 2.5)] + [
    ("batch-ctrl-c-ten-seconds", ["--batch", "box"], BATCH_BOX, {"box/.keep": ""}, {},
     dict(BATCH_SEEN, interrupt=("", 10))),
    # The batch's folder with a backslash: the table names the dump alone.
    ("batch-backslash", ["--batch", "box\\"],
     "cartridge 3\nrom-generate 32\nheader 134 41 4C 50 48 41" + " 00" * 11 + "\nheader 147 00 00 00\n"
     "empty 100000\n", {"box/.keep": ""},
     {}, {"status": 0, "stdout": [r"Dumping every cartridge put in into box;",
                                  r"\nCartridge 1: ALPHA-[0-9a-f]{8}\.gb, 32 KB,",
                                  r"\n  1    ALPHA-[0-9a-f]{8}\.gb "],
          "files": ["box/ALPHA*.gb"], "interrupt": ("Take the cartridge out", 0.5)}),
    # Two readers at once, B2 pulled and back mid-dump; each reader's box ends in a reader
    # that stops answering, which ends the station on its own. The emulator only ("emu"):
    # the real program sleeps on the real clock, which does not bring the DLL's reader back.
    ("batch-station", ["--batch", "box", "--device", "all"],
     "reader A1 yes\nreader B2 yes\nfor A1\ncartridge 10\nrom-generate 64\ncartridge 50\n"
     "fault status silence\nfor B2\ncartridge 10\nrom-generate 128\nfault slice 2 10 1 replug 2000\n"
     "cartridge 50\nfault status silence\n", {"box/.keep": ""},
     {}, {"status": 1, "stdout": [r"\nB2: The reader was disconnected: waiting for it\.\r?\n",
                                  r"\nB2: The reader is back; the batch goes on\.\r?\n",
                                  r"\nA1: Cartridge 1: KELV_DEMO-028c753f\.gbc, 64 KB,",
                                  r"\n  1    B2      KELV DEMO ",
                                  r"\n3 cartridges, 1 failed\."],
          "files": ["box/KELV_DEMO-028c753f.gbc", "box/KELV_DEMO-3789619f.gbc",
                    "box/KELV_DEMO-3789619f.sav"], "absent": ["box/.kelv-*"]}, "emu"),
]

# What a Windows build must do otherwise, by case: each entry names the case, the part that
# differs and why. Everything else must be byte for byte the same. With --dll the new side
# is the real kelv.exe, so the listed parts differ for it alone. Where a text follows the
# reason, the Windows side must show it.
WINDOWS_DIFFERS = {
    # D2XX's device list has no bus, address or manufacturer: the line gives the driver's
    # location instead.
    ("list", "stdout", "dll"): ("the driver's device list",
                                "\n0: 0403:6001, FT232R USB UART, serial KELV0001, USB location 0x"),
    ("device-unknown", "stdout", "dll"): ("the driver's device list",
                                          "\n  0: 0403:6001, FT232R USB UART, serial KELV0001, "),
    # A busy reader is named by its location in the driver's list, not by a /dev node.
    ("device-busy", "stdout", "dll"): ("the reader named by the driver's location",
                                       "\nThe reader at USB location 0x"),
    # Windows writes the paths it makes with backslashes.
    ("read-rom-autoname", "stdout", "emu"): ("Windows' separator", "The dump is named dumps\\KELV_DEMO"),
    ("read-rom-autoname", "stdout", "dll"): ("Windows' separator", "The dump is named dumps\\KELV_DEMO"),
    # The emulator on Linux records its closing; without a DLL there is nothing to record.
    ("no-driver", "wire", "dll"): "no ftd2xx.dll, so no transcript",
    ("no-driver-de", "wire", "dll"): "no ftd2xx.dll, so no transcript",
}

# Files whose presence is compared but not their bytes, on every Windows run: the dump-list
# index holds the MAME lists on Linux only (Windows has none), and each system's paths.
WINDOWS_OPAQUE_FILES = {".cache/kelv/dumplists.sqlite": "the MAME lists and the paths"}

# Lines that say the same thing in each system's words, masked alike on both sides: Linux
# has MAME's lists (or tells to install them), Windows has none and names its DAT folder.
SYSTEM_LINES = [
    ("no MAME lists on Windows",
     re.compile(r"^(Not found in the dump lists\.|In den Dump-Listen nicht gefunden\."
                r"|Not identified: no dump list found \(install mame-data, .*\)"
                r"|Nicht erkannt: keine Dump-Liste gefunden \(mame-data installieren .*\))$",
                re.M),
     re.compile(r"^(Not identified: no dump list found \(put DAT files in @DIR@/\.data/kelv/dat\)"
                r"|Nicht erkannt: keine Dump-Liste gefunden \(DAT-Dateien in @DIR@/\.data/kelv/dat"
                r" ablegen\))$", re.M)),
]

# What the real kelv.exe takes from the real clock where the emulator's clock is virtual:
# the names of save backups and a transfer's rate. Both are masked before comparing.
REAL_CLOCK = [
    (re.compile(r"-\d{8}-\d{6}(-\d+)?\.sav"), "-@TIME@.sav"),
    (re.compile(r'"bytes_per_second":[0-9null]+,"seconds_left":[0-9null]+'),
     '"bytes_per_second":@RATE@,"seconds_left":@LEFT@'),
    (re.compile(r'"date": "[0-9T:-]+Z"'), '"date": "@DATE@"'),
]


def rom32():
    """A 32 KB image whose header is well formed enough to check and write."""
    data = bytearray((i * 7 + 3) & 0xFF for i in range(32768))
    logo = bytes.fromhex(
        "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
        "BBBB67636E0EECCCDDDC999FBBB9333E")
    data[0x104:0x134] = logo
    data[0x134:0x144] = b"COMPARE".ljust(16, b"\x00")
    data[0x147] = 0
    data[0x148] = 0
    data[0x149] = 0
    check = 0
    for b in data[0x134:0x14D]:
        check = (check - b - 1) & 0xFF
    data[0x14D] = check
    total = sum(data) - data[0x14E] - data[0x14F]
    data[0x14E] = (total >> 8) & 0xFF
    data[0x14F] = total & 0xFF
    return bytes(data)


def camera_save():
    """128 KB of a Game Boy Camera's save: photo 1 in slot 1, both album copies right."""
    data = bytearray(131072)
    slots = bytes([0] + [0xFF] * 29)
    total, x = 0x2F, 0x15
    for b in slots:
        total, x = (total + b) & 0xFF, x ^ b
    for at in (0x11B2, 0x11D7):
        data[at:at + 30] = slots
        data[at + 30:at + 37] = b"Magic" + bytes([total, x])
    return bytes(data)


def contents(spec):
    if spec == "ROM32":
        return rom32()
    if spec == "CAMERA":
        return camera_save()
    if callable(spec):
        return spec().encode()
    if spec == "RAM8":
        return bytes((i * 13 + 5) & 0xFF for i in range(8192))
    return spec if isinstance(spec, bytes) else spec.encode()


def without_times(transcript):
    return [line.split(" ", 1)[1] if " " in line else line for line in transcript.splitlines()]


def windows_path(path):
    """The path as a Windows program under Wine sees it: drive Z: is the root."""
    return "Z:" + path


def masked(t, against):
    """The text without what differs by design between any two runs, and for the real
    kelv.exe (`against` "dll") without what the real clock gives."""
    # Two builds come from two checkouts, or the same one before and after a change.
    t = re.sub(r"\(git [0-9a-f]+(-dirty)?\)", "(git @REVISION@)", t)
    t = re.sub(r'"git": "[0-9a-f]+(-dirty)?"', '"git": "@REVISION@"', t)
    # A temporary file's name is random by design.
    t = re.sub(r"\.kelv-dump-[A-Za-z0-9]{6}", ".kelv-dump-@RANDOM@", t)
    for pattern, mask in REAL_CLOCK if against == "dll" else []:
        t = pattern.sub(mask, t)
    return t


def interrupted(command, work, env, shown=None, delay=0.5):
    """Runs a Windows program and sends its Wine process SIGINT once the read has begun, or
    `delay` seconds after its output shows the text `shown`."""
    with open(os.path.join(work, ".out"), "wb") as out, open(os.path.join(work, ".err"), "wb") as err:
        p = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err)
        deadline = time.time() + 60
        def ready():
            if shown is not None:
                with open(os.path.join(work, ".out"), "rb") as f:
                    return shown.encode() in f.read()
            # The read's temporary file beside the target says the transfer is under way.
            return any(".kelv-" in n for n in os.listdir(work))
        while p.poll() is None and time.time() < deadline and not ready():
            time.sleep(0.05)
        time.sleep(delay)
        for pid in subprocess.run(["pgrep", "-f", command[1]], capture_output=True,
                                  text=True).stdout.split():
            os.kill(int(pid), signal.SIGINT)
        p.wait(timeout=120)
    with open(os.path.join(work, ".out"), "rb") as out, open(os.path.join(work, ".err"), "rb") as err:
        result = subprocess.CompletedProcess(command, p.returncode, out.read(), err.read())
    os.remove(os.path.join(work, ".out"))
    os.remove(os.path.join(work, ".err"))
    return result


def run(program, case, root, wine=None, dll=None, against=None):
    """One case; `against` says what the other side is ("emu" or "dll" for a Windows build),
    so that both sides mask alike."""
    name, args, scenario, files, env_extra = case[:5]
    marks = case[5:]
    expect = marks[0] if marks and isinstance(marks[0], dict) else {}
    work = os.path.join(root, name)
    os.makedirs(work)
    here = windows_path(work).replace("/", "\\")
    args = [a.replace("@WDIR@", here) for a in args]
    env_extra = {k: v if v is None else v.replace("@WDIR@", here) for k, v in env_extra.items()}
    for fname, spec in files.items():
        os.makedirs(os.path.dirname(os.path.join(work, fname)), exist_ok=True)
        with open(os.path.join(work, fname), "wb") as f:
            f.write(contents(spec))
    for fname in files:
        if "read-only" in marks:
            os.chmod(os.path.join(work, fname), 0o444)
    command = [program] + args
    if "read-only" in marks and not wine and os.geteuid() == 0:
        # Root writes anything: the case is only meaningful for a user.
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        at = work
        while at != os.path.dirname(at):
            os.chmod(at, os.stat(at).st_mode | 0o755)
            at = os.path.dirname(at)
        os.chmod(work, 0o777)
    if "interrupt" in marks:
        scenario = scenario.replace("INTERRUPT", "pause 5000" if wine else "signal INT")
    if wine:
        # A program of its own in each case directory, with the test DLL beside it.
        local = os.path.join(work, ".bin")
        os.makedirs(local)
        shutil.copy(program, local)
        catalogues = os.path.join(os.path.dirname(program), "locale")
        if os.path.isdir(catalogues):
            shutil.copytree(catalogues, os.path.join(local, "locale"))
        if dll and "no-dll" not in marks:
            shutil.copy(dll, local)
        command = [wine, os.path.join(local, os.path.basename(program))] + args
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "KELV_", "XDG_")) and k not in ("LANG", "LANGUAGE", "COLUMNS")}
    place = windows_path if wine else (lambda p: p)
    env.update({"HOME": os.path.join(work, ".home"), "XDG_STATE_HOME": place(os.path.join(work, ".state")),
                "XDG_DATA_HOME": place(os.path.join(work, ".data")),
                "XDG_CACHE_HOME": place(os.path.join(work, ".cache")),
                "XDG_CONFIG_HOME": place(os.path.join(work, ".config")), "LANG": "C.UTF-8",
                "KELV_EMU_TRANSCRIPT": place(os.path.join(work, ".transcript"))})
    if wine:
        env.update({"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    if scenario:
        path = os.path.join(work, ".scenario")
        with open(path, "w") as f:
            f.write(scenario)
        env["KELV_EMU_SCENARIO"] = place(path)
    env.update(env_extra)
    env = {k: v for k, v in env.items() if v is not None}
    if "interrupt" in expect:
        p = interrupted(command, work, env, *expect["interrupt"])
    elif "interrupt" in marks and wine:
        p = interrupted(command, work, env)
    else:
        p = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
    transcript = ""
    tpath = os.path.join(work, ".transcript")
    if os.path.exists(tpath):
        with open(tpath, errors="replace") as f:
            transcript = f.read()
    made = {}
    for top, dirs, names in os.walk(work):
        dirs[:] = [d for d in dirs if d != ".bin"]
        for n in names:
            full = os.path.join(top, n)
            rel = os.path.relpath(full, work)
            if rel in (".transcript", ".scenario") or rel in files and files[rel] is not None and \
                    open(full, "rb").read() == contents(files[rel]):
                continue
            with open(full, "rb") as f:
                data = f.read()
            if rel.endswith(".json"):  # the dump logs
                data = masked(data.decode(errors="replace"), against).encode()
            made[rel] = hashlib.sha256(data).hexdigest()
    def text(b):
        t = b.decode(errors="replace")
        if wine:
            t = windows_paths(t, work)
        t = masked(t.replace(place(work), "@DIR@").replace(work, "@DIR@"), against)
        for reason, linux, windows in SYSTEM_LINES if against else []:
            t = (windows if wine else linux).sub("@" + reason + "@", t)
        return t
    made = {masked(k, against): (k in WINDOWS_OPAQUE_FILES and "?") or v for k, v in made.items()} \
        if against else made
    return {"status": p.returncode, "stdout": text(p.stdout), "stderr": text(p.stderr),
            "files": made, "wire": without_times(transcript),
            "raw": p.stdout.decode(errors="replace")}


def windows_paths(t, work):
    """Paths under the case's folder as Windows writes them (Z:\\...), made like Linux's,
    so that they compare; one with a '/' after the folder stays as it is and differs."""
    folder = windows_path(work).replace("/", "\\")
    for form, sep in ((folder, "\\"), (folder.replace("\\", "\\\\"), "\\\\")):
        def one(m):
            rest = m.group(1)
            return m.group(0) if "/" in rest else "@DIR@" + rest.replace(sep, "/")
        t = re.sub(re.escape(form) + r"((?:%s[^\s\"'()\\/,;]+)*/?)" % re.escape(sep), one, t)
    return t


def unmet(case, got, work):
    """What a Windows-only case did not do as it must, in words."""
    expect = case[5]
    here = windows_path(work).replace("/", "\\")
    problems = []
    if got["status"] != expect["status"]:
        problems.append("exit status %s, not %s" % (got["status"], expect["status"]))
    for pattern in expect.get("stdout", []):
        if not re.search(pattern.replace("@WDIR@", re.escape(here)), got["raw"]):
            problems.append("no %r in the output" % pattern)
    import glob
    for pattern in expect.get("files", []):
        if not glob.glob(os.path.join(work, pattern)):
            problems.append("no file %s" % pattern)
    for pattern in expect.get("absent", []):
        found = [os.path.relpath(f, work) for f in glob.glob(os.path.join(work, pattern))
                 if os.path.basename(f) not in (".bin", ".out", ".err", ".transcript", ".scenario",
                                                ".home", ".state", ".data", ".cache", ".config")]
        if found:
            problems.append("files that must not be there: %s" % found)
    if expect.get("wire") is False and any(l.startswith("C FT_Open") for l in got["wire"]):
        problems.append("the reader was opened")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--skip", nargs="*", default=[])
    parser.add_argument("--keep", help="keep the runs' directories here")
    parser.add_argument("--wine", help="run NEW, a Windows build, with this Wine")
    parser.add_argument("--dll", help="with --wine: the ftd2xx.dll to put beside NEW")
    parser.add_argument("--jobs", type=int, default=4, help="cases run at once")
    a = parser.parse_args()
    root = a.keep or tempfile.mkdtemp(prefix="kelv-compare-")
    cases = [c for c in CASES if (not a.only or c[0] in a.only) and c[0] not in a.skip]
    differ = 0
    def both(case):
        against = a.wine and ("dll" if a.dll else "emu")
        old = run(os.path.abspath(a.old), case, os.path.join(root, "old"), against=against)
        new = run(os.path.abspath(a.new), case, os.path.join(root, "new"), a.wine,
                  a.dll and os.path.abspath(a.dll), against)
        return old, new
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        results = list(pool.map(both, cases))
    for case, (old, new) in zip(cases, results):
        what = [k for k in old if k != "raw" and old[k] != new[k]]
        side = "dll" if a.dll else "emu"
        reasons = {k: WINDOWS_DIFFERS.get((case[0], k, side)) for k in what} if a.wine else {}
        listed = []
        for k in what:
            reason = reasons.get(k)
            reason, shown = reason if isinstance(reason, tuple) else (reason, None)
            if reason and (shown is None or shown in new[k]):
                print("differs as listed in %s: %s (%s)" % (k, case[0], reason))
                listed.append(k)
        what = [k for k in what if k not in listed]
        print(("differs in " + ", ".join(what) + ": " if what else
               "same but as listed: " if listed else "same: ") + case[0])
        for k in what:
            if k in ("stdout", "stderr"):
                import difflib
                sys.stdout.writelines("    " + l + "\n" for l in difflib.unified_diff(
                    old[k].splitlines(), new[k].splitlines(), "old", "new", lineterm="", n=1))
            elif k == "files":
                print("    old:", old[k], "\n    new:", new[k])
            elif k == "status":
                print("    old:", old[k], "new:", new[k])
            else:
                print("    transcripts differ (%d and %d lines)" % (len(old[k]), len(new[k])))
        differ += bool(what)
    alone = [c for c in WINDOWS_CASES if a.wine and (not a.only or c[0] in a.only) and
             c[0] not in a.skip and ("dll" not in c[6:] or a.dll) and
             ("emu" not in c[6:] or not a.dll)]
    def windows_only(case):
        return run(os.path.abspath(a.new), case, os.path.join(root, "new"), a.wine,
                   a.dll and os.path.abspath(a.dll), "dll" if a.dll else "emu")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        alone_results = list(pool.map(windows_only, alone))
    for case, got in zip(alone, alone_results):
        problems = unmet(case, got, os.path.join(root, "new", case[0]))
        print(("not as Windows must: " if problems else "as Windows must: ") + case[0])
        for problem in problems:
            print("    " + problem)
        if problems:
            print("    " + got["raw"].replace("\n", "\n    "))
        differ += bool(problems)
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) + len(alone) - differ, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
