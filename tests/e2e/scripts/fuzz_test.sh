#!/bin/sh
# scripts/fuzz.sh under the shell given, in a copy of the checkout whose fuzz
# targets are stubs that log their arguments and pass or crash as told: each
# target gets its corpus, its seeds and dictionary where there are such, and a
# crash fails the run and is named. Each row reports on its own.
# Usage: fuzz_test.sh SHELL FUZZ_SCRIPT
set -u
shell=$1
script=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
checkout=$tree/checkout
mkdir -p "$checkout/scripts" "$checkout/fuzz/seeds/lists"
cp "$script" "$checkout/scripts/fuzz.sh"
echo '"word"' > "$checkout/fuzz/lists.dict"

# A target that passes, or crashes with an input kept where it was told.
stub() {
    mkdir -p "$checkout/$1"
    cat > "$checkout/$1/kelv_fuzz_$2" <<STUB
#!/bin/sh
echo "\$*" > "$tree/args-$2"
if [ $3 = crash ]; then
    for a; do case \$a in -artifact_prefix=*) kept=\${a#-artifact_prefix=}crash-1;; esac; done
    echo "Test unit written to \$kept"
    exit 1
fi
echo "stat::number_of_executed_units: 42"
STUB
    chmod +x "$checkout/$1/kelv_fuzz_$2"
}

failed=0
# row: name build-dir expected-status expected-line
row() {
    name=$1 dir=$2 expected=$3 line=$4
    status=0
    (cd "$tree" && TMPDIR=$tree "$shell" checkout/scripts/fuzz.sh "$dir" 5) > "$tree/out" 2>&1 ||
        status=$?
    if [ $status = "$expected" ] && grep -qxF "$line" "$tree/out"; then
        echo "ok: $name"
    else
        echo "FAILED: $name under $shell: status $status (not $expected), no line '$line' in:"
        cat "$tree/out"
        failed=1
    fi
}

stub good lists pass
stub good save pass
# The build's seed maker, for one target.
printf '#!/bin/sh\nmkdir -p "$1/save" && touch "$1/save/seed"\n' > "$checkout/good/kelv_make_fuzz_seeds"
chmod +x "$checkout/good/kelv_make_fuzz_seeds"
row AllPass good 0 "Fuzzing: 2 passed, 0 failed"
row TheInputsRun good 0 "ok: save, 42 inputs in 5 s"
args=$(cat "$tree/args-lists")
want="-max_total_time=5 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
-artifact_prefix=good/fuzz-crashes/lists- -dict=fuzz/lists.dict good/fuzz-corpus/lists \
fuzz/seeds/lists"
if [ "$args" = "$want" ]; then echo "ok: SeedsDictionaryAndCorpus"; else
    echo "FAILED: SeedsDictionaryAndCorpus under $shell: $args"
    failed=1
fi
args=$(cat "$tree/args-save")
case $args in
*" good/fuzz-corpus/save good/fuzz-seeds/save") echo "ok: TheBuildsSeeds" ;;
*)
    echo "FAILED: TheBuildsSeeds under $shell: $args"
    failed=1
    ;;
esac
stub bad lists pass
stub bad save crash
row ACrashFails bad 1 "Fuzzing: 1 passed, 1 failed"
row TheCrashIsNamed bad 1 "FAILED: save, the input is kept as bad/fuzz-crashes/save-crash-1"
row NoTargets none 2 "No fuzz targets in none: build them with -DKELV_FUZZ=ON and --target fuzz"
exit $failed
