#!/usr/bin/python3
"""kelv-emu.exe's page under Wine, driven by the Linux chromium over 127.0.0.1:
the status shown, a dump made into the library, a cancel mid-read that keeps
the earlier dump, Ctrl-C ending the server, and the program started as a
double-click starts it (alone on a console of its own, no arguments), which
opens the browser through Windows' ShellExecuteW, or keeps its window open
over a failure.

Wine runs in a prefix of its own, made by this test in a home of its own:
Wine links the prefix's Documents to the home it was made in, and a
double-click puts the library there.

Usage: gui_wine_test.py KELV_EMU_EXE WINE
Exits 77 (skipped) when chromium, chromedriver or selenium is missing."""

import os
import pty
import queue
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from page_driver import Cases, browser, click, outcome, shown, text, timeouts, wait  # noqa: E402

EXE = os.path.abspath(sys.argv[1])
WINE = sys.argv[2]
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")
if not os.access(WINESERVER, os.X_OK):
    WINESERVER = "wineserver"
URL = re.compile(r"http://127\.0\.0\.1:\d+/\S*token=[0-9a-f]{32}")
# Wine's start of a program takes seconds; a dump of the emulator's 1 MB a few more.
START_S = 90
timeouts(30, START_S)
# A read held in its 21st bank for this long, while the page cancels it.
HELD_MS = 8000


