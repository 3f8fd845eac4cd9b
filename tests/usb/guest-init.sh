#!/bin/busybox sh
# The guest's init: loads the drivers, mounts the program's directory (read
# only) and the case's directory, runs each line of /rig/commands as the
# program's arguments and powers off. The host reads what each run left in
# /rig/out; the console carries the same statuses as a cross-check.
#
# Kernel command line: kelvprog=PATH (the program, at its host path) and
# kelvdev=N, the number of FTDI chips plugged in.
#
# A line may start with a word of the rig's own:
#   @as USER ARGS...   the program as USER (a login of its own: its groups
#                      are those /etc/group gives it then)
#   @sh COMMAND        a shell command as root, with $KELV the program
#   @plugged           waits until the chips are on the bus again (after the
#                      rig pulled one and plugged it back)
# The guest knows the user `player` (uid 1000) and the group `plugdev`, of
# which nobody is a member until a case makes it so.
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

mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh
player:x:1000:1000:player:/tmp:/bin/sh' >/etc/passwd
echo 'root:x:0:
plugdev:x:46:
player:x:1000:' >/etc/group
chmod 1777 /tmp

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

# The chips enumerate a few seconds after the machine starts; ftdi_sio
# claims them first and the program's open takes one over.
ttys() { ls /sys/bus/usb-serial/devices 2>/dev/null | grep -c '^ttyUSB'; }
wait_chips() {
    i=0
    while [ "$(ttys)" -lt "$device" ] && [ $i -lt 300 ]; do
        usleep 100000
        i=$((i + 1))
    done
    [ "$(ttys)" -ge "$device" ]
}
if [ "$device" -gt 0 ]; then
    wait_chips || fail "the FTDI chips did not appear"
    say "chips ready after $(cut -d' ' -f1 /proc/uptime) s"
fi
export KELV="$prog"

n=0
while IFS= read -r line; do
    n=$((n + 1))
    cd /rig/files
    eval "set -- $line"
    t0=$(cut -d' ' -f1 /proc/uptime)
    case ${1-} in
    @as)
        user=$2
        shift 2
        su -s /bin/sh -c 'exec "$0" "$@"' -- "$user" "$prog" "$@" \
            >"/rig/out/$n.stdout" 2>"/rig/out/$n.stderr" </dev/null
        ;;
    @sh) sh -c "$2" >"/rig/out/$n.stdout" 2>"/rig/out/$n.stderr" </dev/null ;;
    @plugged) wait_chips >"/rig/out/$n.stdout" 2>"/rig/out/$n.stderr" </dev/null ;;
    *) "$prog" "$@" >"/rig/out/$n.stdout" 2>"/rig/out/$n.stderr" </dev/null ;;
    esac
    status=$?
    t1=$(cut -d' ' -f1 /proc/uptime)
    echo "$status" >"/rig/out/$n.status"
    echo "$t0 $t1" >"/rig/out/$n.time"
    # Whether the kernel's serial driver has the chip back after the run.
    if [ "$(ttys)" -ge "$device" ] && [ "$device" -gt 0 ]; then echo yes; else echo no; fi \
        >"/rig/out/$n.tty"
    say "run $n status $status"
done </rig/commands

cd /
sync
umount /rig
say "done"
poweroff -f
