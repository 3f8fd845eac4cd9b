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
Windows must do differently is compared as WINDOWS_DIFFERS says, case by case. With --dll the
new program is the real kelv.exe, and DLL the emulator built as ftd2xx.dll, copied beside it.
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


def contents(spec):
    if spec == "ROM32":
        return rom32()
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


def interrupted(command, work, env):
    """Runs a Windows program and sends its Wine process SIGINT once the read has begun."""
    with open(os.path.join(work, ".out"), "wb") as out, open(os.path.join(work, ".err"), "wb") as err:
        p = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err)
        deadline = time.time() + 60
        # The read's temporary file beside the target says the transfer is under way.
        while p.poll() is None and time.time() < deadline and \
                not any(".kelv-" in n for n in os.listdir(work)):
            time.sleep(0.05)
        time.sleep(0.5)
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
    work = os.path.join(root, name)
    os.makedirs(work)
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
    if "interrupt" in marks and wine:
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
        t = masked(b.decode(errors="replace").replace(place(work), "@DIR@").replace(work, "@DIR@"),
                   against)
        for reason, linux, windows in SYSTEM_LINES if against else []:
            t = (windows if wine else linux).sub("@" + reason + "@", t)
        return t
    made = {masked(k, against): (k in WINDOWS_OPAQUE_FILES and "?") or v for k, v in made.items()} \
        if against else made
    return {"status": p.returncode, "stdout": text(p.stdout), "stderr": text(p.stderr),
            "files": made, "wire": without_times(transcript)}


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
        what = [k for k in old if old[k] != new[k]]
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
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) - differ, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
