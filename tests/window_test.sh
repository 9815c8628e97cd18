#!/usr/bin/env bash
# The window, on a virtual X server (Xvfb) with no window manager. Each
# program's window must show exactly the picture that its image mode writes,
# scaled by the largest whole factor that fits, and repaint it after being
# covered or resized; it must wait for a key without using the processor and
# end with status 0 on a key and on being closed. keyecho checks the codes
# getch gives for keys. Without a display the programs fall back to image
# mode without a word, and so they do when the window module cannot be
# loaded. The programs find the window module beside themselves; keyecho,
# built elsewhere, is told where it is through SURFRENDER_WINDOW_MODULE.
#
#   window_test.sh CROSSTUBES TUBEDOME KEYECHO CLOSEWINDOW MODULE
#
# Exit status 0 passed, 1 failed, 77 skipped (SDL2, the X11 headers or the X
# tools are missing). A failing screenshot is kept in the current directory
# (the build tree when run by ctest) as window_test_*.png.
set -u

skip() { echo "SKIP: window test: $*"; exit 77; }
[ $# -eq 5 ] || skip "built without SDL2 or the X11 headers, so the programs only run in image mode"
# The script works in a folder of its own: take the programs by full path.
crosstubes=$(realpath "$1") tubedome=$(realpath "$2") keyecho=$(realpath "$3") \
    closewindow=$(realpath "$4") module=$(realpath "$5") || exit 1
for tool in Xvfb xdotool xwd convert; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (Debian packages: xvfb xdotool x11-apps imagemagick)"
done

shotprefix=window_test
. "$(dirname "$(realpath "$0")")/xsession.sh"

# picture NAME PROGRAM: the program's image-mode PNG as raw RGB in NAME.rgb.
picture() {
    mkdir -p "$work/image.$1"
    (cd "$work/image.$1" && SURFRENDER_PNG=$work/$1.png timeout 60 "$2") >/dev/null 2>&1 ||
        fail "$1: image mode did not end with status 0"
    convert "$work/$1.png" -depth 8 "rgb:$work/$1.rgb"
}

# startwindow NAME PROGRAM: starts it on the display in a folder of its own;
# sets pid, wid (its window, found by its title), label and rundir.
startwindow() {
    label=$1
    rundir=$(mktemp -d "$work/run.XXXX")
    local find=()
    [ "$1" = keyecho ] && find=(SURFRENDER_WINDOW_MODULE="$module")
    (cd "$rundir" && exec env DISPLAY="$display" "${find[@]}" "$2") >"$rundir/out" 2>"$rundir/err" &
    pid=$!
    children+=($pid)
    wid=$(DISPLAY=$display timeout 60 xdotool search --sync --name "^$1\$" | head -n 1)
    [ -n "$wid" ] || { fail "$label: no window titled $1 appeared"; return 1; }
}

# press KEY...: the keys to the window once it has the focus. On a loaded
# machine the window found by its title may not be mapped yet, and a focus
# asked for then is refused: ask again until it holds (60 s at most).
press() {
    local focused
    for _ in $(seq 120); do
        DISPLAY=$display timeout 5 xdotool windowfocus --sync "$wid" >/dev/null 2>&1
        focused=$(DISPLAY=$display xdotool getwindowfocus 2>/dev/null)
        [ "$focused" = "$wid" ] && break
        sleep 0.5
    done
    [ "$focused" = "$wid" ] || { fail "$label: the window never got the keyboard focus"; return 1; }
    DISPLAY=$display xdotool key "$@"
}

# ends [OUTPUT]: the program ends within 30 s with status 0, printing nothing
# on standard error, OUTPUT (default nothing) on standard output, and
# writing no picture file.
ends() {
    local state
    for _ in $(seq 300); do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)
        [ "$state" = Z ] || [ -z "$state" ] && break
        sleep 0.1
    done
    if [ "$state" != Z ] && [ -n "$state" ]; then
        fail "$label: still running 30 s after the key or close"
        kill "$pid"
        return 1
    fi
    wait "$pid"
    local status=$?
    [ "$status" -eq 0 ] || fail "$label: exit status $status"
    [ -s "$rundir/err" ] && fail "$label: printed on standard error: $(head -c 300 "$rundir/err")"
    [ "$(cat "$rundir/out")" = "${1:-}" ] ||
        fail "$label: printed $(tr '\n' ' ' <"$rundir/out"| head -c 300), expected ${1:-nothing}"
    ls "$rundir"/*.png >/dev/null 2>&1 && fail "$label: wrote a picture file in window mode"
    return 0
}

startserver 1024x768  # the whole factor that fits is 1
picture crosstubes "$crosstubes"
picture tubedome "$tubedome"
head -c $((640 * 480 * 3)) /dev/zero >"$work/black.rgb"

# Each program: its picture in the window, an idle wait, then a key ends it
# (a key with a character, and one that gives two codes of which the
# program reads only the first); once more, closing the window ends it.
for run in "crosstubes space" "tubedome F1"; do
    read -r name key <<<"$run"
    if startwindow "$name" "${!name}" && shows "$work/$name.rgb" 640x480; then
        idle
        press "$key"
        ends
    fi
    if startwindow "$name" "${!name}" && shows "$work/$name.rgb" 640x480; then
        DISPLAY=$display "$closewindow" "$wid" || fail "$name: closewindow failed"
        ends
    fi
done

# Covered by another window and uncovered again, the window repaints.
if startwindow crosstubes "$crosstubes" && shows "$work/crosstubes.rgb" 640x480; then
    outer=$pid outerwid=$wid outerdir=$rundir
    if startwindow keyecho "$keyecho" && shows "$work/black.rgb" 640x480; then
        press Escape
        ends
    fi
    pid=$outer wid=$outerwid rundir=$outerdir label=crosstubes-uncovered
    shows "$work/crosstubes.rgb" 640x480
    press Escape
    ends
fi

# Keys as getch gives them: characters as typed, keys without one as 0 and
# the console's scan code, a modifier alone nothing; Escape ends keyecho.
if startwindow keyecho "$keyecho" && shows "$work/black.rgb" 640x480; then
    press a shift+a Return BackSpace Tab Shift_L F1 F10 F12 Up Down Left Right \
        Home End Prior Next Insert Delete ctrl+c Escape
    ends "$(printf '%s\n' 97 65 13 8 9 0 59 0 68 0 134 0 72 0 80 0 75 0 77 \
        0 71 0 79 0 73 0 81 0 82 0 83 3)"
fi

# On a larger screen the factor is 2; resized, the window keeps the largest
# whole factor that fits and centres the picture on black.
startserver 1400x1000
convert -size 640x480 -depth 8 "rgb:$work/crosstubes.rgb" -sample 200% -depth 8 "rgb:$work/double.rgb"
convert -size 640x480 -depth 8 "rgb:$work/crosstubes.rgb" -sample 200% -background black \
    -gravity center -extent 1300x980 -depth 8 "rgb:$work/double-boxed.rgb"
convert -size 640x480 -depth 8 "rgb:$work/crosstubes.rgb" -background black \
    -gravity center -extent 800x600 -depth 8 "rgb:$work/single-boxed.rgb"
if startwindow crosstubes "$crosstubes" && shows "$work/double.rgb" 1280x960; then
    DISPLAY=$display xdotool windowsize "$wid" 1300 980
    label=crosstubes-1300x980 && shows "$work/double-boxed.rgb" 1300x980
    DISPLAY=$display xdotool windowsize "$wid" 800 600
    label=crosstubes-800x600 && shows "$work/single-boxed.rgb" 800x600
    press Escape
    ends
fi

# No display to be had, or no window module that loads (a missing file, a
# file that is no module): image mode, silently, the picture in <name>.png.
# A display that is named but cannot be opened: the same, with one line that
# names the display and where the picture went. Without XDG_RUNTIME_DIR the
# Wayland library, tried when X fails, complains on standard error; the
# program must still print nothing of its own beyond that line.
unused=90
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do
    unused=$((unused + 1))
done
for setting in "" "DISPLAY=$display SDL_VIDEODRIVER=dummy" "DISPLAY=$display SDL_VIDEODRIVER=offscreen" \
    "DISPLAY=:$unused" "WAYLAND_DISPLAY=surfrender-none" \
    "DISPLAY=$display SURFRENDER_WINDOW_MODULE=$work/no-such-module.so" \
    "DISPLAY=$display SURFRENDER_WINDOW_MODULE=$closewindow"; do
    for name in crosstubes tubedome; do
        dir=$(mktemp -d "$work/headless.XXXX")
        (cd "$dir" && exec env -u XDG_RUNTIME_DIR $setting timeout 60 "${!name}") >"$dir/out" 2>"$dir/err"
        status=$?
        what="$name with ${setting:-no display}"
        [ "$status" -eq 0 ] || fail "$what: exit status $status"
        case $setting in
        DISPLAY=:$unused | WAYLAND_DISPLAY=*)
            want="$name: cannot open a window on display \"${setting#*=}\" (x11,wayland not available); the picture goes to \"$name.png\" instead"
            [ "$(cat "$dir/err")" = "$want" ] ||
                fail "$what: said $(head -c 300 "$dir/err"), not $want" ;;
        *)
            [ -s "$dir/err" ] && fail "$what: printed: $(head -c 300 "$dir/err")" ;;
        esac
        [ -s "$dir/out" ] && fail "$what: printed: $(head -c 300 "$dir/out")"
        if [ -f "$dir/$name.png" ]; then
            convert "$dir/$name.png" -depth 8 "rgb:$dir/$name.rgb"
            cmp -s "$dir/$name.rgb" "$work/$name.rgb" || fail "$what: $name.png differs from the picture"
        else
            fail "$what: wrote no $name.png"
        fi
    done
done

# The X server goes away under an open window: the program's own line,
# status 1, no picture written in its place.
startserver 720x540  # a server of its own, to be ended
lostserver=${servers[-1]}
if startwindow crosstubes "$crosstubes" && shows "$work/crosstubes.rgb" 640x480; then
    lostdisplay=$display
    kill "$lostserver"
    timeout 20 tail --pid="$pid" -f /dev/null
    wait "$pid"
    status=$?
    want="crosstubes: lost the display \"$lostdisplay\" (the X server closed the connection); the window is gone"
    [ "$status" -eq 1 ] || fail "display lost: exit status $status"
    [ "$(cat "$rundir/err")" = "$want" ] ||
        fail "display lost: said $(head -c 300 "$rundir/err"), not $want"
    [ -z "$(ls "$rundir" | grep -v '^out$\|^err$')" ] || fail "display lost: left $(ls "$rundir")"
fi

finish "window test"
