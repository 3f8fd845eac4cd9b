#!/bin/sh
# Installs what building, testing and packaging kelv needs on Debian (run as
# root). With --ci, also the tools that CI checks the sources and the package
# with (lintian, and desktop-file-validate for the menu entry), clang with its libFuzzer for the fuzz targets, and the browser the
# page's tests drive (chromium with its driver, and Debian's selenium).
set -eu
export DEBIAN_FRONTEND=noninteractive
ci=
[ "${1:-}" = --ci ] && ci="clang-format lintian desktop-file-utils clang libclang-rt-dev chromium chromium-driver python3-selenium"
# Another package manager run may hold the lock for a while: wait for it.
apt="apt-get -o DPkg::Lock::Timeout=600"
$apt update -qq
$apt install -y -qq --no-install-recommends \
    ca-certificates cmake g++ make pkg-config gettext locales \
    libgtest-dev libftdi1-dev libusb-1.0-0-dev libpng-dev zlib1g-dev libgcrypt20-dev \
    nlohmann-json3-dev libcpp-httplib-dev libpugixml-dev libsqlite3-dev util-linux python3 python3-jsonschema \
    scdoc librsvg2-bin man-db bash-completion zsh dpkg-dev $ci >/dev/null
# The MAME software lists the image check identifies cartridges with, and
# crc32 (libarchive-zip-perl), which the tests compare the hashes against.
$apt install -y -qq --no-install-recommends mame-data libarchive-zip-perl >/dev/null
# The German catalogue is tested under a German locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi
