# Shared by the window tests: their set-up (a scratch folder of their own,
# the environment cleared of display settings, children and servers ended
# on exit, failures counted), a virtual X server, shots of a window,
# waiting until a window shows an exact picture, or uses no processor while
# it waits (pid). Sourced after the arguments are checked, with shotprefix
# (the name of kept shots) set; it leaves the current folder at work.

unset SURFRENDER_PNG DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER SURFRENDER_WINDOW_MODULE
# In a sanitizer build, leave a library's own leak out of the leak report
# (and out of standard error, which must stay empty).
export LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/window_test.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
keep=$PWD
work=$(mktemp -d) || exit 1
# Scratch files by default in a folder of this test's own: the command
# tells of those that killed runs left in its folder, and /tmp is shared.
mkdir "$work/tmp" && export TMPDIR=$work/tmp || exit 1
servers=()
children=()
cleanup() {
    for p in "${children[@]}" "${servers[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# finish NAME: the test's status from its failures.
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$1: $failures failures"
        exit 1
    fi
    echo "$1: passed"
    exit 0
}

# startserver WxH: a fresh Xvfb of that size, without backing store so that
# a covered window must repaint itself; sets display.
startserver() {
    local number=$work/display.$1
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -bs 3>"$number" 2>"$work/xvfb.$1.log" &
    servers+=($!)
    for _ in $(seq 600); do
        if grep -q . "$number" 2>/dev/null; then
            display=:$(head -n 1 "$number")
            return 0
        fi
        kill -0 "${servers[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: Xvfb $1 did not start:"
    cat "$work/xvfb.$1.log"
    exit 1
}

snap() {
    DISPLAY=$display xwd -silent -id "$wid" >"$work/shot.xwd" 2>/dev/null &&
        convert "xwd:$work/shot.xwd" -depth 8 "rgb:$work/shot.rgb" 2>/dev/null
}

# shows EXPECTED.rgb WxH: waits up to 30 s (the program may still be
# drawing) until the window shows exactly that picture; otherwise says how
# many pixels differ, gives the first with both colours, keeps the shot.
shows() {
    for _ in $(seq 150); do
        snap && cmp -s "$work/shot.rgb" "$1" && return 0
        sleep 0.2
    done
    local size
    size=$(convert "xwd:$work/shot.xwd" -format '%wx%h' info: 2>/dev/null)
    convert "xwd:$work/shot.xwd" "$keep/${shotprefix}_${label}_actual.png" 2>/dev/null
    if [ "$size" != "$2" ]; then
        fail "$label: the window is ${size:-not readable}, not $2"
        return 1
    fi
    local width=${2%x*} count first
    read -r count first < <(cmp -l "$work/shot.rgb" "$1" |
        awk '{ p = int(($1 - 1) / 3); if (n == 0 || p != last) { if (n == 0) f = p; n++; last = p } }
             END { print n, f }')
    fail "$label: $count pixels differ from the picture, the first at" \
        "($((first % width)), $((first / width))): window $(od -An -tu1 -j $((first * 3)) -N 3 "$work/shot.rgb")," \
        "picture $(od -An -tu1 -j $((first * 3)) -N 3 "$1"); shot kept as ${shotprefix}_${label}_actual.png"
    return 1
}

# idle: over 2 s of waiting for a key the program uses next to no processor
# time and hardly wakes (a polling loop wakes hundreds of times a second).
cputicks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
wakeups() { cat "/proc/$pid"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
idle() {
    local t0 w0 t1 w1 ms woke
    t0=$(cputicks) w0=$(wakeups)
    sleep 2
    t1=$(cputicks) w1=$(wakeups)
    ms=$(((t1 - t0) * 1000 / $(getconf CLK_TCK))) woke=$((w1 - w0))
    [ "$ms" -le 40 ] && [ "$woke" -le 40 ] ||
        fail "$label: waiting for a key it used $ms ms of processor and woke $woke times in 2 s"
}
