#!/usr/bin/env bash
# The installed package as another program meets it:
#   package_test.sh SOURCE_DIR --install-from BUILD_DIR   install that build
#   package_test.sh SOURCE_DIR [CMAKE_ARGS...]            build one afresh
# into a temporary prefix, then: every installed header compiles alone under
# strict warnings; the scene interface does not bring the screen calls with
# it; examples/consumer builds and draws with find_package and with
# add_subdirectory; the same program builds with pkg-config alone;
# examples/drawscene, with find_package, add_subdirectory and pkg-config,
# loads a shipped scene with parameters set and draws the installed
# command's PNG; a program
# written against the process-wide calls (tubedome's sources) builds against
# the install with surfrender::surfrender alone; the installed programs draw
# the goldens. Exit 77 (skipped) where cmake, a compiler or pkg-config is
# missing.
set -euo pipefail

src=$(cd "${1:?usage: package_test.sh SOURCE_DIR [--install-from BUILD_DIR | CMAKE_ARGS...]}" && pwd)
shift
for tool in cmake c++ pkg-config cmp; do
  if ! command -v "$tool" >/dev/null; then
    echo "package test skipped: $tool not found"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/surfrender-package.XXXXXX")
started=()  # processes of ours still to end on the way out
cleanup() {
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Scratch files by default in a folder of this test's own, not the shared /tmp.
mkdir "$work/tmp" && export TMPDIR=$work/tmp
prefix=$work/prefix
log=$work/log
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

fail() {
  echo "package test: $*" >&2
  if [ -s "$log" ]; then tail -n 30 "$log" >&2; fi
  exit 1
}
# Runs a step with its output kept for a failure's report only.
quiet() { "$@" >"$log" 2>&1; }

# No window and no picture by environment: each run says where its picture goes.
unset DISPLAY WAYLAND_DISPLAY SURFRENDER_PNG

if [ "${1:-}" = --install-from ]; then
  quiet cmake --install "${2:?--install-from needs a build folder}" --prefix "$prefix" ||
    fail "cmake --install from $2 failed"
else
  quiet cmake -S "$src" -B "$work/build" -DSURFRENDER_TESTS=OFF -DSURFRENDER_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" || fail "configuring $src failed"
  quiet cmake --build "$work/build" -j "$jobs" || fail "building $src failed"
  quiet cmake --install "$work/build" || fail "cmake --install failed"
fi
libdir=$(dirname "$(find "$prefix" -name 'libsurfrender.*' | head -n 1)")
[ -d "$libdir" ] || fail "no libsurfrender installed under $prefix"
echo "installed into $prefix"

# A picture drawn by a program must be the golden's pixels.
samepicture() {
  cmp -s "$1" "$2" && return 0
  command -v compare >/dev/null && [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]
}

# ---- Headers: present, alone, strict, and nothing internal ---------------
inc=$prefix/include
for h in surfrender.hpp scenefile.hpp surfrender.h screen.h canvas.h removeonsignal.h guardmain.h; do
  [ -f "$inc/surfrender/$h" ] || fail "include/surfrender/$h is not installed"
  echo "#include <surfrender/$h>" >"$work/alone.cpp"
  quiet c++ -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Werror -fsyntax-only \
    -I"$inc" "$work/alone.cpp" || fail "<surfrender/$h> does not compile alone without warnings"
done
[ ! -e "$inc/surfrender/pipeline.h" ] || fail "the internal pipeline.h was installed"
# A program with a getch and a line of its own (as curses has) can use the
# scene interface: the screen layer's names stay out of it.
cat >"$work/clash.cpp" <<'EOF'
#include <surfrender/surfrender.hpp>
extern "C" int getch(void);
int line = 0;
int main() { return line; }
EOF
quiet c++ -std=c++17 -fsyntax-only -I"$inc" "$work/clash.cpp" ||
  fail "surfrender.hpp brings the screen layer's names along"
echo "headers compile alone"

# ---- A shared library shows nothing but its interface ---------------------
for lib in surfrender surfrender_scenefile; do
  so=$(find "$libdir" -maxdepth 1 -name "lib$lib.so.*" -type f | head -n 1)
  if [ -n "$so" ] && command -v nm >/dev/null && command -v c++filt >/dev/null; then
    # Each symbol it defines for others, by its last name (the standard
    # library's instantiations aside, and the type information of muparser's
    # exception, which the reader catches), must be one the installed
    # headers name.
    leaked=$(nm -D --defined-only "$so" | awk '{print $NF}' | c++filt |
      sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //; s/\(.*//' |
      grep -vE 'std::|__gnu_cxx|^mu::|^_(edata|end|init|fini)$|^__bss_start$' |
      sed -E 's/.*:://' | sort -u |
      while read -r name; do
        [ -z "$name" ] || grep -qwF -- "$name" "$inc"/surfrender/* || echo "$name"
      done)
    [ -z "$leaked" ] || fail "lib$lib shows calls no installed header declares:" $leaked
    echo "the shared lib$lib shows only its interface"
  fi
done

# ---- The consumer: find_package, add_subdirectory, pkg-config -------------
runconsumer() {
  local program=$1 what=$2 out=$work/saddle-$2.png
  "$program" "$out" >"$work/out" 2>&1 || { cp "$work/out" "$log"; fail "$what: consumer failed"; }
  [ ! -s "$work/out" ] || { cp "$work/out" "$log"; fail "$what: consumer printed on success"; }
  [ "$(head -c 8 "$out" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$what: $out is not a PNG"
  echo "$what: the consumer drew $(wc -c <"$out") bytes of PNG"
}

quiet cmake -S "$src/examples/consumer" -B "$work/found" -DCMAKE_PREFIX_PATH="$prefix" ||
  fail "find_package(surfrender 1 REQUIRED) against $prefix failed"
quiet cmake --build "$work/found" || fail "the consumer did not build against the install"
runconsumer "$work/found/consumer" find_package

quiet cmake -S "$src/examples/consumer" -B "$work/added" -DSURFRENDER_SOURCE_DIR="$src" ||
  fail "configuring the consumer with add_subdirectory failed"
for part in tests bench fuzz app; do
  [ ! -d "$work/added/surfrender/$part" ] || fail "add_subdirectory brought the $part along"
done
quiet cmake --build "$work/added" -j "$jobs" || fail "the consumer did not build with add_subdirectory"
runconsumer "$work/added/consumer" add_subdirectory

# FetchContent, from the checkout itself, gives the same target, in a
# project with targets of its own under plain names.
mkdir "$work/fetched"
cat >"$work/fetched/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(fetched LANGUAGES CXX)
add_library(screen INTERFACE)
add_library(scenes INTERFACE)
include(FetchContent)
FetchContent_Declare(surfrender SOURCE_DIR "$src")
FetchContent_MakeAvailable(surfrender)
add_executable(consumer "$src/examples/consumer/consumer.cpp")
target_link_libraries(consumer PRIVATE surfrender::surfrender)
EOF
quiet cmake -S "$work/fetched" -B "$work/fetched/build" ||
  fail "configuring the consumer with FetchContent failed"
quiet cmake --build "$work/fetched/build" -j "$jobs" ||
  fail "the consumer did not build with FetchContent"
runconsumer "$work/fetched/build/consumer" FetchContent

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs surfrender) ||
  fail "pkg-config does not know surfrender from $libdir/pkgconfig"
# shellcheck disable=SC2086  # the flags are words
quiet c++ -std=c++17 "$src/examples/consumer/consumer.cpp" -o "$work/pc-consumer" $flags \
  -Wl,-rpath,"$libdir" || fail "the consumer did not build with: $flags"
runconsumer "$work/pc-consumer" pkg-config

# ---- The scene reader: a shipped scene with a parameter set ---------------
# A program of its own loads it with loadscene and renders it; its PNG must
# be the installed command's to the byte, built with find_package and with
# pkg-config alone; a bad file is the command's line and status.
scene=$prefix/share/surfrender/scenes/torus.toml
[ -f "$scene" ] || fail "scenes/torus.toml is not installed"
(cd "$work" && "$prefix/bin/surfrender" "$scene" --set R=2.5 --set a=pi/4 -o command.png) ||
  fail "the installed surfrender did not draw $scene"
drawscene() {
  local program=$1 what=$2
  "$program" "$scene" "$work/$what.png" R=2.5 a=pi/4 >"$work/out" 2>&1 ||
    { cp "$work/out" "$log"; fail "$what: drawscene failed"; }
  [ ! -s "$work/out" ] || { cp "$work/out" "$log"; fail "$what: drawscene printed on success"; }
  cmp -s "$work/$what.png" "$work/command.png" ||
    fail "$what: drawscene's picture of $scene is not the command's byte for byte"
  printf 'R = = 1\n' >"$work/bad.toml"
  local status=0
  "$program" "$work/bad.toml" "$work/bad.png" 2>"$work/said" || status=$?
  "$prefix/bin/surfrender" "$work/bad.toml" -o "$work/bad.png" 2>"$work/want" || true
  [ "$status" = 2 ] && cmp -s "$work/said" "$work/want" ||
    { cp "$work/said" "$log"; fail "$what: drawscene did not fail as the command does"; }
  echo "$what: loadscene with overrides draws the command's picture of torus.toml"
}
quiet cmake -S "$src/examples/drawscene" -B "$work/drawscene" -DCMAKE_PREFIX_PATH="$prefix" ||
  fail "find_package(surfrender 1 REQUIRED COMPONENTS scenefile) against $prefix failed"
quiet cmake --build "$work/drawscene" || fail "drawscene did not build against the install"
drawscene "$work/drawscene/drawscene" find_package
quiet cmake -S "$src/examples/drawscene" -B "$work/drawscene-added" -DSURFRENDER_SOURCE_DIR="$src" ||
  fail "configuring drawscene with add_subdirectory failed"
for part in tests bench fuzz app; do
  [ ! -d "$work/drawscene-added/surfrender/$part" ] || fail "drawscene's add_subdirectory brought the $part along"
done
quiet cmake --build "$work/drawscene-added" -j "$jobs" ||
  fail "drawscene did not build with add_subdirectory"
drawscene "$work/drawscene-added/drawscene" add_subdirectory
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs surfrender-scenefile) ||
  fail "pkg-config does not know surfrender-scenefile from $libdir/pkgconfig"
# shellcheck disable=SC2086  # the flags are words
quiet c++ -std=c++17 "$src/examples/drawscene/drawscene.cpp" -o "$work/pc-drawscene" $flags \
  -Wl,-rpath,"$libdir" || fail "drawscene did not build with: $flags"
drawscene "$work/pc-drawscene" pkg-config

# A program asking for another major version is told this one will not do.
mkdir "$work/major"
cat >"$work/major/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(major LANGUAGES NONE)
find_package(surfrender 2 QUIET)
if(surfrender_FOUND)
  message(FATAL_ERROR "surfrender ${surfrender_VERSION} was taken for version 2")
endif()
EOF
quiet cmake -S "$work/major" -B "$work/major/build" -DCMAKE_PREFIX_PATH="$prefix" ||
  fail "find_package(surfrender 2) accepted version 1"

# ---- The process-wide interface: tubedome's own sources -------------------
mkdir "$work/legacy"
cat >"$work/legacy/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(legacy LANGUAGES CXX)
find_package(surfrender 1 REQUIRED)
add_executable(tubedome "$src/programs/scenemain.cpp" "$src/programs/runscene.cpp"
                        "$src/programs/scene.cpp" "$src/programs/tubedome.cpp")
target_compile_definitions(tubedome PRIVATE SCENE=tubedome)
target_include_directories(tubedome PRIVATE "$src/programs")
target_link_libraries(tubedome PRIVATE surfrender::surfrender)
EOF
quiet cmake -S "$work/legacy" -B "$work/legacy/build" -DCMAKE_PREFIX_PATH="$prefix" ||
  fail "configuring tubedome's sources against the install failed"
quiet cmake --build "$work/legacy/build" ||
  fail "tubedome's sources did not build against the install with surfrender::surfrender"
(cd "$work" && SURFRENDER_PNG=legacy.png legacy/build/tubedome) ||
  fail "tubedome built against the install failed"
samepicture "$work/legacy.png" "$src/docs/tubedome.png" ||
  fail "tubedome built against the install did not draw docs/tubedome.png"
echo "tubedome's sources build against the install and draw the golden"

# ---- The installed programs -----------------------------------------------
for program in crosstubes tubedome; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  (cd "$work" && SURFRENDER_PNG=$program.png "$prefix/bin/$program") ||
    fail "the installed $program failed"
  samepicture "$work/$program.png" "$src/docs/$program.png" ||
    fail "the installed $program did not draw docs/$program.png"
done
echo "the installed programs draw the goldens"

# ---- The installed programs find the window module ------------------------
# Installed under a prefix other than the configured one, a program still
# opens its window: it finds the module from where it lies itself. It runs
# on a virtual X server with a window manager and is closed as a person
# would close it; had it found no module, it would have written its picture.
module=$(find "$prefix" -name surfrender-window.so | head -n 1)
missing=
for tool in Xvfb openbox wmctrl; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
if [ -z "$module" ]; then
  echo "no window module installed (a build without SDL2): window not tried"
elif [ -n "$missing" ]; then
  echo "window not tried:$missing not installed"
else
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  started+=($!)
  # Bounds of a minute: on a machine loaded many times over, the server
  # and the window manager take seconds to start.
  for _ in $(seq 600); do
    grep -q . "$work/display" && break
    sleep 0.1
  done
  grep -q . "$work/display" || fail "Xvfb did not start: $(head -c 300 "$work/xvfb.log")"
  export DISPLAY=:$(head -n 1 "$work/display")
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  manager=$!
  started+=($manager)
  for _ in $(seq 600); do  # managing the screen, so that it lists and closes windows
    wmctrl -m >/dev/null 2>&1 && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.1
  done
  wmctrl -m >/dev/null 2>&1 ||
    fail "openbox did not start on $DISPLAY: $(kill -0 "$manager" 2>/dev/null && echo 'still starting' || echo 'it ended'): $(head -c 300 "$work/openbox.log")"
  : >"$log"  # nothing of the earlier steps' output belongs to this one's failure
  mkdir "$work/window"
  (cd "$work/window" && exec "$prefix/bin/crosstubes") &
  program=$!
  started+=("$program")
  # Found means the module is mapped into the program, or its window stands;
  # how the window behaves is the window test's to judge.
  loaded= shown=
  for _ in $(seq 600); do
    grep -qs surfrender-window.so "/proc/$program/maps" && loaded=yes
    if wmctrl -l 2>/dev/null | grep -q crosstubes; then
      shown=yes
      wmctrl -c crosstubes
      break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program" 2>/dev/null; then
    [ -n "$shown" ] || fail "the installed crosstubes showed no window within 60 seconds"
    fail "the installed crosstubes did not end when its window was closed"
  fi
  [ ! -e "$work/window/crosstubes.png" ] ||
    fail "the installed crosstubes wrote its picture instead of opening a window: it did not find $module"
  [ -n "$loaded$shown" ] || fail "the installed crosstubes ended before its window was seen"
  echo "the installed crosstubes finds its window module"
fi
