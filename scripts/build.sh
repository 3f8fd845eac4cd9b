#!/bin/sh
# Configures and builds kelv in build/ (or the directory given).
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
# dash ends the script on a shift with nothing to shift, whatever follows it.
[ $# -eq 0 ] || shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
