#!/usr/bin/python3
"""The page in a real browser against the program itself: `kelv-emu --gui DIR
-nobrowser` over emulator scenarios, driven by Debian's headless chromium
through selenium. Every run has a home and XDG folders of its own.

Usage: emulator_browser_test.py KELV_EMU KELV_CAMERA_FIXTURE
Exits 77 (skipped) when chromium, chromedriver or selenium is missing."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_driver import (By, Cases, Select, browser, choose_file, click, confirm, outcome, shown,
                         text, timeouts, wait)  # noqa: E402
timeouts(15, 60)

KELV = sys.argv[1]
CAMERA_FIXTURE = sys.argv[2]
DAT_NAME = "Kelv Demo (World)"

# A read in real time: the emulator's clock runs ahead, so a pause on some
# banks lets the page see the read move and a click come in the middle.
SLOW = "".join("fault slice %d 0 1000 pause 60\n" % bank for bank in range(2, 64, 2))


class Home:
    """A home with its own XDG folders, a library and a scenario."""

    def __init__(self, scenario):
        self.root = tempfile.mkdtemp(prefix="kelv-emu-browser-")
        self.library = os.path.join(self.root, "library")
        os.mkdir(self.library)
        self.env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=self.root + "/config",
                        XDG_DATA_HOME=self.root + "/data", XDG_STATE_HOME=self.root + "/state",
                        XDG_CACHE_HOME=self.root + "/cache",
                        KELV_EMU_SCENARIO=self.root + "/scenario")
        for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(k, None)
        with open(self.env["KELV_EMU_SCENARIO"], "w") as f:
            f.write(scenario)

    def path(self, name):
        return os.path.join(self.library, name)

    def dat_for_rom(self):
        """A DAT in the user's DAT folder that names the cartridge's ROM."""
        rom = os.path.join(self.root, "probe.gb")
        subprocess.run([KELV, "--read-rom", "--rom", "5", rom], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(rom, "rb") as f:
            data = f.read()
        os.remove(rom)
        folder = os.path.join(self.root, "data", "kelv", "dat")
        os.makedirs(folder)
        with open(os.path.join(folder, "demo.dat"), "w") as f:
            f.write('<?xml version="1.0"?>\n<datafile>\n<game name="%s">\n'
                    '<rom name="x.gbc" size="%d" crc="%08x" sha1="%s"/>\n</game>\n</datafile>\n'
                    % (DAT_NAME, len(data), zlib.crc32(data), hashlib.sha1(data).hexdigest()))
        return data

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Kelv:
    """kelv-emu --gui over a home."""

    def __init__(self, home, env=None):
        self.process = subprocess.Popen([KELV, "--gui", home.library, "-nobrowser"],
                                        stdout=subprocess.PIPE, env=dict(home.env, **(env or {})),
                                        text=True)
        self.line = self.process.stdout.readline().strip()
        words = [w.rstrip(";,") for w in self.line.split() if w.startswith("http://")]
        if not words or "token=" not in words[0]:
            raise RuntimeError("kelv-emu --gui gave no address: %r" % self.line)
        self.url = words[0]

    def close(self):
        self.process.terminate()
        assert self.process.wait(timeout=30) == 0, "SIGTERM ends it with exit status 0"


def open_page(driver, kelv, title="KELV DEMO"):
    driver.get(kelv.url)
    wait(driver, lambda d: title in text(d, "status"), message="status of " + title)


# The cases

def actions(driver, home):
    """Every action through clicks over the emulated cartridge."""
    rom = home.dat_for_rom()
    subprocess.run([CAMERA_FIXTURE, home.path("camera.sav")], check=True)
    kelv = Kelv(home)
    try:
        open_page(driver, kelv)
        # The camera's photos, each at its natural size.
        wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#albums img")) >= 3,
             message="photos")
        wait(driver, lambda d: d.execute_script(
            "return [...document.querySelectorAll('#albums img')].every(i => i.complete)"))
        sizes = driver.execute_script(
            "return [...document.querySelectorAll('#albums img')]"
            ".map(i => [i.naturalWidth, i.naturalHeight])")
        assert all(s == [128, 112] for s in sizes), sizes
        assert driver.find_elements(By.CSS_SELECTOR, "#albums figure.deleted"), "deleted marked"

        # Dump: named by the DAT, verified, its log beside it.
        click(driver, "dump")
        state, words = outcome(driver)
        assert state == "done", words
        name = DAT_NAME + ".gbc"
        wait(driver, lambda d: name in text(d, "dumps"), message="dump listed")
        with open(home.path(name), "rb") as f:
            assert f.read() == rom
        assert os.path.exists(home.path(name + ".log.json"))

        # Back up the save, then restore it from the list.
        click(driver, "backup")
        state, words = outcome(driver)
        assert state == "done", words
        wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#backups button.restore"),
             message="backup listed")
        driver.find_element(By.CSS_SELECTOR, "#backups button.restore").click()
        confirm(driver, "KELV DEMO")
        state, words = outcome(driver)
        assert state == "done", words

        # Restore from an uploaded file.
        save = os.path.join(home.root, "mine.sav")
        with open(save, "wb") as f:
            f.write(bytes([0x42]) * (32 * 1024))
        choose_file(driver, "save-file", save)
        confirm(driver, "mine.sav")
        state, words = outcome(driver)
        assert state == "done", words

        # A save larger than the cartridge's RAM: refused, shown as such.
        big = os.path.join(home.root, "big.sav")
        with open(big, "wb") as f:
            f.write(bytes(128 * 1024))
        choose_file(driver, "save-file", big)
        confirm(driver, "big.sav")
        state, words = outcome(driver)
        assert state == "refused", (state, words)

        # A ROM larger than the flash chip: the refusal, and nothing to click but "Keep it".
        huge = os.path.join(home.root, "huge.gb")
        with open(huge, "wb") as f:
            f.write(rom * 4)
        choose_file(driver, "rom-file", huge)
        wait(driver, lambda d: shown(d, "checks"), message="checks")
        assert driver.find_elements(By.CSS_SELECTOR, "#checks-list li.refusal"), "a refusal"
        assert not shown(driver, "write") and not shown(driver, "write-anyway")
        click(driver, "checks-close")

        # Flash: the flash holds a game, a warning; "write anyway" writes.
        new = os.path.join(home.root, "new.gb")
        with open(new, "wb") as f:
            f.write(rom)
        choose_file(driver, "rom-file", new)
        wait(driver, lambda d: shown(d, "checks"), message="checks")
        assert driver.find_elements(By.CSS_SELECTOR, "#checks-list li"), "a warning listed"
        assert shown(driver, "write-anyway") and not shown(driver, "write")
        click(driver, "write-anyway")
        state, words = outcome(driver)
        assert state == "done", words

        # Erase the RAM after "Keep it" did nothing, then the ROM.
        click(driver, "erase-ram")
        wait(driver, lambda d: shown(d, "confirm"))
        click(driver, "confirm-no")
        time.sleep(0.3)
        assert not shown(driver, "progress")
        click(driver, "erase-ram")
        confirm(driver, "")
        state, words = outcome(driver)
        assert state == "done", words
        click(driver, "erase-rom")
        confirm(driver, "")
        state, words = outcome(driver)
        assert state == "done", words
    finally:
        kelv.close()


def cancel(driver, home):
    """Progress that moves, and a cancel in the middle of a read that keeps the earlier dump."""
    kelv = Kelv(home)
    try:
        open_page(driver, kelv)
        click(driver, "dump")
        values = set()
        wait(driver, lambda d: shown(d, "progress"), message="progress")
        end = time.time() + 60
        while time.time() < end and shown(driver, "progress"):
            v = driver.find_element(By.ID, "bar").get_attribute("value")
            if v:
                values.add(v)
            time.sleep(0.03)
        assert len(values) >= 4, "the bar moved through %s" % sorted(values)
        state, words = outcome(driver)
        assert state == "done", words
        dumps = [n for n in os.listdir(home.library) if n.endswith(".gbc")]
        assert len(dumps) == 1, dumps
        with open(home.path(dumps[0]), "rb") as f:
            earlier = f.read()
        for percent in (10, 40, 80):
            click(driver, "dump")
            wait(driver, lambda d: int(d.find_element(By.ID, "bar").get_attribute("value") or 0)
                 >= percent, message="read at %d%%" % percent)
            click(driver, "cancel")
            state, words = outcome(driver)
            assert state == "canceled", (percent, words)
            assert [n for n in os.listdir(home.library) if n.endswith(".gbc")] == dumps
            with open(home.path(dumps[0]), "rb") as f:
                assert f.read() == earlier, "the earlier dump changed"
    finally:
        kelv.close()


def slot(driver, home):
    """A cartridge put in, then taken out: the page follows by itself."""
    kelv = Kelv(home)
    try:
        driver.get(kelv.url)
        wait(driver, lambda d: "No cartridge" in text(d, "cartridge-state"), message="empty slot")
        wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="cartridge in")
        wait(driver, lambda d: "No cartridge" in text(d, "cartridge-state"),
             message="cartridge out")
    finally:
        kelv.close()


def no_reader(driver, home):
    kelv = Kelv(home)
    try:
        driver.get(kelv.url)
        wait(driver, lambda d: shown(d, "diagnosis"), message="diagnosis")
        assert "No FTDI device" in text(driver, "cause"), text(driver, "cause")
        assert "lsusb" in text(driver, "fix"), text(driver, "fix")
        assert not driver.find_element(By.ID, "dump").is_enabled()
    finally:
        kelv.close()


def german(home):
    """A German browser over a German program: the page's words and the results."""
    kelv = Kelv(home, {"LC_ALL": "de_DE.UTF-8", "LANGUAGE": "de"})
    driver = browser("de-DE")
    try:
        open_page(driver, kelv)
        wait(driver, lambda d: text(d, "dump") == "ROM auslesen", message="German page")
        click(driver, "backup")
        state, words = outcome(driver)
        assert state == "done", words
        assert "Erfolg" in words or "gesichert" in words, words
    finally:
        driver.quit()
        kelv.close()


