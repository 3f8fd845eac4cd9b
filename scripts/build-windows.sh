#!/bin/sh
# Cross-builds kelv for Windows on Debian with mingw-w64 into build-windows/
# (or the directory given): kelv-<version>-windows-x64.zip, and the tests,
# which it runs under Wine. The Windows kelv-emu is compared with the Linux
# one: $KELV_LINUX_EMU, or one this script builds into DIR/linux.
#
# Every library comes from Debian: its mingw package where there is one,
# otherwise built here from Debian's source package of the version the Linux
# build uses. Built libraries are kept in $KELV_WINDOWS_CACHE (default
# ~/.cache/kelv-windows), one folder per source package and version, so a
# second run only builds kelv. Run as root the first time (apt-get), or with
# the packages below installed.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
dir=${1:-build-windows}
case $dir in /*) ;; *) dir=$src/$dir ;; esac
host=x86_64-w64-mingw32
jobs=${KELV_JOBS:-4}
cache=${KELV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelv-windows}
export DEBIAN_FRONTEND=noninteractive

# The cross compiler, the Windows libraries Debian packages, Wine for the
# tests, and what building the others from source takes.
packages="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev wine64
    dpkg-dev cmake make pkg-config googletest nlohmann-json3-dev gettext
    libpng-dev libpugixml-dev libsqlite3-dev libcpp-httplib-dev tcl
    g++ libftdi1-dev libusb-1.0-0-dev libgcrypt20-dev zlib1g-dev python3"
missing=
for p in $packages; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing="$missing $p"
done
if [ -n "$missing" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    # shellcheck disable=SC2086
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $missing >/dev/null
fi

# Source packages of the versions the Linux build links: the same code on
# both systems.
source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
source_name() { dpkg-query -W -f='${source:Package}' "$1"; }

prefix_of() { echo "$cache/$1-$2"; }

have_sources() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}

add_deb_src() {
    list=/etc/apt/sources.list.d/kelv-deb-src.sources
    [ -e "$list" ] && return 0
    suites=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat > "$list" <<EOF
# Added by kelv's scripts/build-windows.sh: Debian's source packages, for the
# Windows libraries it builds.
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites $suites-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suites-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# Downloads source package $1 at version $2 into folder $3 and unpacks it
# there as tree/.
fetch_source() {
    (cd "$3" && apt-get source -q --download-only "$1=$2" &&
        dpkg-source -x ./*.dsc tree) >"$cache/$1.fetch.log" 2>&1 || return 1
    # Debian's patches are applied. Where they touch these libraries' build
    # rules it is for tests and shared builds only, so the upstream-generated
    # build files stay, rather than make regenerating them with autotools
    # this machine need not have.
    (cd "$3/tree" && for f in aclocal.m4 configure Makefile.in config.h.in; do
        find . -name "$f" -exec touch {} +
        sleep 1
    done)
}

# The source package's versions to try: the Linux one, then (when a mirror
# no longer has that one) the others of the same upstream release, newest
# first.
candidates() {
    echo "$2"
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' |
        awk -v up="${2%-*}-" -v v="$2" 'index($0, up) == 1 && $0 != v' | sort -Vr
}

# Builds the source package of the Linux package $1 with function $2, once
# per version; prints the prefix it is installed in.
library() {
    name=$(source_name "$1")
    wanted=$(source_version "$1")
    version=$wanted
    [ -e "$cache/$name-$wanted.instead" ] && version=$(cat "$cache/$name-$wanted.instead")
    prefix=$(prefix_of "$name" "$version")
    [ -e "$prefix/.done" ] && { echo "$prefix"; return; }

    have_sources "$name" "$wanted" || add_deb_src
    work=$(mktemp -d "$cache/src.XXXXXX")
    found=
    for version in $(candidates "$name" "$wanted"); do
        rm -rf "${work:?}"/*
        fetch_source "$name" "$version" "$work" && { found=yes; break; }
    done
    if [ -z "$found" ]; then
        cat "$cache/$name.fetch.log" >&2
        echo "No source package of $name $wanted could be fetched." >&2
        exit 1
    fi
    if [ "$version" != "$wanted" ]; then
        echo "Warning: $name $wanted's sources are not on the mirror; building $version." >&2
        echo "$version" >"$cache/$name-$wanted.instead"
    fi
    prefix=$(prefix_of "$name" "$version")
    echo "Building $name $version for Windows" >&2
    rm -rf "$prefix"
    (cd "$work/tree" && "$2" "$prefix") >"$cache/$name.log" 2>&1 ||
        { tail -40 "$cache/$name.log" >&2; exit 1; }
    rm -rf "$work"
    touch "$prefix/.done"
    echo "$prefix"
}

build_libintl() {
    cd gettext-runtime
    # dcigettext.c calls _wgetcwd without the header that declares it, and
    # that header clashes with the file's own mempcpy: declare it alone, or
    # its pointer result is cut to an int.
    printf '#include <stddef.h>\nwchar_t *_wgetcwd(wchar_t *, int);\n' > wgetcwd.h
    ./configure --host=$host --prefix="$1" --enable-static --disable-shared \
        --disable-libasprintf --disable-java --disable-csharp --disable-openmp \
        --enable-threads=posix CPPFLAGS="-include $(pwd)/wgetcwd.h" >/dev/null
    # Only the library: the runtime's programs are not needed.
    make -C intl -j"$jobs" >/dev/null
    make -C intl install >/dev/null
}

build_libpng() {
    ./configure --host=$host --prefix="$1" --enable-static --disable-shared \
        CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib" >/dev/null
    make -j"$jobs" libpng16.la >/dev/null
    make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
        install-pkgconfigDATA >/dev/null
    ln -sf libpng16 "$1/include/libpng"
    cp "$1"/include/libpng16/*.h "$1/include/"
}

build_pugixml() {
    cmake -S . -B _build -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="$1" >/dev/null
    cmake --build _build -j"$jobs" >/dev/null
    cmake --install _build >/dev/null
}

build_sqlite() {
    # Debian's tree is SQLite's own: tclsh makes the amalgamation with tools
    # of this machine, and that one file is compiled for Windows.
    mkdir native && cd native
    ../configure --disable-tcl --disable-readline >/dev/null
    make sqlite3.c sqlite3.h >/dev/null
    $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c
    mkdir -p "$1/lib" "$1/include"
    $host-ar rcs "$1/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h sqlite3ext.h "$1/include/"
}

build_httplib() {
    # mingw has no cpp-httplib library: the upstream file is header-only,
    # with Debian's security patches, which dpkg-source has applied.
    for p in $(cat debian/patches/series); do
        [ -e ".pc/$p" ] || patch -p1 -N < "debian/patches/$p"
    done
    mkdir -p "$1/include"
    cp httplib.h "$1/include/"
}

mkdir -p "$cache"
started=$(date +%s)
intl=$(library gettext build_libintl)
png=$(library libpng-dev build_libpng)
pugixml=$(library libpugixml-dev build_pugixml)
sqlite=$(library libsqlite3-dev build_sqlite)
httplib=$(library libcpp-httplib-dev build_httplib)
echo "Libraries ready in $(($(date +%s) - started)) s"

linux_emu=${KELV_LINUX_EMU:-}
if [ -z "$linux_emu" ]; then
    cmake -S . -B "$dir/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELV_TESTS=OFF >/dev/null
    cmake --build "$dir/linux" -j"$jobs" --target kelv-emu catalogues >/dev/null
    linux_emu=$dir/linux/kelv-emu
fi
case $linux_emu in /*) ;; *) linux_emu=$src/$linux_emu ;; esac

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_PREFIX_PATH=$intl;$png;$pugixml;$sqlite;$httplib" \
    -DKELV_WINDOWS_WINE=/usr/lib/wine/wine64 "-DKELV_LINUX_EMU=$linux_emu" >/dev/null
cmake --build "$dir" -j"$jobs"
started=$(date +%s)
ctest --test-dir "$dir" -L windows --output-on-failure
echo "The Wine tier took $(($(date +%s) - started)) s"
ls "$dir"/kelv-*-windows-x64.zip
