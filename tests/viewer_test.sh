#!/usr/bin/env bash
# The viewer on a virtual X server (Xvfb) with a window manager (openbox),
# driven as a person would: keys and the mouse through xdotool, the window
# closed through the window manager (wmctrl -c).
#
# - Keys, a drag and the wheel change the view; each 's' saves STEM-N.png
#   and prints a command; run, that command writes the same file byte for
#   byte, and the window shows that picture, scaled by a whole factor.
# - Help over the picture until the next key; 'r' is the scene's own view.
# - Resized, the picture is drawn again at the window's size (the scale
#   kept, or fitted again when it was the fit), and a save's command names
#   that size.
# - A flood of keys, a held key and a storm of resizes: the viewer stays
#   answering and its next save is still exact.
# - A render that takes long shows its progress in the title; a key cancels
#   it for the newest view; the window keeps showing the last whole picture,
#   resized too, while it draws; closing and Escape during one end the
#   viewer (the time each took is printed), and so do SIGINT and SIGTERM
#   with their status (SIGHUP stays ignored under nohup); no scratch file is
#   left behind.
#
#   viewer_test.sh SURFRENDER SCENES
#
# Exit status 0 passed, 1 failed, 77 skipped (no window module, or the X
# tools are missing). A failing screenshot is kept in the current directory
# (the build tree when run by ctest) as viewer_test_*.png.
set -u

