#!/usr/bin/env bash
# A whole program in image mode, counted by strace: start-up, the render
# pass at the program's own grid and the picture together make fewer than
# LIMIT system calls. The count does not depend on the machine's speed.
#
#   syscalls_test.sh PROGRAM LIMIT
#
# Exit status 0 passed, 1 failed, 77 skipped (strace is not installed, or
# cannot trace here).
set -u
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
program=$(realpath "$1") limit=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
if ! env -u DISPLAY -u WAYLAND_DISPLAY SURFRENDER_PNG="$work/out.png" \
    strace -f -qq -c -o "$work/count" "$program" >"$work/out" 2>&1; then
    grep -q "ptrace" "$work/out" && { echo "SKIP: strace cannot trace here"; exit 77; }
    echo "FAIL: $program under strace: $(head -c 300 "$work/out")"
    exit 1
fi
calls=$(awk '$NF == "total" { print $(NF - 2) }' "$work/count")
[ -n "$calls" ] || { echo "FAIL: no count from strace"; cat "$work/count"; exit 1; }
echo "$(basename "$program"): $calls system calls"
[ "$calls" -lt "$limit" ] || { echo "FAIL: $calls system calls, the limit is $limit"; cat "$work/count"; exit 1; }
