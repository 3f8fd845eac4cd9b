#!/usr/bin/python3
"""The page in a real browser: Debian's headless chromium, driven by selenium,
against kelv-gui-fake with its scripted backend. Every action through clicks.

Usage: browser_test.py KELV_GUI_FAKE SCREENSHOT.png
Exits 77 (skipped) when chromium, chromedriver or selenium is missing."""

import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_driver import (By, Cases, NoAlertPresentException, Select, browser, choose_file,
                         click, confirm, outcome, shown, text, timeouts, wait)  # noqa: E402
timeouts(10, 20)

FAKE = sys.argv[1]
SCREENSHOT = sys.argv[2]
HOSTILE = "<img src=x onerror=alert(1)>"


class Fake:
    """kelv-gui-fake over a library of its own, in a home of its own."""

    def __init__(self, scenario, step_ms=40, files=None):
        self.home = tempfile.mkdtemp(prefix="kelv-browser-")
        self.library = os.path.join(self.home, "library")
        os.mkdir(self.library)
        for name, data in (files or {}).items():
            with open(os.path.join(self.library, name), "wb") as f:
                f.write(data)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_STATE_HOME=self.home + "/state",
                   XDG_CACHE_HOME=self.home + "/cache")
        self.process = subprocess.Popen(
            [FAKE, "--library", self.library, "--scenario", scenario, "--step-ms", str(step_ms)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.where = self.process.stdout.readline().strip()
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            raise RuntimeError("kelv-gui-fake gave no URL: %r %r" % (self.where, self.url))

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError("%s: %s" % (line, answer))

    def path(self, name):
        return os.path.join(self.library, name)

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def no_alert(driver):
    try:
        driver.switch_to.alert
    except NoAlertPresentException:
        return True
    return False


def rom_file(folder, name, size, title):
    data = bytearray(size)
    data[0x134:0x134 + len(title)] = title.encode()
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def colours_in(driver, png):
    """Distinct colours of a PNG, counted by the browser on a blank page."""
    driver.get("about:blank")
    return driver.execute_async_script("""
        const done = arguments[1];
        const img = new Image();
        img.onload = function () {
          const c = document.createElement('canvas');
          c.width = img.width; c.height = img.height;
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, c.width, c.height).data;
          const seen = new Set();
          for (let i = 0; i < px.length; i += 4 * 7) seen.add(px[i] << 16 | px[i + 1] << 8 | px[i + 2]);
          done(seen.size);
        };
        img.onerror = function () { done(-1); };
        img.src = 'data:image/png;base64,' + arguments[0];
    """, base64.b64encode(png).decode())


def camera_save():
    return bytes(128 * 1024)


# The cases

def actions(driver, fake, work):
    """Every action through clicks, in the order a user might take them."""
    driver.get(fake.url)
    wait(driver, lambda d: text(d, "reader-state") == "Reader: GB reader A1", message="reader")
    wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="status")
    assert fake.where.split()[-1] in text(driver, "where")
    assert "token" not in driver.current_url, "the token stays in the address bar"

    # The screenshot of the page at the desk's size, the camera's photos in it.
    wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#albums img")) == 4,
         message="photos")
    wait(driver, lambda d: d.execute_script(
        "return [...document.querySelectorAll('#albums img')].every(i => i.complete)"))
    # The page's own area at 1280x800, whatever the window's frame takes.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    time.sleep(0.3)
    png = driver.get_screenshot_as_png()
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # Camera photos at their natural size, the deleted one marked, each a PNG to save.
    sizes = driver.execute_script(
        "return [...document.querySelectorAll('#albums img')].map(i => [i.naturalWidth, i.naturalHeight])")
    assert sizes == [[128, 112]] * 4, sizes
    figures = driver.find_elements(By.CSS_SELECTOR, "#albums figure")
    assert [("deleted" in f.get_attribute("class")) for f in figures] == [False, False, True, False]
    links = driver.find_elements(By.CSS_SELECTOR, "#albums a")
    assert all(a.get_attribute("download").endswith(".png") for a in links)

    # Dump: progress that moves, then the dump in the library.
    click(driver, "dump")
    values = set()
    speed = ""
    wait(driver, lambda d: shown(d, "progress"), message="progress")
    end = time.time() + 20
    while time.time() < end and shown(driver, "progress"):
        v = driver.find_element(By.ID, "bar").get_attribute("value")
        if v:
            values.add(v)
        speed = text(driver, "speed") or speed
        time.sleep(0.03)
    assert len(values) >= 4, "the bar moved through %s" % sorted(values)
    assert "KB/s" in speed or "MB/s" in speed, speed
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: "Kelv Demo (World).gb" in text(d, "dumps"), message="dump listed")
    with open(fake.path("Kelv Demo (World).gb"), "rb") as f:
        earlier = f.read()

    # Cancel mid-read keeps the earlier dump.
    click(driver, "dump")
    wait(driver, lambda d: int(d.find_element(By.ID, "bar").get_attribute("value") or 0) >= 20,
         message="read under way")
    click(driver, "cancel")
    state, words = outcome(driver)
    assert state == "canceled", words
    assert "Kept: Kelv Demo (World).gb" in words, words
    with open(fake.path("Kelv Demo (World).gb"), "rb") as f:
        assert f.read() == earlier, "the earlier dump changed"

    # Back up the save, then restore it from the list.
    click(driver, "backup")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: "Save check" in text(d, "status"), message="save check shown")
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#backups button.restore"))
    driver.find_element(By.CSS_SELECTOR, "#backups button.restore").click()
    confirm(driver, "KELV DEMO")
    assert outcome(driver)[0] == "done"

    # Restore from an uploaded file, and one of the wrong size refused.
    save = os.path.join(work, "mine.sav")
    with open(save, "wb") as f:
        f.write(bytes(8 * 1024))
    choose_file(driver, "save-file", save)
    confirm(driver, "mine.sav")
    assert outcome(driver)[0] == "done"
    wrong = os.path.join(work, "short.sav")
    with open(wrong, "wb") as f:
        f.write(bytes(100))
    choose_file(driver, "save-file", wrong)
    confirm(driver, "short.sav")
    state, words = outcome(driver)
    assert state == "refused" and "100 bytes" in words, words

    # Erase the RAM: the confirmation names the cartridge; "Keep it" does nothing.
    backups = len(driver.find_elements(By.CSS_SELECTOR, "#backups li"))
    click(driver, "erase-ram")
    wait(driver, lambda d: shown(d, "confirm"))
    assert "KELV DEMO" in text(driver, "confirm-text")
    click(driver, "confirm-no")
    time.sleep(0.3)
    assert not shown(driver, "progress")
    click(driver, "erase-ram")
    confirm(driver, "KELV DEMO")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#backups li")) == backups + 1,
         message="the erase's backup")

    # A ROM too large for the chip is refused, with nothing to click but "Keep it".
    choose_file(driver, "rom-file", rom_file(work, "huge.gb", 2 << 20, "HUGE"))
    wait(driver, lambda d: shown(d, "checks"), message="checks")
    assert driver.find_elements(By.CSS_SELECTOR, "#checks-list li.refusal")
    assert not shown(driver, "write") and not shown(driver, "write-anyway")
    click(driver, "checks-close")

    # A file over the upload limit is not sent at all.
    choose_file(driver, "rom-file", rom_file(work, "over.gb", (8 << 20) + 1, "OVER"))
    wait(driver, lambda d: text(d, "outcome") == "The file is too large.", message="too large")
    assert not [n for n in os.listdir(fake.library) if n.startswith(".kelv-upload-")
                and os.path.getsize(fake.path(n)) > (8 << 20)]

    # Flash with a warning and "write anyway".
    choose_file(driver, "rom-file", rom_file(work, "new.gb", 32 << 10, "NEW GAME"))
    wait(driver, lambda d: shown(d, "checks"), message="checks")
    assert "holds a game" in text(driver, "checks-list")
    assert shown(driver, "write-anyway") and not shown(driver, "write")
    click(driver, "write-anyway")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: "NEW GAME" in text(d, "status"), message="the new title")

    # Erase the ROM, confirmed by name.
    click(driver, "erase-rom")
    confirm(driver, "NEW GAME")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: "No cartridge" in text(d, "cartridge-state"), message="erased")
    return png


