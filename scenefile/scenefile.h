// Scene files: a TOML text in, a scene value out, or one line saying where
// the file is wrong.
//
//   background = "black"            # 0..15 or a palette name; "none": no
//                                   # background in SVG and PDF (black in PNG)
//   hidden = "painter"              # or "exact": how hidden surfaces go
//   [view]  azimuth, elevation      # radians: numbers or "-pi/6"
//                                   # (numbers anywhere may be expressions of
//                                   # pi, e and the parameters)
//           scale                   # pixels per unit, or "fit" (the default)
//           size = [640, 480]
//   [params] name = number          # constants usable in every expression
//   [[surface]] x, y, z             # expressions of u and v
//               u, v = [min, max]   # numbers or expressions of constants
//               grid = 30 or [nu, nv]
//               front, back = { outline, ink, paper, pattern }
//   [axes] length, colour
//
// Reading is one pass from text to a plain scene: expressions are compiled
// once, here, and afterwards only evaluated; nothing that the file could
// have prevented can fail later.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "surfrender/surfrender.hpp"

// What is wrong with a scene file (or a value given for it on the command
// line): "FILE:LINE:COL: what is wrong", or "FILE: what is wrong" where no
// place in the file is to blame.
class sceneerror : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct loadedscene {
    surfrender::scene scene;
    bool fitscale = true;  // scale "fit" or omitted: resolved by fitscale()
    std::vector<std::pair<std::string, double>> params;  // after --set, by name
};

// Reads path. sets replace parameters of the file's [params] (name and an
// expression of constants, as "--set r=4" gives them); a name the file has
// no parameter for is an error.
loadedscene readscene(const std::string &path,
                    const std::vector<std::pair<std::string, std::string>> &sets = {});

// The same from text already read; path only names it in messages.
loadedscene parsescene(const std::string &text, const std::string &path,
                     const std::vector<std::pair<std::string, std::string>> &sets = {});

// The same without an exception: true with out set, or false with error
// set to the one line parsescene would throw, for a caller that meets many
// texts that are not scenes.
bool parsescene(const std::string &text, const std::string &path, loadedscene &out,
                std::string &error,
                const std::vector<std::pair<std::string, std::string>> &sets = {});

// A number or an expression of the constants pi and e, as the scene file
// and the command line accept them ("-pi/6", "1e-3"); throws sceneerror
// with what, without a place, when it is not one or not finite.
double constantvalue(const std::string &text, const std::string &what);

// A colour: 0..15 or one of the 16 names (black, blue, green, cyan, red,
// magenta, brown, lightgray, darkgray, lightblue, lightgreen, lightcyan,
// lightred, lightmagenta, yellow, white); -1 for anything else.
int colourvalue(const std::string &text);

extern const char *const colournames[16];

// How hidden surfaces are removed, by its word: "painter" or "exact" set
// mode and give true; anything else false, mode untouched. hiddenwords
// says the accepted words for a message.
bool hiddenvalue(const std::string &text, surfrender::hiddenmode &mode);
extern const char hiddenwords[];
