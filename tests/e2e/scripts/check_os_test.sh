#!/bin/sh
# .ci/check-os-headers over a small tree of its own: each row plants one line
# in one file and says whether the check must refuse it. Each row reports on
# its own.
# Usage: check_os_test.sh CHECK_SCRIPT
set -u
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/.ci"
cp "$script" "$tree/.ci/check-os-headers"

failed=0
# row: name refused(yes/no) file line
row() {
    name=$1 refused=$2 file=$3 line=$4
    rm -rf "$tree/src"
    mkdir -p "$tree/src/frontend" "$tree/src/platform/linux"
    printf '#include <string>\nint f() { return clock_seconds(); }\n' > "$tree/src/frontend/Clean.cpp"
    mkdir -p "$(dirname "$tree/src/$file")"
    printf '%s\n' "$line" > "$tree/src/$file"
    status=0
    bash "$tree/.ci/check-os-headers" > "$tree/out" 2>&1 || status=$?
    if { [ "$refused" = yes ] && [ $status != 0 ] && grep -q "$file" "$tree/out"; } ||
        { [ "$refused" = no ] && [ $status = 0 ]; }; then
        echo "ok: $name"
    else
        echo "FAILED: $name: status $status"
        cat "$tree/out"
        failed=1
    fi
}

row HeaderAbove yes frontend/A.cpp '#include <unistd.h>'
row HeaderInPlatform no platform/linux/A.cpp '#include <unistd.h>'
row HomeFromTheEnvironment yes frontend/A.cpp 'const char* h = std::getenv("HOME");'
row XdgFromTheEnvironment yes backups/A.cpp 'auto x = getenv("XDG_STATE_HOME");'
row ColumnsFromTheEnvironment yes messages/A.cpp 'if (const char* c = ::getenv ("COLUMNS")) {}'
row EnvironmentSet yes frontend/A.cpp 'setenv("LANG", "C", 1);'
row LocalTime yes frontend/A.cpp '    localtime_r(&now, &when);'
row UtcTime yes frontend/A.cpp 'gmtime_r(&now, &when);'
row TimeOfDay yes jobs/A.cpp 'std::time_t t = std::time(nullptr);'
row MonotonicClock yes protocol/A.cpp 'clock_gettime(CLOCK_MONOTONIC, &now);'
row Sleep yes frontend/A.cpp 'nanosleep(&wait, nullptr);'
row ProcessId yes frontend/A.cpp 'int me = getpid();'
row SignalSent yes files/A.cpp 'kill(child, SIGTERM);'
row SignalDisposition yes files/A.cpp 'signal(SIGPIPE, SIG_IGN);'
row ProcessEnded yes files/A.cpp '_exit(1);'
row CallInPlatform no platform/linux/A.cpp 'return localtime_r(&when, &fields) != nullptr;'
row CommentLine no frontend/A.cpp '// the first signal (counted in seen) asks'
row LongerName no frontend/A.cpp 'long t = clock_time(); int n = stop_signal(2);'
row Member no frontend/A.cpp 'auto t = status.time(); auto u = p->time();'
row SeamCalls no frontend/A.cpp 'platform::local_time(now, when); platform::environment_value("HOME", h);'
exit $failed
