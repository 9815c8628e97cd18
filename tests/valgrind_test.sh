#!/bin/sh
# One program in image mode under valgrind's memcheck, in a fresh folder:
# a memory error or a definite leak fails the test, and so does a missing
# picture or a scratch file left behind.
#   valgrind_test.sh VALGRIND PROGRAM
set -u
valgrind=$1
program=$2
name=$(basename "$program")
work=$(mktemp -d "${TMPDIR:-/tmp}/surfvalgrind.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

picture=$work/out/chosen.png
mkdir "$work/out"
(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY SURFRENDER_PNG="$picture" \
    "$valgrind" --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    "$program" </dev/null)
status=$?
[ "$status" -eq 0 ] || { echo "$name: exit status $status (99: memcheck found errors)"; exit 1; }
[ -s "$picture" ] || { echo "$name: no picture at $picture"; exit 1; }
[ -e "$work/PONTOS.DAT" ] && { echo "$name: the scratch file was left behind"; exit 1; }
exit 0