skip() { echo "SKIP: viewer test: $*"; exit 77; }
[ $# -eq 2 ] || skip "built without the window module or the X11 headers"
surfrender=$(realpath "$1") scenes=$(realpath "$2") || exit 1
for tool in Xvfb openbox xdotool wmctrl xwd convert; do
    command -v "$tool" >/dev/null ||
        skip "$tool is not installed (Debian packages: xvfb openbox xdotool wmctrl x11-apps imagemagick)"
done

# The printed commands begin with the command's name.
export PATH="$(dirname "$surfrender"):$PATH"
shotprefix=viewer_test
. "$(dirname "$(realpath "$0")")/xsession.sh"

scene=$scenes/tubedome.toml
now() { date +%s%3N; }

# startviewer LABEL [OPTION...]: the viewer of tubedome.toml on the display
# in a folder of its own, with a scratch folder of its own; sets label, pid,
# wid, rundir, scratch.
startviewer() {
    label=$1
    shift
    rundir=$(mktemp -d "$work/run.XXXX")
    scratch=$rundir.scratch
    mkdir "$scratch"
    (cd "$rundir" && exec env DISPLAY="$display" surfrender "$scene" --scratch "$scratch" "$@") \
        >"$rundir/out" 2>"$rundir/err" &
    pid=$!
    children+=($pid)
    wid=$(DISPLAY=$display timeout 60 xdotool search --sync --name '^tubedome\.toml: ' | head -n 1)
    [ -n "$wid" ] || { fail "$label: no viewer window appeared"; return 1; }
}

title() { DISPLAY=$display xdotool getwindowname "$wid" 2>/dev/null; }

# resize WxH: has the window manager make the window that size, and waits
# until it is (the keys pressed after it then reach the viewer after the
# resize). The manager may take its time on a loaded machine: 30 s at most.
resize() {
    DISPLAY=$display wmctrl -i -r "$wid" -e "0,-1,-1,${1%x*},${1#*x}"
    for _ in $(seq 600); do
        [ "$(DISPLAY=$display xdotool getwindowgeometry "$wid" 2>/dev/null |
            awk '/Geometry:/ { print $2 }')" = "$1" ] && return 0
        sleep 0.05
    done
    fail "$label: the window did not become $1"
    return 1
}

# titled PATTERN [SECONDS]: waits until the title matches (grep -E).
titled() {
    for _ in $(seq $((${2:-30} * 20))); do
        title | grep -Eq -- "$1" && return 0
        sleep 0.05
    done
    fail "$label: the title never matched /$1/; it is: $(title)"
    return 1
}

# focus: the window has the keyboard focus. A window just found by name may
# not be mapped yet, and on a loaded machine the manager may take its time:
# ask again until the window is the active one (60 s at most), so that keys
# never go to no window.
focus() {
    local active
    for _ in $(seq 120); do
        DISPLAY=$display timeout 5 xdotool windowactivate --sync "$wid" >/dev/null 2>&1
        active=$(DISPLAY=$display xdotool getactivewindow 2>/dev/null)
        [ "$active" = "$wid" ] && return 0
        sleep 0.5
    done
    fail "$label: the window never got the keyboard focus (active: ${active:-none})"
    return 1
}

press() {
    focus
    DISPLAY=$display xdotool key --delay 40 "$@"
}

# saved N: waits for the N-th printed line; sets file and command from it.
saved() {
    for _ in $(seq 300); do
        [ "$(wc -l <"$rundir/out")" -ge "$1" ] && break
        sleep 0.1
    done
    local line
    line=$(sed -n "$1p" "$rundir/out")
    file=${line%%: *} command=${line#*: }
    [ -n "$line" ] && [ -f "$rundir/$file" ] ||
        { fail "$label: save $1 printed '${line}' and left no such file"; return 1; }
}

# exact [WxH]: runs the printed command in a folder of its own; what it
# writes must be the saved file, byte for byte and pixel for pixel, of that
# size (640x480 unless told). Sets rgb to the picture as raw RGB, and big to
# it enlarged twice.
exact() {
    local size=${1:-640x480}
    local check
    check=$(mktemp -d "$work/check.XXXX")
    (cd "$check" && eval "$command") >"$check/log" 2>&1 ||
        { fail "$label: the printed command failed: $command: $(head -c 300 "$check/log")"; return 1; }
    cmp -s "$check/$file" "$rundir/$file" ||
        fail "$label: $file is not byte for byte what the printed command writes: $command"
    convert "$check/$file" -depth 8 "rgb:$check/written.rgb"
    convert "$rundir/$file" -depth 8 "rgb:$check/saved.rgb"
    cmp -s "$check/written.rgb" "$check/saved.rgb" ||
        fail "$label: $file differs pixel for pixel from what the printed command writes"
    [ "$(convert "$rundir/$file" -format '%wx%h' info:)" = "$size" ] ||
        fail "$label: $file is not $size"
    rgb=$check/saved.rgb big=$check/big.rgb
    convert -size "$size" -depth 8 "rgb:$rgb" -sample 200% -depth 8 "rgb:$big"
}

# ends WHAT: the viewer ends within 30 s with status 0, nothing on standard
# error, no scratch file left; prints how long it took after WHAT.
ends() {
    local t0 state status
    t0=$(now)
    for _ in $(seq 3000); do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)
        [ "$state" = Z ] || [ -z "$state" ] && break
        sleep 0.01
    done
    if [ "$state" != Z ] && [ -n "$state" ]; then
        fail "$label: still running 30 s after $1"
        kill "$pid"
        return 1
    fi
    echo "$label: ended $(($(now) - t0 + ${2:-0})) ms after $1"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "$label: exit status $status"
    [ -s "$rundir/err" ] && fail "$label: printed on standard error: $(head -c 300 "$rundir/err")"
    [ -z "$(ls -A "$scratch")" ] || fail "$label: left in the scratch folder: $(ls "$scratch")"
}

# gone: milliseconds until the window is no longer listed by the manager.
gone() {
    local t0=$1
    while DISPLAY=$display wmctrl -l | grep -q "^$wid_hex "; do
        sleep 0.005
        [ $(($(now) - t0)) -gt 10000 ] && break
    done
    echo $(($(now) - t0))
}

startserver 1400x1000  # the whole factor that fits is 2
# A minute at most for the window manager: it takes seconds to start on a
# machine loaded many times over.
DISPLAY=$display openbox --sm-disable >"$work/openbox.log" 2>&1 &
servers+=($!)
for _ in $(seq 600); do
    DISPLAY=$display wmctrl -m >/dev/null 2>&1 && break
    kill -0 "${servers[-1]}" 2>/dev/null || break
    sleep 0.1
done
DISPLAY=$display wmctrl -m >/dev/null 2>&1 ||
    { echo "FAIL: openbox did not start:"; cat "$work/openbox.log"; exit 1; }

surfrender "$scene" -o "$work/start.png" && convert "$work/start.png" -depth 8 "rgb:$work/start.rgb" &&
    convert -size 640x480 -depth 8 "rgb:$work/start.rgb" -sample 200% -depth 8 "rgb:$work/startbig.rgb" ||
    { echo "FAIL: surfrender -o did not draw the scene"; exit 1; }

# Keys, save, the printed command; drag, wheel, fit, grid; help; exact; back.
if startviewer keys && shows "$work/startbig.rgb" 1280x960; then
    idle
    press Right Right Up plus bracketright s
    if saved 1 && exact; then
        [ "$command" = "surfrender $scene --azimuth=-0.375 --elevation=-0.3375 --scale=25 --grid=90,90 -o tubedome-1.png" ] ||
            fail "$label: printed $command"
        label=keys-saved shows "$big" 1280x960
    fi
    label=mouse
    DISPLAY=$display xdotool mousemove --window "$wid" 600 400 mousedown 1 \
        mousemove_relative -- 40 -20 mouseup 1 click 4 click 5 click 5
    press f minus bracketleft s
    if saved 2 && exact; then
        case $command in
        *" --azimuth=-0.21875 "*" --grid=45,45 "*) ;;
        *) fail "$label: a drag of 40 pixels to the right should give azimuth -0.21875: $command" ;;
        esac
        shows "$big" 1280x960
        label=help
        press h
        helped=
        for _ in $(seq 150); do
            snap && ! cmp -s "$work/shot.rgb" "$big" && { helped=yes; break; }
            sleep 0.2
        done
        [ -n "$helped" ] || fail "$label: no help drawn over the picture in 30 s"
        press x
        label=help-gone shows "$big" 1280x960
    fi
    label=exact
    press e s
    if saved 3 && exact; then
        case $command in
        *" --hidden=exact "*) ;;
        *) fail "$label: after e the command should ask for --hidden=exact: $command" ;;
        esac
        titled '^tubedome\.toml: exact, '
    fi
    label=back
    press r s
    if saved 4; then
        cmp -s "$rundir/$file" "$work/start.png" || fail "$label: after r the picture is not the scene's"
    fi
    press Escape
    ends Escape
