#!/bin/bash
# Boots one guest under QEMU with the emulated FTDI chip wired to kelv-device,
# runs the case's command lines in it with the real program and brings back
# what each run left.
#
#   run-guest.sh --program KELV --device KELV_DEVICE --guest GUEST_DIR --case DIR
#                [--baud N] [--timeout S]
#
# DIR holds `commands` (one line of shell-quoted arguments per run), an
# optional `scenario`, and `files/`, the runs' working directory. Afterwards
# it holds out/N.{stdout,stderr,status,time,tty}, the device's `transcript`,
# `device.log` (its summary) and `console.log`.
#
# An optional `chips` file plugs in one chip per line, each line its serial
# number. The first chip is played from DIR as above; chip N (from 1) from
# DIR/chipN/ with its own `scenario`, `transcript` and logs.
#
# An optional `pull` file holds N: the first chip is pulled off the guest's
# bus through QEMU's monitor after N packets of its transcript, and plugged
# back in once the run it happened in has ended (pull.py; `pull.log` says
# when).
#
# Exit status: 0 when every command ran, 77 when QEMU cannot start here,
# 1 otherwise (rig.log in DIR says why).
set -uo pipefail

program= device= guest= case= baud=185000 limit=240
while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --device) device=$2; shift 2 ;;
    --guest) guest=$2; shift 2 ;;
    --case) case=$2; shift 2 ;;
    --baud) baud=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    *) echo "run-guest: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$program" ] && [ -n "$device" ] && [ -n "$guest" ] && [ -n "$case" ] || {
    echo "run-guest: --program, --device, --guest and --case are needed" >&2
    exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$program")
device=$(realpath "$device")
case=$(realpath "$case")
log=$case/rig.log
: >"$log"
say() { echo "run-guest: $*" | tee -a "$log" >&2; }

# KELV_QEMU names another QEMU binary.
qemu=$(command -v "${KELV_QEMU:-qemu-system-x86_64}") || {
    say "QEMU cannot start: ${KELV_QEMU:-qemu-system-x86_64} is not installed (tests/usb/setup.sh installs it)"
    exit 77
}
"$qemu" -version >/dev/null 2>&1 || { say "QEMU cannot start: $qemu -version fails"; exit 77; }
"$here/make-guest.sh" "$guest" "$program" 2>>"$log"
made=$?
if [ $made = 77 ]; then
    say "QEMU cannot start: the guest cannot be built ($(tail -n 1 "$log"))"
    exit 77
fi
[ $made = 0 ] || { say "the guest could not be built"; exit 1; }

rm -rf "$case/out"
mkdir -p "$case/out" "$case/files"
[ -e "$case/commands" ] || { say "no commands in $case"; exit 1; }

# Unix socket paths are short; the socket lives in a directory of its own.
sockdir=$(mktemp -d /tmp/kelv-usb.XXXXXX)
device_pids=()
cleanup() {
    for pid in "${device_pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$sockdir"
}
trap cleanup EXIT

serials=("")
[ -e "$case/chips" ] && mapfile -t serials <"$case/chips"
device_pids=()
chip=()
for i in "${!serials[@]}"; do
    dir=$case
    [ "$i" -gt 0 ] && dir=$case/chip$i && mkdir -p "$dir"
    sock=$sockdir/chip$i
    scenario_args=()
    [ -e "$dir/scenario" ] && scenario_args=(--scenario "$dir/scenario")
    # From the chip's directory, where the scenario's saved memories land.
    (cd "$dir" && exec "$device" --socket "$sock" "${scenario_args[@]}" \
        --transcript "$dir/transcript" --baud "$baud" >"$dir/device.out" 2>"$dir/device.log") &
    pid=$!
    plugged=
    for _ in $(seq 1 500); do
        read -r word _ <"$dir/device.out" 2>/dev/null
        case ${word:-} in
        listening) plugged=1; break ;;
        absent) plugged=0; break ;;
        esac
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
    done
    if [ -z "$plugged" ]; then
        say "kelv-device did not start: $(cat "$dir/device.log")"
        exit 1
    fi
    if [ $plugged = 0 ]; then
        wait "$pid"
        continue
    fi
    device_pids+=("$pid")
    serial=
    [ -n "${serials[$i]}" ] && serial=,serial=${serials[$i]}
    chip+=(-device "usb-serial,bus=hcd.0,chardev=c$i,id=chip$i$serial"
        -chardev "socket,id=c$i,path=$sock")
done
plugged=${#device_pids[@]}
monitor=() puller=
if [ -e "$case/pull" ]; then
    monitor=(-qmp "unix:$sockdir/qmp,server=on,wait=off")
    "${KELV_PYTHON:-python3}" "$here/pull.py" --qmp "$sockdir/qmp" --transcript "$case/transcript" \
        --console "$case/console.log" --device-pid "${device_pids[0]}" --after "$(cat "$case/pull")" \
        --serial "${serials[0]}" --log "$case/pull.log" --timeout "$limit" \
        --back-after "$(cat "$case/pull-back" 2>/dev/null || echo 0)" 2>>"$log" &
    puller=$!
fi
start=$(date +%s.%N)
timeout -k 5 "$limit" "$qemu" -accel tcg -M q35 -m 256 -smp 1 -nodefaults -display none \
    -no-user-config -no-reboot -serial "file:$case/console.log" \
    -kernel "$guest/kernel" -initrd "$guest/initramfs" \
    -append "console=ttyS0 quiet panic=-1 kelvprog=$program kelvdev=$plugged" \
    -device qemu-xhci,id=hcd "${chip[@]}" "${monitor[@]}" \
    -virtfs "local,path=$(dirname "$program"),mount_tag=kelv,security_model=none,readonly=on" \
    -virtfs "local,path=$case,mount_tag=rig,security_model=none" \
    </dev/null >>"$log" 2>&1
qemu_status=$?
end=$(date +%s.%N)
say "guest ran $(awk "BEGIN { printf \"%.1f\", $end - $start }") s, QEMU status $qemu_status"

if [ -n "$puller" ]; then
    # Done by now, unless its moment never came.
    kill "$puller" 2>/dev/null
    wait "$puller" || say "the chip was not pulled and plugged back as planned: $(cat "$case/pull.log")"
fi

# QEMU's exit closes the sockets: each device sees its cable go, saves and ends.
for pid in "${device_pids[@]}"; do
    for _ in $(seq 1 250); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
    done
    kill -0 "$pid" 2>/dev/null && kill "$pid"
    wait "$pid"
    device_status=$?
    [ $device_status = 0 ] || { say "kelv-device ended with status $device_status"; exit 1; }
done
device_pids=()

[ $qemu_status = 124 ] && { say "the guest did not finish within $limit s"; exit 1; }
if ! grep -q '^kelv-guest: done' "$case/console.log" 2>/dev/null; then
    say "the guest did not finish its commands; console:"
    tail -n 30 "$case/console.log" >>"$log" 2>/dev/null
    exit 1
fi
exit 0