def two_readers(driver, home):
    kelv = Kelv(home)
    try:
        open_page(driver, kelv)
        wait(driver, lambda d: shown(d, "reader-choice"), message="the list of readers")
        Select(driver.find_element(By.ID, "readers")).select_by_value("B2")
        wait(driver, lambda d: "OTHER" in text(d, "status"), message="the second reader's cartridge")
        Select(driver.find_element(By.ID, "readers")).select_by_value("A1")
        wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="the first again")
    finally:
        kelv.close()


def main():
    case = Cases()
    driver = browser()
    cases = [
        ("every action", "", lambda h: actions(driver, h)),
        ("progress and cancel", SLOW, lambda h: cancel(driver, h)),
        ("cartridge in and out", "empty 3\ncartridge 6\nempty 1000\n", lambda h: slot(driver, h)),
        ("no reader", "absent\n", lambda h: no_reader(driver, h)),
        ("German", "", german),
        ("two readers", "reader A1 yes\nreader B2 yes\nfor B2\nheader 134 4f 54 48 45 52\n",
         lambda h: two_readers(driver, h)),
    ]
    try:
        for name, scenario, run in cases:
            def in_its_home(scenario=scenario, run=run):
                home = Home(scenario)
                try:
                    run(home)
                finally:
                    home.close()
            case(name, in_its_home)
    finally:
        driver.quit()
    return case.end()


if __name__ == "__main__":
    sys.exit(main())