def windows_path(path):
    """The path as a program under Wine sees it: drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


class Place:
    """A home, XDG folders, a Wine prefix and a browser opener of their own.
    The opener is an xdg-open first on PATH that writes down what it is given:
    Wine's winebrowser hands a URL that ShellExecuteW opens to it."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="kelv-wine-gui-")
        bin_dir = os.path.join(self.home, "bin")
        os.mkdir(bin_dir)
        self.opened = os.path.join(self.home, "opened")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opened)
        os.chmod(opener, 0o755)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                        XDG_DATA_HOME=self.home + "/data", XDG_STATE_HOME=self.home + "/state",
                        XDG_CACHE_HOME=self.home + "/cache", WINEPREFIX=self.home + "/prefix",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        for v in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(v, None)
        self.env["LANG"] = "C.UTF-8"
        subprocess.run([WINE, "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def end_all(self):
        """Ends every process of this prefix, and only those."""
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def close(self):
        self.end_all()
        shutil.rmtree(self.home, ignore_errors=True)


class Server:
    """kelv-emu.exe --gui, its output read as it comes."""

    def __init__(self, place, arguments, scenario=None):
        env = dict(place.env)
        if scenario is not None:
            path = os.path.join(place.home, "scenario-%d" % time.monotonic_ns())
            with open(path, "w") as f:
                f.write(scenario)
            env["KELV_EMU_SCENARIO"] = windows_path(path)
        self.process = subprocess.Popen([WINE, EXE] + arguments, env=env, cwd=place.home,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = []
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.queue.put(line)
        self.queue.put(None)

    def url(self):
        end = time.monotonic() + START_S
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=1)
            except queue.Empty:
                continue
            if line is None:
                break
            found = URL.search(line)
            if found:
                return found.group(0)
        raise AssertionError("no URL from kelv-emu.exe --gui:\n" + "\n".join(self.lines))

    def interrupt(self):
        """Ctrl-C, as Wine hands SIGINT to the console handler; the exit status."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("kelv-emu.exe --gui did not end on Ctrl-C:\n" +
                                 "\n".join(self.lines))

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def images(library):
    return sorted(n for n in os.listdir(library) if n.lower().endswith((".gb", ".gbc")))


def hidden(library):
    return sorted(n for n in os.listdir(library) if n.startswith("."))


def contents(library):
    found = {}
    for name in os.listdir(library):
        with open(os.path.join(library, name), "rb") as f:
            found[name] = f.read()
    return found


# The cases

def dump(driver, place, library):
    """The status shown, a dump made, Ctrl-C ending the server with nothing left over."""
    server = Server(place, ["--gui", windows_path(library), "-nobrowser"])
    try:
        driver.get(server.url())
        wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="the cartridge's status")
        click(driver, "dump")
        state, words = outcome(driver)
        assert state == "done", words
        made = images(library)
        assert len(made) == 1, os.listdir(library)
        assert os.path.getsize(os.path.join(library, made[0])) == 1 << 20, made
        wait(driver, lambda d: made[0] in text(d, "dumps"), message="the dump listed")
        status = server.interrupt()
        print("  Ctrl-C: exit status %d" % status)
        assert not hidden(library), hidden(library)
        assert not place.opened_urls(), "-nobrowser opened " + str(place.opened_urls())
    finally:
        server.close()


def cancel(driver, place, library):
    """A cancel while the read is held keeps the earlier dump, and nothing else changes."""
    before = contents(library)
    assert images(library), "no earlier dump: %s" % sorted(before)
    server = Server(place, ["--gui", windows_path(library), "-nobrowser"],
                    scenario="fault slice 20 0 1 pause %d\n" % HELD_MS)
    try:
        driver.get(server.url())
        wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="the cartridge's status")
        click(driver, "dump")
        # The read gets to its 21st bank at once in the emulator's time, and is held there.
        wait(driver, lambda d: shown(d, "cancel") and text(d, "pass") == "Reading",
             message="the read under way")
        click(driver, "cancel")
        state, words = outcome(driver)
        assert state == "canceled", words
        # The part read is nothing the page can show or give: it is not kept.
        assert "Kept: " not in words, words
        assert not hidden(library), hidden(library)
        visible = {n: d for n, d in contents(library).items() if not n.startswith(".")}
        assert visible.keys() == before.keys(), sorted(visible)
        for name, data in before.items():
            assert visible[name] == data, name + " changed"
        server.interrupt()
    finally:
        server.close()


def ctrl_c_during_dump(driver, place, library):
    """Ctrl-C at many moments of a dump: the server ends, the earlier dump as it
    was, no file new."""
    before = {n: d for n, d in contents(library).items() if not n.startswith(".")}
    left = set(hidden(library))
    for delay in (0, 0.1, 0.4, 1.0, 2.5):
        # Held past the latest Ctrl-C; the cancel lands when the hold ends.
        server = Server(place, ["--gui", windows_path(library), "-nobrowser"],
                        scenario="fault slice 20 0 1 pause 4000\n")
        try:
            driver.get(server.url())
            wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="the status")
            click(driver, "dump")
            time.sleep(delay)
            status = server.interrupt()
            after = {n: d for n, d in contents(library).items() if not n.startswith(".")}
            assert after == before, "after Ctrl-C %.1f s into the dump (exit %d): %s" % (
                delay, status, sorted(set(after) ^ set(before)) or "a file changed")
            new_hidden = set(hidden(library)) - left
            if new_hidden:
                print("  Ctrl-C %.1f s in: left under a hidden name: %s" %
                      (delay, ", ".join(sorted(new_hidden))))
                left |= new_hidden
        finally:
            server.close()


def double_click(driver, place):
    """Started with no arguments on a console of its own (what `start` gives, as
    Explorer does), it serves the page from the documents folder and opens it."""
    documents = os.path.join(place.home, "kelv")
    starter = subprocess.Popen([WINE, "start", "/wait", windows_path(EXE)], env=place.env,
                               cwd=place.home, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + START_S
        while time.monotonic() < end and not place.opened_urls() and starter.poll() is None:
            time.sleep(0.2)
        urls = place.opened_urls()
        assert urls, "no browser opened (start ended with %s)" % starter.poll()
        assert URL.fullmatch(urls[0]), urls
        driver.get(urls[0])
        wait(driver, lambda d: "KELV DEMO" in text(d, "status"), message="the cartridge's status")
        # The documents folder's kelv, which Wine keeps in this home, made and shown.
        assert os.path.isdir(documents), os.listdir(place.home)
        wait(driver, lambda d: text(d, "folder").rstrip("\\").endswith("\\kelv"),
             message="the library folder shown")
    finally:
        # The program runs in the prefix, not under this Popen: end the prefix's processes.
        place.end_all()
        try:
            starter.wait(timeout=30)
        except subprocess.TimeoutExpired:
            starter.kill()


def screen_text(raw):
    """What Wine's console drew on a terminal, as text: it moves the cursor over
    spaces and hides it around each character."""
    text = raw.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", "", text)


def double_click_failing(place):
    """A double-click whose library cannot be made (a file where the folder would be)
    keeps its window open over the message until Enter. Wine's new console from
    `start` has no input (a read ends at once), so this runs in a terminal of its own,
    where Wine also counts the program alone on its console."""
    documents = os.path.join(place.home, "kelv")
    with open(documents, "w") as f:
        f.write("not a folder\n")
    master, slave = pty.openpty()
    process = subprocess.Popen([WINE, EXE], env=place.env, cwd=place.home, stdin=slave,
                               stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    raw = b""
    try:
        end = time.monotonic() + START_S
        while time.monotonic() < end and "close this window." not in screen_text(raw):
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    raw += os.read(master, 4096)
                except OSError:
                    break
        shown = screen_text(raw)
        assert "Press Enter to close this window." in shown, shown
        assert "cannot be made" in shown, shown
        assert process.poll() is None, "ended before Enter: %s" % process.poll()
        assert not place.opened_urls(), place.opened_urls()
        # Wine's console drops a key typed before its read begins: Enter until it ends.
        for _ in range(60):
            os.write(master, b"\r")
            try:
                process.wait(timeout=0.5)
                break
            except subprocess.TimeoutExpired:
                pass
        assert process.poll() == 1, "after Enter: %s" % process.poll()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)
        place.end_all()
        os.remove(documents)


def main():
    case = Cases()


    started = time.monotonic()
    place = Place()
    print("a Wine prefix of its own in %.1f s" % (time.monotonic() - started))
    driver = browser()
    try:
        library = os.path.join(place.home, "library")
        os.mkdir(library)
        case("status, dump and Ctrl-C", lambda: dump(driver, place, library))
        case("cancel mid-read", lambda: cancel(driver, place, library))
        case("Ctrl-C during a dump", lambda: ctrl_c_during_dump(driver, place, library))
        case("double-click failing", lambda: double_click_failing(place))
        case("double-click", lambda: double_click(driver, place))
    finally:
        driver.quit()
        place.close()
    return case.end()


if __name__ == "__main__":
    sys.exit(main())
