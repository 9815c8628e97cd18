// How deep a TOML text nests, told before the TOML parser sees it. The
// parser walks a dotted key, a table header and nested arrays and inline
// tables by recursion, one call per level: a file of a few kilobytes
// (a.a.a... with tens of thousands of parts) overflows its stack. A scene
// nests three levels at most, so anything far deeper is refused here, by a
// scan that keeps no stack of its own.
#pragma once

#include <string>

// The levels of nesting a scene file may have: the parts of a dotted key
// or a table header, with the arrays and inline tables around them.
constexpr int maxnesting = 64;

// Whether text nests no deeper than most levels; if it does, line and
// column (from 1) of the key, header, array or inline table that goes
// deeper. A text that is not TOML passes unless it nests too deep: the
// parser tells what is wrong with it.
bool nestingwithin(const std::string &text, int most, int &line, int &column);
