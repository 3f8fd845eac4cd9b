#!/bin/sh
# Installs, builds, and backs up a cartridge: its header, its ROM and its save.
# With no FTDI reader plugged in, the emulator plays the reader and its
# cartridge, so every step can be tried without hardware.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
kelv=build/kelv-emu
for vendor in /sys/bus/usb/devices/*/idVendor; do
    [ -r "$vendor" ] && [ "$(cat "$vendor")" = 0403 ] && kelv=build/kelv
done
echo "Using $kelv"
mkdir -p backup
"$kelv" --status
"$kelv" --read-rom backup/game
"$kelv" --read-ram backup/game
ls -l backup