fi

# Resized: the picture is drawn again at the window's size, the view kept
# (a fixed scale stays, a fitted one is fitted again), and a save is that
# picture with a command that names the size; a storm of resizes and a
# flood of keys, then an exact save at the last size.
if startviewer resize && shows "$work/startbig.rgb" 1280x960; then
    label=resize-800x600
    resize 800x600
    press s
    if saved 1 && exact 800x600; then
        [ "$command" = "surfrender $scene --azimuth=-0.5 --elevation=-0.4 --scale=20 --grid=45,45 --size=800x600 -o tubedome-1.png" ] ||
            fail "$label: printed $command"
        shows "$rgb" 800x600
    fi
    label=resize-300x200
    resize 300x200
    press s
    saved 2 && exact 300x200 && shows "$rgb" 300x200
    label=storm
    for n in $(seq 150); do
        DISPLAY=$display xdotool windowsize "$wid" $((640 + n * 7 % 600)) $((480 + n * 13 % 400))
    done
    # 300 keys at once: 200 Right and 100 Left, 40 zooms each way.
    keys=()
    for n in $(seq 100); do keys+=(Right Left Right); done
    for n in $(seq 40); do keys+=(plus minus); done
    focus
    DISPLAY=$display xdotool key --delay 0 "${keys[@]}"
    DISPLAY=$display xdotool keydown Left sleep 1 keyup Left  # held: the server repeats it
    resize 800x600
    press s
    if saved 3 && exact 800x600; then
        case $command in
        *" --size=800x600 -o "*) ;;
        *) fail "$label: the command should name the window's size: $command" ;;
        esac
        shows "$rgb" 800x600
    fi
    wid_hex=$(printf '0x%08x' "$wid")
    t0=$(now)
    DISPLAY=$display wmctrl -i -c "$wid"
    ends "closing"
fi
# Started with the fitted scale: resized, it is fitted to the new size, as
# the command fits it at that size.
if surfrender "$scene" --scale fit --size 1000x700 -o "$work/fit.png" &&
    startviewer resize-fit --scale fit; then
    resize 1000x700
    press s
    if saved 1 && exact 1000x700; then
        cmp -s "$rundir/$file" "$work/fit.png" ||
            fail "$label: not the picture of --scale fit --size 1000x700: $command"
        shows "$rgb" 1000x700
    fi
    press Escape
    ends Escape
fi

# A long render: progress in the title; a key cancels it for the newest
# view; closing and Escape during one.
surfrender "$scene" --azimuth=-0.5625 --grid 23 -o "$work/newest.png" &&
    convert "$work/newest.png" -depth 8 "rgb:$work/newest.rgb" &&
    convert -size 640x480 -depth 8 "rgb:$work/newest.rgb" -sample 200% -depth 8 "rgb:$work/newestbig.rgb"
