#!/bin/sh
# Installs the build with DESTDIR below PREFIX, as a package build or a local
# install would, and checks that every file lands below the prefix, that the
# installed kelv finds its German catalogue there, and that the manual page
# formats without a warning.
# Usage: install_test.sh CMAKE BUILD_DIR PREFIX
set -u
cmake=$1 build=$2 prefix=$3
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
root=$dest$prefix
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "the install"

while read -r path; do
    case $path in
    "$prefix"/*) ;;
    *) fail "installed outside $prefix: $path" ;;
    esac
done < "$build/install_manifest.txt"

for path in bin/kelv lib/udev/rules.d/70-kelv.rules share/locale/de/LC_MESSAGES/kelv.mo \
    share/man/man1/kelv.1.gz share/bash-completion/completions/kelv \
    share/doc/kelv/copyright share/doc/kelv/changelog.gz; do
    [ -f "$root/$path" ] || fail "$prefix/$path is missing"
done
ls "$root"/share/zsh/*/_kelv >/dev/null 2>&1 || fail "the zsh completion is missing"

# The menu entry starts the installed program, which a menu finds on PATH
# only below /usr and /usr/local; its icon is there in every size the theme
# lists, each PNG as large as its folder says.
entry=$root/share/applications/kelv.desktop
if [ -f "$entry" ]; then
    if command -v desktop-file-validate >/dev/null; then
        out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    else
        echo "desktop-file-validate is not installed: the entry's syntax is not checked"
    fi
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    case $prefix in
    /usr | /usr/local) expected_exec="kelv --gui" ;;
    *) expected_exec="$prefix/bin/kelv --gui" ;;
    esac
    [ "$exec_line" = "$expected_exec" ] ||
        fail "the desktop entry runs '$exec_line', not '$expected_exec'"
    program=${exec_line%% *}
    case $program in /*) program=$dest$program ;; *) program=$root/bin/$program ;; esac
    [ -x "$program" ] || fail "the desktop entry's program $program is not installed"
    [ "$(sed -n 's/^Icon=//p' "$entry")" = kelv ] || fail "the desktop entry names another icon"
else
    fail "$prefix/share/applications/kelv.desktop is missing"
fi
[ -f "$root/share/icons/hicolor/scalable/apps/kelv.svg" ] || fail "the scalable icon is missing"
for size in 16 24 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x$size/apps/kelv.png
    if [ -f "$png" ]; then
        # The width and height, big-endian, from the PNG's header chunk.
        got=$(od -An -tu1 -j16 -N8 "$png" |
            awk '{ printf "%dx%d", $1*16777216 + $2*65536 + $3*256 + $4,
                                   $5*16777216 + $6*65536 + $7*256 + $8 }')
        [ "$got" = "${size}x$size" ] || fail "the ${size}x$size icon is $got"
    else
        fail "the ${size}x$size icon is missing"
    fi
done

banner='Kelvane CLI v0.23
Lesen und Flashen von Game-Boy-Modulen auf der Kommandozeile'
status=0
out=$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=de_DE.UTF-8 "$root/bin/kelv") || status=$?
expected="$banner
>> FEHLER. Keine Aktion angegeben, siehe --help"
[ "$out" = "$expected" ] && [ $status = 1 ] ||
    fail "LANG=de_DE.UTF-8 $prefix/bin/kelv gave status $status and: $out"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/kelv.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"

# bash-completion looks below every data directory; zsh along its fpath.
XDG_DATA_DIRS=$root/share bash -c '. /usr/share/bash-completion/bash_completion
    _completion_loader kelv; complete -p kelv' 2>&1 | grep -q ' _kelv kelv$' ||
    fail "bash-completion does not find the completion below $prefix/share"
zsh -fc 'fpath=("$1"/share/zsh/*(N) $fpath); autoload -U compinit; compinit -D
    (( $+_comps[kelv] ))' zsh "$root" || fail "zsh does not find the completion"

[ $failed = 0 ] && echo "installed below $prefix: ok"
exit $failed
