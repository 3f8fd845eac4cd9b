#!/bin/sh
# Installs, builds, and backs up a cartridge: its header, its ROM and its save.
# With no FTDI reader plugged in, the emulator plays the reader and its
# cartridge, so every step can be tried without hardware. The files go to
# build/demo/, beside the build and out of the checkout's tracked tree.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
kelv=build/kelv-emu
for vendor in /sys/bus/usb/devices/*/idVendor; do
    [ -r "$vendor" ] && [ "$(cat "$vendor")" = 0403 ] && kelv=build/kelv
done
out=build/demo
echo "Using $kelv; the files go to $out/"
mkdir -p "$out"
"$kelv" --status
"$kelv" --read-rom "$out/game"
"$kelv" --read-ram "$out/game"
ls -l "$out"