# calm: over 1 s of a render the event loop (the main thread) sleeps
# between events and progress ticks instead of spinning.
calm() {
    local t0 t1 ms
    t0=$(awk '{ print $14 + $15 }' "/proc/$pid/task/$pid/stat")
    sleep 1
    t1=$(awk '{ print $14 + $15 }' "/proc/$pid/task/$pid/stat")
    ms=$(((t1 - t0) * 1000 / $(getconf CLK_TCK)))
    [ "$ms" -le 100 ] || fail "$label: the event loop used $ms ms of processor in 1 s of a render"
}
if startviewer long --grid 1500; then
    titled '%|sorting' && calm &&
        press Left bracketleft bracketleft bracketleft bracketleft bracketleft bracketleft
    label=long-newest shows "$work/newestbig.rgb" 1280x960
    titled 'grid 23 x 23  \(h: keys\)$'
    [ -z "$(ls -A "$scratch")" ] || fail "$label: a scratch file stands after the render: $(ls "$scratch")"
    # 23 to 2944: a render of seconds, during which the window, resized,
    # still shows the last whole picture.
    label=long-redraw
    press bracketright bracketright bracketright bracketright bracketright bracketright bracketright
    if titled '%|sorting'; then
        # The last whole picture may be of any grid on the way to 2944:
        # what the window shows at factor 2, then at 1 in a larger window.
        snap && convert -size 1280x960 -depth 8 "rgb:$work/shot.rgb" -sample 50% -background black \
            -gravity center -extent 800x600 -depth 8 "rgb:$work/lastboxed.rgb"
        DISPLAY=$display xdotool windowsize "$wid" 800 600
        shows "$work/lastboxed.rgb" 800x600
        titled 'grid 2944 x 2944 - ' 1 || fail "$label: the render ended before the window was looked at"
        label=long-close
        wid_hex=$(printf '0x%08x' "$wid")
        t0=$(now)
        DISPLAY=$display wmctrl -i -c "$wid"
        echo "$label: the window was gone $(gone "$t0") ms after wmctrl -c"
        ends "wmctrl -c" $(($(now) - t0))
    fi
fi
# The renders cut short below are on one thread: on every core grid 1500 is
# drawn in half a second, which the title's progress can pass between two
# looks at it; on one it takes seconds on any machine.
if startviewer long-escape --grid 1500 --threads 1 && titled '%|sorting'; then
    press Escape
    ends Escape
fi
# Ctrl-C in the terminal or the session ending: the render is cancelled,
# its scratch file removed, the status that of the signal.
for signal in INT TERM; do
    if startviewer "long-$signal" --grid 1500 --threads 1 && titled '%|sorting'; then
        kill -s "$signal" "$pid"
        for _ in $(seq 500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
        wait "$pid"
        status=$?
        expected=$((128 + $(kill -l "$signal")))
        [ "$status" -eq "$expected" ] || fail "$label: exit status $status, not $expected"
        [ -z "$(ls -A "$scratch")" ] || fail "$label: left in the scratch folder: $(ls "$scratch")"
        [ -s "$rundir/err" ] && fail "$label: printed on standard error: $(head -c 300 "$rundir/err")"
    fi
done

# Started with SIGHUP ignored (nohup), the viewer keeps ignoring it.
label=nohup
rundir=$(mktemp -d "$work/run.XXXX")
(cd "$rundir" && trap '' HUP && exec env DISPLAY="$display" surfrender "$scene") >"$rundir/out" 2>"$rundir/err" &
pid=$!
children+=($pid)
wid=$(DISPLAY=$display timeout 60 xdotool search --sync --name '^tubedome\.toml: ' | head -n 1)
if [ -n "$wid" ]; then
    kill -s HUP "$pid"
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "$label: SIGHUP ended a viewer started with it ignored"
    press q
    wait "$pid" || fail "$label: exit status $? after q"
else
    fail "$label: no viewer window appeared"
fi

# Full colour: the window shows the RGB picture as the command writes it,
# and a save's printed command keeps --colours.
if surfrender "$scene" --colours full -o "$work/full.png" &&
    convert "$work/full.png" -depth 8 "rgb:$work/full.rgb" &&
    convert -size 640x480 -depth 8 "rgb:$work/full.rgb" -sample 200% -depth 8 "rgb:$work/fullbig.rgb"; then
    if startviewer fullcolour --colours full && shows "$work/fullbig.rgb" 1280x960; then
        press s
        if saved 1 && exact; then
            case $command in
            *" --colours full "*) ;;
            *) fail "$label: the printed command lost --colours full: $command" ;;
            esac
        fi
        press Escape
        ends Escape
    fi
else
    fail "fullcolour: surfrender --colours full -o did not draw the scene"
fi

# The X server goes away during a render: the command's own line, status 1,
# and the render's scratch file gone with it. (Last: a server of its own.)
startserver 800x600
lost=${servers[-1]}
if startviewer lost --grid 1500 --threads 1 && titled '%|sorting'; then
    lostdisplay=$display
    kill "$lost"
    for _ in $(seq 500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    wait "$pid"
    status=$?
    [ "$status" -eq 1 ] || fail "$label: exit status $status, not 1"
    want="surfrender: lost the display \"$lostdisplay\" (the X server closed the connection); the window is gone"
    [ "$(cat "$rundir/err")" = "$want" ] || fail "$label: said $(head -c 300 "$rundir/err"), not $want"
    [ -z "$(ls -A "$scratch")" ] || fail "$label: left in the scratch folder: $(ls "$scratch")"
fi

finish "viewer test"
