#!/usr/bin/env bash
# The package as cmake --install lays it out: installed into a temporary
# prefix, imported from there by the interpreter it was built for, drawing
# a shipped scene.
#
#   install_test.sh PYTHON BUILD_DIR PYTHON_DIR SCENE
set -euo pipefail
python=$1 build=$2 dir=$3 scene=$4
case "$dir" in
  /*) echo "the package goes to an absolute folder ($dir): not installed here" >&2; exit 77 ;;
esac
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
PYTHONPATH="$prefix/$dir" "$python" -c "
import sys, surfrender
assert surfrender.__file__.startswith(sys.argv[1]), surfrender.__file__
picture = surfrender.load(sys.argv[2]).render()
assert picture.to_png()[:8] == b'\x89PNG\r\n\x1a\n'
" "$prefix/" "$scene"
