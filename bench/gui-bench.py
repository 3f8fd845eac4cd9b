#!/usr/bin/python3
"""Figures of the page's server, printed, never judged:

    bench/gui-bench.py build/kelv-emu [--runs N] [--idle SECONDS]

- a ROM dump through the page against the same dump from the command line
  (`--read-rom -autosize -autoname -verify -log`), same scenario, real clock,
  and their ratio;
- the progress events a second the page's dump sent on its event stream;
- the idle server's CPU (% of one core) and resident memory over a while.

Every run has a home and XDG folders of its own."""

import argparse
import http.cookiejar
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request

# The same read for both: the emulator's default cartridge, bytes timed on the wire.
SCENARIO = "wire-timing on\n"


def home_env(root):
    with open(os.path.join(root, "scenario"), "w") as f:
        f.write(SCENARIO)
    env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root + "/config",
               XDG_DATA_HOME=root + "/data", XDG_STATE_HOME=root + "/state",
               XDG_CACHE_HOME=root + "/cache", KELV_EMU_SCENARIO=root + "/scenario")
    for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(k, None)
    return env


def command_line_dump(kelv):
    root = tempfile.mkdtemp(prefix="kelv-gui-bench-")
    try:
        out = os.path.join(root, "dumps")
        os.mkdir(out)
        start = time.monotonic()
        subprocess.run([kelv, "--read-rom", "-autosize", "-autoname", "-verify", "-log", out],
                       env=home_env(root), check=True, stdout=subprocess.DEVNULL)
        return time.monotonic() - start
    finally:
        shutil.rmtree(root, ignore_errors=True)


class Page:
    def __init__(self, kelv):
        self.root = tempfile.mkdtemp(prefix="kelv-gui-bench-")
        self.library = os.path.join(self.root, "library")
        self.process = subprocess.Popen([kelv, "--gui", self.library, "-nobrowser"],
                                        stdout=subprocess.PIPE, env=home_env(self.root),
                                        text=True)
        line = self.process.stdout.readline()
        url = [w.rstrip(";,") for w in line.split() if w.startswith("http://")][0]
        self.base = url.split("?")[0]
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))
        self.opener.open(url).read()

    def get(self, path):
        return json.loads(self.opener.open(self.base + path).read())

    def post(self, path, body):
        request = urllib.request.Request(
            self.base + path, data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Kelv-Request": "1",
                     "Origin": self.base.rstrip("/")})
        return json.loads(self.opener.open(request).read())

    def dump(self):
        """Seconds from the request to the finished event, and the progress events seen."""
        reader = self.get("api/readers")["readers"][0]["id"]
        events = self.opener.open(self.base + "api/events")
        seen = {"progress": 0, "finished": None}
        opened = threading.Event()

        def listen():
            opened.set()
            for raw in events:
                line = raw.decode().strip()
                if not line.startswith("data:"):
                    continue
                event = json.loads(line[5:])
                if event.get("type") == "progress":
                    seen["progress"] += 1
                elif event.get("type") == "finished":
                    seen["finished"] = time.monotonic()
                    return

        thread = threading.Thread(target=listen, daemon=True)
        thread.start()
        opened.wait()
        start = time.monotonic()
        self.post("api/dump", {"reader": reader})
        thread.join(timeout=600)
        events.close()
        if seen["finished"] is None:
            raise RuntimeError("the dump never finished")
        return seen["finished"] - start, seen["progress"]

    def idle(self, seconds):
        """CPU % of one core and resident MB of the server left alone."""
        tick = os.sysconf("SC_CLK_TCK")

        def cpu():
            with open("/proc/%d/stat" % self.process.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / tick

        before, start = cpu(), time.monotonic()
        time.sleep(seconds)
        used, spent = cpu() - before, time.monotonic() - start
        with open("/proc/%d/status" % self.process.pid) as f:
            rss = [int(l.split()[1]) for l in f if l.startswith("VmRSS:")][0]
        return 100.0 * used / spent, rss / 1024.0

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kelv")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()

    line = [command_line_dump(args.kelv) for _ in range(args.runs)]
    page_times, rates = [], []
    page = Page(args.kelv)
    try:
        # Idle first, before any transfer has warmed anything up.
        cpu, rss = page.idle(args.idle)
        for _ in range(args.runs):
            seconds, progress = page.dump()
            page_times.append(seconds)
            rates.append(progress / seconds)
    finally:
        page.close()
    cl, pg = statistics.median(line), statistics.median(page_times)
    print("ROM dump, command line (-autosize -autoname -verify -log): %.3f s (median of %d)"
          % (cl, args.runs))
    print("ROM dump through the page:                                %.3f s (median of %d)"
          % (pg, args.runs))
    print("page / command line:                                      %.3f" % (pg / cl))
    print("progress events a second during the page's dump:          %.1f" % statistics.median(rates))
    print("idle server over %.0f s: CPU %.2f %% of one core, resident %.1f MB"
          % (args.idle, cpu, rss))


if __name__ == "__main__":
    main()
