#!/bin/busybox sh
# The guest's init: loads the drivers, mounts the program's directory (read
# only) and the case's directory, runs each line of /rig/commands as the
# program's arguments and powers off. The host reads what each run left in
# /rig/out; the console carries the same statuses as a cross-check.
#
# Kernel command line: kelvprog=PATH (the program, at its host path) and
# kelvdev=1 when the FTDI chip is plugged in.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

say() { echo "kelv-guest: $*" >/dev/console; }
fail() {
    say "failed: $*"
    poweroff -f
}

for m in $(cat /modules/order); do
    insmod "/modules/$m" || fail "insmod $m"
done

prog=
device=0
for word in $(cat /proc/cmdline); do
    case $word in
    kelvprog=*) prog=${word#kelvprog=} ;;
    kelvdev=*) device=${word#kelvdev=} ;;
    esac
done
[ -n "$prog" ] || fail "no kelvprog= on the command line"

opts=trans=virtio,version=9p2000.L,msize=262144
progdir=${prog%/*}
mkdir -p "$progdir" /rig
mount -t 9p -o "$opts,ro" kelv "$progdir" || fail "mount $progdir"
mount -t 9p -o "$opts" rig /rig || fail "mount /rig"
mkdir -p /rig/out /rig/files

# The chip enumerates a few seconds after the machine starts; ftdi_sio
# claims it first and the program's open takes it over.
tty=/sys/bus/usb-serial/devices/ttyUSB0
if [ "$device" = 1 ]; then
    i=0
    while [ ! -e $tty ] && [ $i -lt 300 ]; do
        usleep 100000
        i=$((i + 1))
    done
    [ -e $tty ] || fail "the FTDI chip did not appear"
    say "chip ready after $(cut -d' ' -f1 /proc/uptime) s"
fi

n=0
while IFS= read -r line; do
    n=$((n + 1))
    cd /rig/files
    eval "set -- $line"
    t0=$(cut -d' ' -f1 /proc/uptime)
    "$prog" "$@" >"/rig/out/$n.stdout" 2>"/rig/out/$n.stderr" </dev/null
    status=$?
    t1=$(cut -d' ' -f1 /proc/uptime)
    echo "$status" >"/rig/out/$n.status"
    echo "$t0 $t1" >"/rig/out/$n.time"
    # Whether the kernel's serial driver has the chip back after the run.
    if [ -e $tty ]; then echo yes; else echo no; fi >"/rig/out/$n.tty"
    say "run $n status $status"
done </rig/commands

cd /
sync
umount /rig
say "done"
poweroff -f
