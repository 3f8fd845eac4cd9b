#!/bin/sh
# scripts/demo.sh in a copy of the checkout whose install and build steps are
# stubs and whose build/kelv-emu is the one built here: the demo's files land
# in build/demo/, it says so, and it leaves nothing else in the checkout.
# The demo runs under the shell given.
# Usage: demo_test.sh SHELL DEMO_SCRIPT KELV_EMU
set -u
shell=$1
demo=$2
emu=$3
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
head_of() { printf '%s\n' "$1" | head -n 3; }

mkdir -p "$tree/checkout/scripts" "$tree/checkout/build" "$tree/home"
cp "$demo" "$tree/checkout/scripts/demo.sh"
for stub in install-deps.sh build.sh; do
    printf '#!/bin/sh\n' > "$tree/checkout/scripts/$stub"
    chmod +x "$tree/checkout/scripts/$stub"
done
# With an FTDI chip on the bus the demo picks build/kelv: the emulator either way.
ln -s "$emu" "$tree/checkout/build/kelv-emu"
ln -s "$emu" "$tree/checkout/build/kelv"

out=$(cd "$tree" && env -u KELV_EMU_SCENARIO -u KELV_EMU_STATE HOME="$tree/home" \
    XDG_STATE_HOME="$tree/home/state" LC_ALL=C.UTF-8 "$shell" checkout/scripts/demo.sh 2>&1) ||
    fail "the demo failed: $(head_of "$out")"
case $out in
*"the files go to build/demo/"*) ;;
*) fail "the demo does not say where its files go: $(head_of "$out")" ;;
esac
[ -s "$tree/checkout/build/demo/game.gb" ] || fail "no build/demo/game.gb"
[ -s "$tree/checkout/build/demo/game.sav" ] || fail "no build/demo/game.sav"
left=$(cd "$tree/checkout" && ls -A | tr '\n' ' ')
[ "$left" = "build scripts " ] || fail "the demo left more in the checkout: $left"
echo "ok"
