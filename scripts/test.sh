#!/bin/sh
# Installs what is needed, builds, and runs the tests (those that need a QEMU
# guest are left to scripts/test-usb.sh).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE usb