def slot(driver, fake):
    """A cartridge taken out and put back shows within 2 s, no click needed."""
    driver.get(fake.url)
    wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="status")
    for command, seen in (("empty A1", lambda d: "No cartridge" in text(d, "cartridge-state")),
                          ("insert A1", lambda d: "KELV DEMO" in text(d, "status"))):
        fake.command(command)
        start = time.time()
        wait(driver, seen, 5, command)
        took = time.time() - start
        print("  %s shown after %.2f s" % (command, took))
        assert took < 2.5, "%s took %.2f s" % (command, took)


def hostile(driver, fake):
    """A DAT name that is markup shows as its characters and runs nothing."""
    fake.command("hostile A1")
    driver.get(fake.url)
    wait(driver, lambda d: "HOSTILE" in text(d, "status"), message="status")
    click(driver, "dump")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: HOSTILE in text(d, "dumps"), message="the name as text")
    assert "<i>HOSTILE</i>" in text(driver, "status")
    assert not driver.find_elements(By.CSS_SELECTOR, "#dumps img, #status i, #result img")
    time.sleep(0.5)
    assert no_alert(driver), "the name ran script"


def phone(driver, fake):
    """At a phone's width nothing needs a sideways scroll."""
    driver.set_window_size(390, 844)
    driver.get(fake.url)
    wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="status")
    width = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    assert width[0] <= width[1], "page %d wide in a %d window" % tuple(width)
    assert driver.find_element(By.ID, "dump").is_displayed()
    driver.set_window_size(1280, 800)


