#!/bin/sh
# strip as Debian's packaging tools call it: without the sections a stripped
# program does not need either.
exec strip --remove-section=.comment --remove-section=.note "$@"
