#!/bin/sh
# Runs every fuzz target of a -DKELV_FUZZ=ON build in DIR (default build-fuzz)
# for SECONDS (default 60), all at once, each on its own corpus in
# DIR/fuzz-corpus/NAME, started from fuzz/seeds/NAME and the seeds the build
# makes (DIR/fuzz-seeds/NAME) where there are such. A
# target that crashes keeps the input in DIR/fuzz-crashes/; the script then
# fails and names it. Usage: scripts/fuzz.sh [DIR [SECONDS]]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
seconds=${2:-60}
set -- "$dir"/kelv_fuzz_*
if [ ! -x "$1" ]; then
    echo "No fuzz targets in $dir: build them with -DKELV_FUZZ=ON and --target fuzz" >&2
    exit 2
fi
# The index syncs its file at every list it takes in: in memory that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi
mkdir -p "$dir/fuzz-crashes" "$dir/fuzz-logs"
[ ! -x "$dir/kelv_make_fuzz_seeds" ] || "$dir/kelv_make_fuzz_seeds" "$dir/fuzz-seeds"
pids=
for target in "$@"; do
    name=${target##*/kelv_fuzz_}
    corpus=$dir/fuzz-corpus/$name
    mkdir -p "$corpus"
    seeds=
    for place in "fuzz/seeds/$name" "$dir/fuzz-seeds/$name"; do
        [ ! -d "$place" ] || seeds="$seeds $place"
    done
    dict=
    [ -f "fuzz/$name.dict" ] && dict=-dict=fuzz/$name.dict
    # shellcheck disable=SC2086 # the dictionary and each seed folder are one word
    "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/fuzz-crashes/$name-" $dict "$corpus" $seeds \
        > "$dir/fuzz-logs/$name.log" 2>&1 &
    pids="$pids $!:$name"
done
passed=0 failed=0
for entry in $pids; do
    pid=${entry%%:*} name=${entry#*:}
    log=$dir/fuzz-logs/$name.log
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "ok: $name, ${runs:-?} inputs in $seconds s"
        passed=$((passed + 1))
    else
        echo "FAILED: $name, the input is kept as $(sed -n 's/.*Test unit written to //p' "$log")"
        tail -n 40 "$log"
        failed=$((failed + 1))
    fi
done
echo "Fuzzing: $passed passed, $failed failed"
[ "$failed" = 0 ]
