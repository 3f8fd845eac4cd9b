#!/bin/bash
# Builds the guest that runs the real program under QEMU: the installed kernel
# (uncompressed where possible) and a small initramfs with static busybox as
# init, the USB, FTDI serial and 9p modules, and the shared libraries PROGRAM
# needs. Does nothing when GUEST_DIR is already up to date.
#
#   make-guest.sh GUEST_DIR PROGRAM
#
# Exit status 77: the packages are missing (tests/usb/setup.sh installs them).
set -euo pipefail

guest=$1
program=$2
here=$(cd "$(dirname "$0")" && pwd)

missing() {
    echo "make-guest: $1; tests/usb/setup.sh installs what the guest needs" >&2
    exit 77
}

# The newest kernel that has its modules installed.
kver=
for dir in /lib/modules/*/; do
    v=$(basename "$dir")
    [ -e "/boot/vmlinuz-$v" ] && kver=$(printf '%s\n%s\n' "$kver" "$v" | sort -V | tail -n 1)
done
[ -n "$kver" ] || missing "no kernel with modules in /boot and /lib/modules"
# Not grep -q: under pipefail its early exit would fail the pipe.
[ -x /bin/busybox ] && /bin/busybox --list 2>/dev/null | grep -x insmod >/dev/null ||
    missing "no static busybox at /bin/busybox"
command -v cpio >/dev/null || missing "cpio is not installed"
command -v modprobe >/dev/null || missing "kmod is not installed"
[ -x "$program" ] || { echo "make-guest: no program at $program" >&2; exit 1; }

mkdir -p "$guest"
exec 9>"$guest/.lock"
flock 9

# What the guest is made of; when nothing changed, the last guest stands.
libs=$(ldd "$program" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }' | sort -u)
manifest=$(
    echo "kernel $kver"
    sha256sum "$here/make-guest.sh" "$here/guest-init.sh" /bin/busybox
    for f in $libs; do echo "$f $(stat -Lc '%s %Y' "$f")"; done
)
if [ -e "$guest/manifest" ] && [ "$(cat "$guest/manifest")" = "$manifest" ] &&
    [ -e "$guest/kernel" ] && [ -e "$guest/initramfs" ]; then
    exit 0
fi

work=$(mktemp -d "$guest/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An uncompressed vmlinux boots through its PVH entry and saves the
# decompression in the guest (seconds under TCG). Find the payload by its
# magic and keep the first candidate that unpacks to an ELF image.
vmlinuz=/boot/vmlinuz-$kver
kernel=$vmlinuz
unpack() { # MAGIC COMMAND
    local off
    for off in $(LC_ALL=C grep -obUaP "$1" "$vmlinuz" | cut -d: -f1 | head -n 20); do
        tail -c +$((off + 1)) "$vmlinuz" | $2 >"$work/vmlinux" 2>/dev/null || true
        if [ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
            kernel=$work/vmlinux
            return 0
        fi
    done
    return 1
}
if command -v xz >/dev/null; then unpack '\xFD7zXZ\x00' 'xz -dc' || true; fi
if [ "$kernel" = "$vmlinuz" ]; then unpack '\x1F\x8B\x08' 'gzip -dc' || true; fi
if [ "$kernel" = "$vmlinuz" ] && command -v zstd >/dev/null; then
    unpack '\x28\xB5\x2F\xFD' 'zstd -dc' || true
fi
[ "$kernel" = "$vmlinuz" ] && echo "make-guest: booting the compressed kernel (slower)" >&2

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"

# Modules in load order, each once, uncompressed (busybox's insmod cannot
# unpack them).
: >"$root/modules/order"
for m in xhci-pci ftdi_sio virtio_pci 9pnet_virtio 9p; do
    modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
    name=$(basename "$ko")
    case $name in
    *.ko.xz) xz -dc "$ko" >"$root/modules/${name%.xz}"; name=${name%.xz} ;;
    *.ko.zst) zstd -qdc "$ko" >"$root/modules/${name%.zst}"; name=${name%.zst} ;;
    *.ko.gz) gzip -dc "$ko" >"$root/modules/${name%.gz}"; name=${name%.gz} ;;
    *) cp "$ko" "$root/modules/$name" ;;
    esac
    echo "$name" >>"$root/modules/order"
done

# The program's libraries at the paths its loader looks in.
for f in $libs; do
    mkdir -p "$root$(dirname "$f")"
    cp -L "$f" "$root$f"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$work/initramfs"
cp "$kernel" "$work/kernel"
mv -f "$work/kernel" "$guest/kernel"
mv -f "$work/initramfs" "$guest/initramfs"
echo "$manifest" >"$guest/manifest"
echo "make-guest: kernel $kver, $(du -k "$guest/initramfs" | cut -f1) KB initramfs" >&2
