#!/bin/sh
# The real kelv, linked to the system's libftdi1 and libusb, in a QEMU guest
# against QEMU's emulated FTDI chip. Needs scripts/test.sh (or a build) first.
set -eu
cd "$(dirname "$0")/.."
tests/usb/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j 4 -L usb
