#!/bin/sh
# Installs what the USB cases need on Debian: QEMU, a kernel and static busybox
# for the guest, the tools that build it, and the libraries the guest copies
# from the host for the program.
set -eu
run=
[ "$(id -u)" = 0 ] || run=sudo
$run apt-get -o DPkg::Lock::Timeout=600 update -q
$run env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    qemu-system-x86 linux-image-amd64 busybox-static cpio kmod xz-utils \
    libftdi1-2 libusb-1.0-0 libpng16-16 libgcrypt20 zlib1g libpugixml1v5 libsqlite3-0
