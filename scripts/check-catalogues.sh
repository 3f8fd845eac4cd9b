#!/bin/sh
# Fails when po/kelv.pot is not the template that the sources give (FRESH, just
# extracted), or when po/de.po, merged with it, leaves a message untranslated or
# fuzzy. The creation date is not compared: it changes with every extraction.
set -eu
cd "$(dirname "$0")/.."
fresh=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
strip() { grep -v '^"POT-Creation-Date:' "$1"; }
if ! strip po/kelv.pot > "$tmp/committed" || ! strip "$fresh" > "$tmp/fresh" ||
   ! diff -u "$tmp/committed" "$tmp/fresh" > "$tmp/diff"; then
    cat "$tmp/diff"
    echo "po/kelv.pot is stale: run 'cmake --build <build> --target pot' and commit it" >&2
    exit 1
fi
failed=0
for po in po/*.po; do
    msgmerge --quiet --add-location=file -o "$tmp/merged.po" "$po" "$fresh"
    if ! stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$tmp/merged.po" 2>&1); then
        echo "$stats" >&2
        failed=1
        continue
    fi
    case $stats in
    *fuzzy* | *untranslated*)
        msgattrib --only-fuzzy --no-obsolete "$tmp/merged.po"
        msgattrib --untranslated --no-obsolete "$tmp/merged.po"
        echo "$po after msgmerge: $stats" >&2
        echo "(translate them; a name typed on the command line translates as itself)" >&2
        failed=1
        ;;
    esac
done
exit $failed
