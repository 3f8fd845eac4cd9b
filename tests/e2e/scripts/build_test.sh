#!/bin/sh
# scripts/build.sh under the shell given, in a copy of the checkout whose cmake
# and nproc are stubs that log: the directory and the options reach cmake as
# given, with build/ when none is. Each row reports on its own.
# Usage: build_test.sh SHELL BUILD_SCRIPT
set -u
shell=$1
script=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/checkout/scripts" "$tree/bin"
cp "$script" "$tree/checkout/scripts/build.sh"
printf '#!/bin/sh\necho "cmake $*" >> "%s/calls"\n' "$tree" > "$tree/bin/cmake"
printf '#!/bin/sh\necho 3\n' > "$tree/bin/nproc"
chmod +x "$tree/bin/cmake" "$tree/bin/nproc"

failed=0
# row: name expected-calls [argument...]
row() {
    name=$1 expected=$2
    shift 2
    rm -f "$tree/calls"
    status=0
    (cd "$tree" && PATH=$tree/bin:$PATH "$shell" checkout/scripts/build.sh "$@") \
        > "$tree/out" 2>&1 || status=$?
    calls=$(cat "$tree/calls" 2>/dev/null)
    if [ $status = 0 ] && [ "$calls" = "$expected" ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name under $shell: status $status, cmake calls:"
        echo "$calls"
        cat "$tree/out"
        failed=1
    fi
}

configure='cmake -S . -B'
type=-DCMAKE_BUILD_TYPE=RelWithDebInfo
row NoArgumentBuildsInBuild "$configure build $type
cmake --build build -j 3"
row TheDirectoryGiven "$configure out $type
cmake --build out -j 3" out
row OptionsAfterTheDirectory "$configure out $type -DKELV_FUZZ=ON -DX=1
cmake --build out -j 3" out -DKELV_FUZZ=ON -DX=1
exit $failed
