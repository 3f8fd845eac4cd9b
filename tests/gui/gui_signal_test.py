#!/usr/bin/python3
"""kelv-emu --gui ended by SIGINT or SIGTERM at many moments of a dump through
its API: exit status 0 each time, the earlier dump as it was, nothing new in
the library but an unconfirmed first pass. Every run has a home and XDG folders of its own.
First, the browser it opens: given the address that the line it prints shows.

Usage: gui_signal_test.py KELV_EMU"""

import http.cookiejar
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

KELV = sys.argv[1]
# A read in real time, so that a signal can come in the middle of it.
SLOW = "".join("fault slice %d 0 1000 pause 40\n" % bank for bank in range(2, 64, 2))


class Run:
    # `browser`: an xdg-open of the test's own, which writes down what it is given.
    def __init__(self, root, browser=False):
        self.library = os.path.join(root, "library")
        with open(os.path.join(root, "scenario"), "w") as f:
            f.write(SLOW)
        env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root + "/config",
                   XDG_DATA_HOME=root + "/data", XDG_STATE_HOME=root + "/state",
                   XDG_CACHE_HOME=root + "/cache", KELV_EMU_SCENARIO=root + "/scenario")
        self.opened = os.path.join(root, "opened")
        if browser:
            os.mkdir(os.path.join(root, "bin"))
            fake = os.path.join(root, "bin", "xdg-open")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\nprintf %%s "$1" > "%s.part" && mv "%s.part" "%s"\n'
                        % (self.opened, self.opened, self.opened))
            os.chmod(fake, 0o755)
            env["PATH"] = os.path.join(root, "bin") + os.pathsep + env.get("PATH", "")
        args = [KELV, "--gui", self.library] + ([] if browser else ["-nobrowser"])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, text=True)
        line = self.process.stdout.readline()
        url = [w.rstrip(";,") for w in line.split() if w.startswith("http://")][0]
        self.url = url
        self.base = url.split("?")[0]
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.opener.open(url).read()
        self.reader = self.get("api/readers")["readers"][0]["id"]

    def get(self, path):
        return json.loads(self.opener.open(self.base + path).read())

    def dump(self):
        request = urllib.request.Request(
            self.base + "api/dump", data=json.dumps({"reader": self.reader}).encode(),
            headers={"Content-Type": "application/json", "X-Kelv-Request": "1",
                     "Origin": self.base.rstrip("/")})
        self.opener.open(request).read()

    def idle(self, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            if self.get("api/readers")["readers"][0]["op"] == "":
                return
            time.sleep(0.05)
        raise AssertionError("the dump never ended")


def listed(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def browser_opened():
    """The browser gets the address with its token, and the line shows the same, so
    that a page closed is reached again."""
    root = tempfile.mkdtemp(prefix="kelv-gui-browser-")
    run = None
    try:
        run = Run(root, browser=True)
        for _ in range(200):
            if os.path.exists(run.opened):
                break
            time.sleep(0.05)
        with open(run.opened) as f:
            opened = f.read()
        assert "?token=" in run.url, run.url
        assert opened == run.url, (opened, run.url)
        run.process.send_signal(signal.SIGTERM)
        assert run.process.wait(timeout=60) == 0
        print("ok: the browser opened")
        return 0
    except Exception as e:
        print("FAILED: the browser opened: %r" % (e,))
        if run is not None:
            run.process.kill()
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    failures = browser_opened()
    for sig in (signal.SIGTERM, signal.SIGINT):
        for delay in (0.0, 0.02, 0.1, 0.3, 0.6, 1.0, 1.5):
            root = tempfile.mkdtemp(prefix="kelv-gui-signal-")
            name = "%s after %.2f s" % (signal.Signals(sig).name, delay)
            try:
                run = Run(root)
                run.dump()
                run.idle()
                before = listed(run.library)
                dumps = [n for n in before if n.endswith(".gbc")]
                assert len(dumps) == 1, before
                with open(os.path.join(run.library, dumps[0]), "rb") as f:
                    earlier = f.read()
                run.dump()
                time.sleep(delay)
                run.process.send_signal(sig)
                status = run.process.wait(timeout=60)
                assert status == 0, "exit status %d" % status
                # A first pass the cancelled second one did not confirm is kept
                # beside it, as on the command line.
                new = [n for n in listed(run.library) if n not in before]
                assert all(n.endswith(".unverified") for n in new), new
                assert set(before) <= set(listed(run.library)), listed(run.library)
                with open(os.path.join(run.library, dumps[0]), "rb") as f:
                    assert f.read() == earlier, "the earlier dump changed"
                print("ok: " + name)
            except Exception as e:
                failures += 1
                print("FAILED: %s: %r" % (name, e))
                try:
                    run.process.kill()
                except Exception:
                    pass
            finally:
                shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
