// The command's animations: its options (--frames, --turntable, --animate,
// --fps, --range), what they and the scene file's [animate] ask, the frames
// drawn into a GIF, an animated WebP or numbered PNG files, and
// `surfrender join`.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "scenefile.h"
#include "surfrender/surfrender.hpp"

struct animrequest {
    std::string frames, fps, range;
    bool turntable = false;
    std::vector<std::string> sweeps;  // NAME=FROM:TO as typed
    long long fitsample = 0;  // each frame fitted to a sample of this many grid points (0: all)
};

// The options into the command's one table.
void animationoptions(optiontable &t, animrequest &r);

// A bad animation option or output: exit status 2.
struct animoptionerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An animation as the command will draw it.
struct animplan {
    bool on = false;  // false: a still, as ever
    surfrender::scene scene;  // frame 0's before its motion, scale resolved
    surfrender::animation animation;
    bool fit = false;  // the scale fitted over every frame
    bool fitsampled = false;  // each frame's fit from a sample of its grid points
    std::string output;  // a GIF, "-" (a GIF on standard output) or numbered PNG files
    bool numbered = false;
    bool webp = false;  // an animated WebP, else a GIF
    int first = 0, last = 0;  // frames drawn: first to last - 1
    std::string text;  // the scene file's, read again for each frame's parameters
};

// What the command line and the scene file ask: a still (on false) when
// neither an animation option nor an animation's output (.gif, .webp, %d,
// or --format gif or webp: format) is given; otherwise the animation, checked and its scale fitted. f is the
// scene with the command line's overrides applied (its scale not yet
// fitted); overrides applies them again to the scene of a frame's
// parameters. Throws animoptionerror or sceneerror.
animplan plananimation(const animrequest &r, const loadedscene &f, const std::string &scenepath,
                       const std::vector<std::pair<std::string, std::string>> &sets,
                       const std::function<void(loadedscene &)> &overrides,
                       const std::string &output, const std::string &format,
                       const std::string &stem, int threads);

// The --check line of an animation.
void describe(const animplan &p);

// Draws the frames into the output, with a bar on a terminal; 0 once
// written. A failure throws surfrender::error, having left no partial file.
int runanimation(const animplan &p, const surfrender::options &o);

// `surfrender join FRAMES... -o OUT.gif [--fps F]`: numbered frames into one
// animation. argv[0] is "join". Returns the exit status, messages printed.
int runjoin(int argc, char **argv);
