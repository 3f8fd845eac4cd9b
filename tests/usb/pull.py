#!/usr/bin/env python3
"""Pulls the guest's FTDI chip off its bus part way through a run, and plugs
it back in once that run has ended, through QEMU's monitor (QMP).

    pull.py --qmp SOCKET --transcript FILE --console FILE --device-pid PID
            --after N --log FILE [--serial SERIAL] [--back-after SECONDS]

The moment is after N packets (72-byte pieces either way) in kelv-device's
transcript. kelv-device is told with SIGUSR1, so that what the chip held is
lost with it. With --back-after the chip goes back in that many seconds
after the pull, while the run goes on. The run's end is the guest's "run K status" line on the
console; the log gets the seconds from the pull to it, on the host's clock.
"""

import argparse
import json
import os
import signal
import socket
import sys
import time

PACKET = 72


class Monitor:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.reader = self.sock.makefile("r")
        self.events = []
        self.reply()  # the greeting
        self.call("qmp_capabilities")

    def reply(self):
        while True:
            line = self.reader.readline()
            if not line:
                raise EOFError("QEMU closed its monitor")
            message = json.loads(line)
            if "event" not in message:
                return message
            self.events.append(message)

    def wait_deleted(self, device, deadline):
        # device_del only asks: the chip is gone, and its chardev free for
        # device_add, once QEMU says DEVICE_DELETED.
        def seen():
            return any(e["event"] == "DEVICE_DELETED" and e.get("data", {}).get("device") == device
                       for e in self.events)

        while not seen():
            if time.monotonic() > deadline:
                raise TimeoutError(f"{device} was never deleted")
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            line = self.reader.readline()
            if not line:
                raise EOFError("QEMU closed its monitor")
            message = json.loads(line)
            if "event" in message:
                self.events.append(message)

    def call(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall((json.dumps(request) + "\n").encode())
        answer = self.reply()
        if "error" in answer:
            raise RuntimeError(f"{command}: {answer['error']}")
        return answer


def packets(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if len(line.split()) - 2 == PACKET)
    except FileNotFoundError:
        return 0


def runs_ended(path):
    try:
        with open(path, errors="replace") as f:
            return sum(1 for line in f if line.startswith("kelv-guest: run "))
    except FileNotFoundError:
        return 0


def main():
    p = argparse.ArgumentParser()
    for name in ("--qmp", "--transcript", "--console", "--log"):
        p.add_argument(name, required=True)
    p.add_argument("--device-pid", type=int, required=True)
    p.add_argument("--after", type=int, required=True)
    p.add_argument("--serial", default="")
    p.add_argument("--timeout", type=float, default=200)
    p.add_argument("--back-after", type=float, default=0)
    a = p.parse_args()
    deadline = time.monotonic() + a.timeout
    log = open(a.log, "w")

    qmp = Monitor(a.qmp, deadline)
    while packets(a.transcript) < a.after:
        if time.monotonic() > deadline:
            log.write("never reached the packet to pull at\n")
            return 1
        time.sleep(0.002)
    ended_before = runs_ended(a.console)
    qmp.call("device_del", id="chip0")
    pulled = time.monotonic()
    os.kill(a.device_pid, signal.SIGUSR1)
    log.write(f"pulled after {packets(a.transcript)} packets\n")
    log.flush()

    def plug_back():
        qmp.wait_deleted("chip0", deadline)
        chip = {"driver": "usb-serial", "bus": "hcd.0", "chardev": "c0", "id": "chip0"}
        if a.serial:
            chip["serial"] = a.serial
        qmp.call("device_add", **chip)
        log.write("plugged back in\n")
        log.flush()

    # A run that waits for its reader gets it back while it runs.
    if a.back_after > 0:
        time.sleep(a.back_after)
        plug_back()
    while runs_ended(a.console) == ended_before:
        if time.monotonic() > deadline:
            log.write("the run did not end\n")
            return 1
        time.sleep(0.01)
    log.write(f"run ended {time.monotonic() - pulled:.2f} s after the pull\n")
    log.flush()
    if a.back_after <= 0:
        plug_back()
    return 0


if __name__ == "__main__":
    sys.exit(main())
