// Scene files: a TOML text in, a scene value out, or one line saying where
// the file is wrong.
//
//   background = "black"            # 0..15 or a palette name; "none": no
//                                   # background in SVG and PDF (black in PNG)
//   hidden = "painter"              # or "exact": how hidden surfaces go
//   [view]  azimuth, elevation      # radians: numbers or "-pi/6", or "30deg"
//                                   # (numbers anywhere may be expressions of
//                                   # pi, e and the parameters)
//           scale                   # pixels per unit, or "fit" (the default)
//           size = [640, 480]
//           centre = [x, y, z], "origin" or "fit" (the default: the
//                                   # middle of the box of the scene's points)
//   [params] name = number          # constants usable in every expression
//   [[surface]] x, y, z             # expressions of u and v
//               u, v = [min, max]   # numbers or expressions of constants
//               grid = 30 or [nu, nv]
//               front, back = { outline, ink, paper, pattern }
//   [[surface]] data = "file.csv"   # heights: x, y = [min, max]; or
//               columns = ["x", "y", "z"]   # points of a grid by column
//   [clip] x, y, z = [min, max]     # each optional: surfaces cut to the box
//   [axes] length, colour
//   [animate] frames = 72, fps = 25   # an animation of the scene
//             turntable = true        # a whole turn about the z axis
//             sweep = { r = [1, 2] }  # view values or parameters, from and to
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
    // centre "fit" or omitted: the view's middle is the middle of the
    // scene's box, resolved by frame(); "origin" or [x, y, z] set it.
    bool fitcentre = true;
    bool degrees = false;  // an angle of [view] was written in degrees
    std::vector<std::pair<std::string, double>> params;  // after --set, by name
    // The file's [animate], when it has one (animated true): its frames,
    // fps, turntable and sweeps (frames 0 where it gives none); the
    // parameters function is the caller's.
    bool animated = false;
    surfrender::animation animation;
};

// Reads path ("-": standard input, "stdin" in messages). sets replace parameters of the file's [params] (name and an
// expression of constants, as "--set r=4" gives them); a name the file has
// no parameter for is an error.
loadedscene readscene(const std::string &path,
                    const std::vector<std::pair<std::string, std::string>> &sets = {});

// The text of the scene file at path ("-": standard input), as readscene
// reads it; throws sceneerror naming it as scenename does.
std::string scenetext(const std::string &path);
// The name of path in messages: "stdin" for "-".
std::string scenename(const std::string &path);

// The same from text already read; path only names it in messages.
loadedscene parsescene(const std::string &text, const std::string &path,
                     const std::vector<std::pair<std::string, std::string>> &sets = {});

// The same with parameters set to values, after sets (the parameters of one
// frame of an animation): each value taken as it is, bit for bit.
loadedscene parsescene(const std::string &text, const std::string &path,
                     const std::vector<std::pair<std::string, std::string>> &sets,
                     const std::vector<std::pair<std::string, double>> &values);

// The same without an exception: true with out set, or false with error
// set to the one line parsescene would throw, for a caller that meets many
// texts that are not scenes.
bool parsescene(const std::string &text, const std::string &path, loadedscene &out,
                std::string &error,
                const std::vector<std::pair<std::string, std::string>> &sets = {});

// An angle written in degrees ("30deg") in radians, as the scene file and
// the command line read it: the same operations in the same order wherever
// a printed angle is to read back to the same double.
inline double fromdegrees(double degrees) { return degrees * 3.141592653589793 / 180; }

// An angle: a number or an expression of constants in radians, or one in
// degrees with "deg" after it ("30deg", "-pi/6" and "-30 deg"); degrees set
// true for the latter. Throws sceneerror as constantvalue does.
double anglevalue(const std::string &text, const std::string &what, bool &degrees);

// The shortest decimal that reads back to x; with degrees, the shortest
// in degrees with "deg" that reads back through fromdegrees (radians where
// none does).
std::string shortest(double x);
std::string angletext(double radians, bool degrees);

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
