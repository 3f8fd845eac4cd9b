#!/bin/sh
# The package's maintainer scripts against a udevadm and an ischroot that log
# and answer as told, in a mount namespace of their own where /run/udev/control
# is there or not. Each row reports on its own. Needs root (for the namespace):
# skipped otherwise. The scripts run under the shell given.
# Usage: maintainer_scripts_test.sh SHELL DEBIAN_DIR
set -u
shell=$1
dir=$2
if [ -z "${KELV_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }
    KELV_IN_NAMESPACE=1 exec unshare -m "$shell" "$0" "$@" || { echo "skipped: no unshare"; exit 77; }
fi
mount -t tmpfs tmpfs /run || { echo "skipped: cannot mount"; exit 77; }
mkdir /run/udev
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

failed=0
# row: name script argument ischroot-status udev(yes/no) udevadm-status expected-calls
row() {
    name=$1 script=$2 argument=$3 chroot=$4 udev=$5 udevadm=$6 expected=$7
    printf '#!/bin/sh\nexit %s\n' "$chroot" > "$fake/ischroot"
    printf '#!/bin/sh\necho "$*" >> %s/calls\nexit %s\n' "$fake" "$udevadm" > "$fake/udevadm"
    chmod +x "$fake/ischroot" "$fake/udevadm"
    rm -f "$fake/calls" /run/udev/control
    [ "$udev" = no ] ||
        python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
            /run/udev/control
    status=0
    PATH=$fake:$PATH "$shell" "$dir/$script" "$argument" > "$fake/out" 2>&1 || status=$?
    calls=$(cat "$fake/calls" 2>/dev/null || true)
    if [ $status = 0 ] && [ "$calls" = "$expected" ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name: status $status, udevadm calls:"
        echo "$calls"
        cat "$fake/out"
        failed=1
    fi
}

reload='control --reload-rules'
trigger='trigger --subsystem-match=usb --attr-match=idVendor=0403'
row PostinstReloadsAndTriggers postinst configure 1 yes 0 "$reload
$trigger"
row PostinstWhereChrootCannotTell postinst configure 2 yes 0 "$reload
$trigger"
row PostinstInAChrootDoesNothing postinst configure 0 yes 0 ""
row PostinstWithoutUdevDoesNothing postinst configure 1 no 0 ""
row PostinstOnlyOnConfigure postinst abort-upgrade 1 yes 0 ""
row PostinstSurvivesAFailingUdevadm postinst configure 1 yes 1 "$reload
$trigger"
row PostrmReloads postrm remove 1 yes 0 "$reload"
row PostrmInAChrootDoesNothing postrm remove 0 yes 0 ""
row PostrmOnlyOnRemove postrm purge 1 yes 0 ""
exit $failed