def german_asked(fake):
    driver = browser("de-DE")
    try:
        driver.get(fake.url)
        wait(driver, lambda d: text(d, "dump") == "ROM auslesen", message="German page")
        assert text(driver, "reader-state") == "Lesegerät: GB reader A1" or wait(
            driver, lambda d: text(d, "reader-state") == "Lesegerät: GB reader A1")
        click(driver, "erase-rom")
        wait(driver, lambda d: shown(d, "confirm"))
        assert text(driver, "confirm-text").startswith("Das ROM von „KELV DEMO“ löschen?")
    finally:
        driver.quit()


def german_picked(driver, fake):
    driver.get(fake.url)
    wait(driver, lambda d: text(d, "dump") == "Dump ROM", message="English first")
    Select(driver.find_element(By.ID, "lang")).select_by_value("de")
    wait(driver, lambda d: text(d, "dump") == "ROM auslesen", message="German picked")
    driver.refresh()
    wait(driver, lambda d: text(d, "dump") == "ROM auslesen", message="German kept")
    Select(driver.find_element(By.ID, "lang")).select_by_value("en")


def no_reader(driver, fake):
    driver.get(fake.url)
    wait(driver, lambda d: shown(d, "diagnosis"), message="diagnosis")
    assert text(driver, "reader-state") == "No reader found."
    assert "may not open it" in text(driver, "cause")
    assert "udev rule" in text(driver, "fix")
    assert not driver.find_element(By.ID, "dump").is_enabled()


def two_readers(driver, fake):
    driver.get(fake.url)
    wait(driver, lambda d: shown(d, "reader-choice"), message="the choice")
    choice = Select(driver.find_element(By.ID, "readers"))
    assert [o.text for o in choice.options] == ["GB reader A1", "GB reader B2"]
    wait(driver, lambda d: "KELV DEMO" in text(d, "status"))
    choice.select_by_value("B2")
    wait(driver, lambda d: "SECOND GAME" in text(d, "status"), message="the second cartridge")
    click(driver, "dump")
    assert outcome(driver)[0] == "done"
    wait(driver, lambda d: "Second Game (Europe).gb" in text(d, "dumps"))


def screenshot_checks(driver, png):
    width, height = png_size(png)
    assert (width, height) == (1280, 800), "screenshot %dx%d" % (width, height)
    colours = colours_in(driver, png)
    assert colours >= 8, "the screenshot looks blank (%d colours)" % colours
    os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT)), exist_ok=True)
    with open(SCREENSHOT, "wb") as f:
        f.write(png)


def main():
    case = Cases()
    work = tempfile.mkdtemp(prefix="kelv-browser-files-")


    driver = browser()
    try:
        fake = Fake("one", files={"GAMEBOYCAMERA.sav": camera_save()})
        try:
            shot = []
            case("every action through clicks", lambda: shot.append(actions(driver, fake, work)))
            if shot:
                case("the screenshot", lambda: screenshot_checks(driver, shot[0]))
        finally:
            fake.close()
        for name, scenario, fn in (
                ("cartridge out and in", "one", slot),
                ("hostile DAT name", "one", hostile),
                ("phone width", "one", phone),
                ("German picked", "one", german_picked),
                ("no reader", "none", no_reader),
                ("two readers", "two", two_readers)):
            fake = Fake(scenario)
            try:
                case(name, lambda: fn(driver, fake))
            finally:
                fake.close()
        fake = Fake("one")
        try:
            case("German asked for", lambda: german_asked(fake))
        finally:
            fake.close()
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    return case.end()


if __name__ == "__main__":
    sys.exit(main())
