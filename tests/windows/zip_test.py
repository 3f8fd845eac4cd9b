#!/usr/bin/env python3
"""The Windows zip as a user gets it: what it holds, that kelv.exe needs no DLL
beside it, that the unzipped kelv.exe runs and speaks German from its catalogue, and,
with the emulator as its ftd2xx.dll, where it keeps backups and finds DAT files when no
XDG_* variable says otherwise.

    zip_test.py ZIP OBJDUMP WINE TEST_DLL
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

# Windows' own libraries, which every Windows 10 and 11 has: the page's
# secret, the documents folder and the browser need bcrypt, ole32 and shell32.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
               "shell32.dll", "user32.dll", "ws2_32.dll"}

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def windows(path):
    return "Z:" + path.replace("/", "\\")


def on_disk(shown):
    """Where a C:\\ path kelv printed lies in the Wine prefix."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, "drive_c", shown[len("C:/"):].replace("\\", "/"))


def places(exe, dll, wine, env, scratch):
    """The Windows places, without XDG_*: backups in %LOCALAPPDATA%, DAT files in %APPDATA%."""
    shutil.copy(dll, os.path.dirname(exe))
    env = {k: v for k, v in env.items() if not k.startswith("XDG_")}
    env["LANG"] = "C.UTF-8"
    with open(os.path.join(scratch, "scenario"), "w") as f:
        f.write("ram-generate 8\n")
    env["KELV_EMU_SCENARIO"] = "Z:" + os.path.join(scratch, "scenario")
    with open(os.path.join(scratch, "mine.sav"), "wb") as f:
        f.write(bytes(range(256)) * 32)
    def folder(variable):
        shown = subprocess.run([wine, "cmd", "/c", "echo %" + variable + "%"], env=env,
                               capture_output=True, text=True).stdout.strip()
        return on_disk(shown.replace("\\", "/"))
    # A backup of the same bytes already there would be taken instead of a new one.
    shutil.rmtree(os.path.join(folder("LOCALAPPDATA"), "kelv", "backups"), ignore_errors=True)
    run = subprocess.run([wine, exe, "--write-ram", "mine.sav"], cwd=scratch, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = run.stdout.decode(errors="replace")
    shown = [line.split(" to ", 1)[1] for line in out.splitlines()
             if line.startswith("Save backed up to ")]
    check(run.returncode == 0 and len(shown) == 1 and
          "\\AppData\\Local\\kelv\\backups\\" in shown[0] and "/" not in shown[0] and
          os.path.isfile(on_disk(shown[0])),
          "without XDG_STATE_HOME the backup is in %%LOCALAPPDATA%%\\kelv\\backups: %s" % shown)
    for path in shown:
        if os.path.isfile(on_disk(path)):
            os.remove(on_disk(path))
    # A DAT file in %APPDATA%\kelv\dat names an image.
    rom = bytes(32768)
    with open(os.path.join(scratch, "blank.gb"), "wb") as f:
        f.write(rom)
    dat = os.path.join(folder("APPDATA"), "kelv", "dat")
    os.makedirs(dat, exist_ok=True)
    with open(os.path.join(dat, "test.dat"), "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile><game name="A Blank Test Cartridge">'
                '<rom name="blank.gb" size="32768" crc="%08x"/></game></datafile>\n'
                % zlib.crc32(rom))
    run = subprocess.run([wine, exe, "--check", "blank.gb"], cwd=scratch, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = run.stdout.decode(errors="replace")
    check("Identified: A Blank Test Cartridge (" in out and
          "\\AppData\\Roaming\\kelv\\dat\\test.dat" in out,
          "without XDG_DATA_HOME a DAT file in %APPDATA%\\kelv\\dat names the image")
    shutil.rmtree(dat, ignore_errors=True)
    # KELV_TRACE: FTDI's library named first, then the calls and the bytes both ways.
    env["KELV_TRACE"] = "trace.txt"
    run = subprocess.run([wine, exe, "--status"], cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120)
    trace = open(os.path.join(scratch, "trace.txt"), errors="replace").read().splitlines()
    kinds = {line.split(" ")[1] for line in trace if " " in line}
    check(run.returncode == 0 and trace and " C ftd2xx.dll " in trace[0] + " " and
          {"C", "H", "D"} <= kinds, "KELV_TRACE writes the library, the calls and the bytes")


def main():
    zip_path, objdump, wine, dll = sys.argv[1:5]
    top = os.path.basename(zip_path)[:-len(".zip")]
    with zipfile.ZipFile(zip_path) as z:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        check(files == [top + "/README-Windows.txt", top + "/kelv.exe",
                        top + "/locale/de/LC_MESSAGES/kelv.mo"],
              "the zip holds kelv.exe, README-Windows.txt and the German catalogue: %s" % files)
        readme = z.read(top + "/README-Windows.txt")
        check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""),
              "README-Windows.txt has CR LF line ends")
        check(b"%LOCALAPPDATA%\\kelv\\backups" in readme and b"%APPDATA%\\kelv\\dat" in readme,
              "README-Windows.txt names the places of backups and DAT files")
        with tempfile.TemporaryDirectory() as scratch:
            z.extractall(scratch)
            exe = os.path.join(scratch, top, "kelv.exe")
            imports = subprocess.run([objdump, "-p", exe], capture_output=True, text=True).stdout
            dlls = {line.split(":", 1)[1].strip().lower() for line in imports.splitlines()
                    if "DLL Name:" in line}
            check(dlls and dlls <= SYSTEM_DLLS, "kelv.exe imports system DLLs only: %s" % sorted(dlls))
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
            env.update({"WINEDEBUG": "-all", "LANG": "de_DE.UTF-8"})
            # From another folder: the catalogue is found beside kelv.exe, not in the working one.
            run = subprocess.run([wine, exe, "--help"], cwd=scratch, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            out = run.stdout.decode(errors="replace")
            check(run.returncode == 0 and "AUFRUF:" in out and "\r" not in out,
                  "the unzipped kelv.exe prints its German help, with plain line ends")
            # No LANG, LC_* or LANGUAGE in the program's environment: the language of
            # Windows' interface decides, which Wine takes from its own LANG when its
            # server starts (the cmd inside removes the variable from the program's view).
            server = os.path.join(os.path.dirname(wine), "wineserver")
            for unix_lang, word in (("de_DE.UTF-8", "AUFRUF:"), ("C.UTF-8", "USAGE:")):
                subprocess.run([server, "-k"], env=env, capture_output=True)
                subprocess.run([server, "-w"], env=env, capture_output=True)
                env["LANG"] = unix_lang
                run = subprocess.run([wine, "cmd", "/c", "set LANG=&& " + windows(exe) + " --help"],
                                     cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=120)
                out = run.stdout.decode(errors="replace")
                check(word in out, "without LANG, Windows' interface language %s gives %s"
                      % (unix_lang, word))
            subprocess.run([server, "-k"], env=env, capture_output=True)
            places(exe, dll, wine, env, scratch)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
